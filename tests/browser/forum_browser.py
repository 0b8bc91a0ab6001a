#!/usr/bin/python3
"""The sample forum in a real browser: headless Chromium, driven by
Selenium, through nginx on loopback in front of two dispatchers.

Posts a thread with Latin-1 and UTF-8 text and markup, and a reply, and
sees both as they were typed (so escaped on the pages); finds the thread
and the reply with the search page once the index is updated.

    forum_browser.py <build-dir> <source-dir>
Exit status 77 (skipped) when Selenium, Chromium or its driver is missing.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError as e:
        print("skipped: no Selenium:", e)
        return SKIP
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        print("skipped: no chromium or chromedriver")
        return SKIP

    work = tempfile.mkdtemp(prefix="znt-browser-")
    os.chmod(work, 0o755)  # nginx's workers write temporary files below it
    procs = []
    driver = None
    try:
        base = work
        for prog in ("ZNTDispatcher", "butler/butler"):
            shutil.copy(os.path.join(build, prog), base)
        shutil.copy(os.path.join(build, "sample", "zntbase.tpl"), base)
        with open(os.path.join(base, "znt.rc"), "w") as f:
            f.write("Vek_BaseDirectory %s\n" % base)
        os.mkdir(os.path.join(base, "logs"))

        def butler(script, *args):
            return subprocess.run([os.path.join(base, "butler"),
                                   os.path.join(source, "sample", "admin", script), *args],
                                  cwd=base, check=True, capture_output=True, timeout=60).stdout.decode()

        butler("create-forum.tcl")

        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        fcgi_port = listener.getsockname()[1]
        for _ in range(2):
            procs.append(subprocess.Popen([os.path.join(base, "ZNTDispatcher")], stdin=listener.fileno(),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=base))
        listener.close()
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        prefix = os.path.join(work, "nginx")
        os.mkdir(prefix)
        conf = open(os.path.join(source, "sample", "nginx.conf.in")).read()
        conf = conf.replace("@PREFIX@", prefix).replace("@PORT@", str(port)).replace("@FCGI_PORT@", str(fcgi_port))
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write(conf)
        procs.append(subprocess.Popen(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"),
                                       "-e", os.path.join(prefix, "error.log"), "-g", "daemon off;"],
                                      stdout=subprocess.DEVNULL))
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)
        site = "http://127.0.0.1:%d" % port

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(work, "chromium")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        wait = WebDriverWait(driver, 15)

        title = "Grüße <b>bold</b> & “€” 日本"
        body = "Line <i>one</i> & <script>x()</script>\nzwei: äöüß"
        driver.get(site + "/")
        driver.find_element(By.LINK_TEXT, "New thread").click()
        driver.find_element(By.NAME, "title").send_keys(title)
        driver.find_element(By.NAME, "author").send_keys("Zoë")
        driver.find_element(By.NAME, "body").send_keys(body)
        driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait.until(lambda d: "/entry?id=1" in d.current_url)
        check(driver.find_element(By.CSS_SELECTOR, "#e1 h2").text == title, "the thread's title")
        check(driver.find_element(By.CSS_SELECTOR, "#e1 .body").text == body, "the thread's message")
        check("Zoë, " in driver.find_element(By.CSS_SELECTOR, "#e1 .meta").text, "the author")
        check(not driver.find_elements(By.CSS_SELECTOR, ".body b, .body i, .body script, h2 b"), "no markup")

        reply = "Antwort: ñ € <u>u</u>"
        driver.find_element(By.NAME, "body").send_keys(reply)
        driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait.until(lambda d: d.current_url.endswith("#e2"))
        entries = driver.find_elements(By.CSS_SELECTOR, ".entry")
        check(len(entries) == 2, "two entries on the thread's page")
        check(driver.find_element(By.CSS_SELECTOR, "#e2 h2").text == "Re: " + title, "the reply's title")
        check(driver.find_element(By.CSS_SELECTOR, "#e2 .body").text == reply, "the reply's message")

        driver.get(site + "/")
        cells = [td.text for td in driver.find_elements(By.CSS_SELECTOR, "table td")]
        check(cells[:3] == [title, "Zoë", "1"], "the thread list: %r" % cells)

        # Once the index is updated, the search page finds the thread by a
        # word of its message, and the reply by a word of its own.
        butler("update-index.tcl")
        for word, found in (("zwei", title), ("Antwort", "Re: " + title)):
            driver.get(site + "/search")
            driver.find_element(By.NAME, "q").send_keys(word)
            driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
            wait.until(lambda d: "q=" in d.current_url)
            links = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "ol li a")]
            check(links == [found], "the search for %s finds %r: %r" % (word, found, links))
        print("1 passed, 0 failed")
        return 0
    finally:
        if driver:
            driver.quit()
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


def check(ok, what):
    if not ok:
        raise AssertionError("failed: " + what)


if __name__ == "__main__":
    sys.exit(main())
