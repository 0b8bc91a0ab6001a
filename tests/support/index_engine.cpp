/*
 * Runs a function in a forked child so that a test can outlive its abort and inspect the exit
 * status, signal and standard error. expect_abort() builds on run_in_child() and also checks how
 * the message begins. The two hex functions convert between raw bytes and spaced hex text.
 */
#include "index_engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace zt {

ChildResult run_in_child(const std::function<void()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Output still buffered here would be copied by the fork and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    // While the parent held this write end, the read loop would never see end of file.
    close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    // Waits only after draining the pipe, since a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st)) {
        r.signaled = true;
        r.signal = WTERMSIG(st);
    } else {
        r.status = WEXITSTATUS(st);
    }
    return r;
}

ChildResult expect_abort(const std::function<void()>& fn, int kind, const std::optional<std::string>& name) {
    ChildResult r = run_in_child(fn);
    EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << r.err;
    // Kind 3 and name "x" give the prefix hq4_abort (3, "x", and without a name it stops after the
    // kind.
    std::string head = "hq4_abort (" + std::to_string(kind) + ", ";
    if (name) head += "\"" + *name + "\", ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    return r;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    // Holds the first digit of a pair, or -1 when none is pending. Other characters are skipped
    // even inside a pair, so "4 1" gives 'A', and a lone last digit is dropped.
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out += char(hi * 16 + v);
            hi = -1;
        }
    }
    return out;
}

}  // namespace zt
