// Platform commands: password hashes, lock files, copying, directories,
// removing trees, Base64, benchmark times and killing processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "butler.h"
#include "script_test.h"
#include "toolkit/platform_commands.h"
#include "toolkit/registration.h"

namespace {

class Platform : public zt::ScriptTest {
protected:
    zt::TempDir dir;
    void SetUp() override { set_bytes("d", dir.path()); }
    std::string path(const std::string& name) { return dir / name; }
    void mkdirs(const std::vector<std::string>& names) {
        for (const auto& n : names) ASSERT_EQ(mkdir(path(n).c_str(), 0770), 0) << n;
    }
    void files(const std::vector<std::string>& names) {
        for (const auto& n : names) zt::write_file(path(n), n);
    }
    bool exists(const std::string& name) {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0;
    }
};

TEST_F(Platform, RegisteredAndArgumentErrors) {
    // The family adds exactly its nine commands to a bare interpreter.
    Tcl_Interp* bare = Tcl_CreateInterp();
    Tcl_Eval(bare, "info commands");
    std::string before = Tcl_GetStringResult(bare);
    EXPECT_EQ(register_platform_commands(bare), 0);
    Tcl_Eval(bare, ("lsort [lmap c [info commands] {expr {$c in {" + before +
                    "} ? [continue] : $c}}]").c_str());
    EXPECT_STREQ(Tcl_GetStringResult(bare),
                 "Vek__Base64Decode Vek__CopyFile Vek__GetBenchMarkTimes Vek__Kill Vek__MakeDir "
                 "Vek__NCSA_Password Vek__Platform_AcquireDBLock Vek__Platform_ReleaseDBLock "
                 "Vek__RemoveFile");
    Tcl_DeleteInterp(bare);
    const zt::ScriptCase cases[] = {
        {"Vek__NCSA_Password", "wrong # of args: cleartext ?salt?"},
        {"Vek__Platform_AcquireDBLock f", "wrong # of args: lockFile lockType"},
        {"Vek__Platform_AcquireDBLock f shared x", "wrong # of args: lockFile lockType"},
        {"Vek__Platform_AcquireDBLock f Shared", "lockType must be exclusive or shared"},
        {"Vek__Platform_ReleaseDBLock", "wrong # of args: lockId"},
        {"Vek__Platform_ReleaseDBLock a b", "wrong # of args: lockId"},
        {"Vek__CopyFile a", "Wrong number of args Vek__CopyFile src_file dest_file"},
        {"::Vek__CopyFile a b c", "Wrong number of args ::Vek__CopyFile src_file dest_file"},
        {"Vek__MakeDir", "Wrong number of args Vek__MakeDir dir_name"},
        {"Vek__RemoveFile", "Wrong number of args Vek__RemoveFile ?-r? file"},
        {"Vek__RemoveFile -r a b", "Wrong number of args Vek__RemoveFile ?-r? file"},
        {"Vek__RemoveFile {}", "No file specified to remove Vek__RemoveFile ?-r? file"},
        {"Vek__RemoveFile -r {}", "No file specified to remove Vek__RemoveFile ?-r? file"},
        {"Vek__Base64Decode", "wrong # of args: encodedBuf"},
        {"Vek__Base64Decode a b", "wrong # of args: encodedBuf"},
        {"Vek__Kill", "Usage: killproc ProcessID"},
        {"Vek__Kill 1 2", "Usage: killproc ProcessID"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;
}

TEST_F(Platform, PasswordHashes) {
    // Known traditional DES answers; only two salt characters count and
    // further words are ignored.
    const zt::ScriptCase cases[] = {
        {"Vek__NCSA_Password test ab", "abgOeLfPimXQo"},
        {"Vek__NCSA_Password test abgOeLfPimXQo", "abgOeLfPimXQo"},
        {"Vek__NCSA_Password test {ab$1$xyz} ignored", "abgOeLfPimXQo"},
        {"Vek__NCSA_Password {} ..", "..X8NBuQ4l6uQ"},
        {"Vek__NCSA_Password longpassword12 zz", "zzSu2QW7SNyD2"},
        {"Vek__NCSA_Password \xc3\xa9t\xc3\xa9 Q9", "Q9zAVQABPxqXs"},  // Latin-1 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    for (const char* salt : {"a", "{}", "{a b}", "{$1}", "\xc3\xa9z"}) {
        EXPECT_EQ(err(std::string("Vek__NCSA_Password test ") + salt),
                  "Vek__NCSA_Password: salt must begin with two of [./0-9A-Za-z]")
            << salt;
    }

    // Without a salt: a fresh salt from the alphabet that the hash checks
    // against, the same one within a second.
    std::regex shape("[./0-9A-Za-z]{13}");
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = time(nullptr);
        std::string a = ok("Vek__NCSA_Password secret");
        std::string b = ok("Vek__NCSA_Password other");
        if (time(nullptr) != before) continue;
        EXPECT_TRUE(std::regex_match(a, shape)) << a;
        EXPECT_EQ(a.substr(0, 2), b.substr(0, 2));
        EXPECT_EQ(ok("Vek__NCSA_Password secret " + a), a);
        EXPECT_NE(ok("Vek__NCSA_Password Secret " + a), a);
        break;
    }
    struct {
        long r;
        const char* salt;
    } salts[] = {{0, ".."}, {63, "z."}, {1 + 63 * 64, "/z"}, {64 + 4096 * 7, "./"}, {2 + 12 * 64, "0A"}};
    for (const auto& s : salts) {
        char salt[3];
        make_crypt_salt(s.r, salt);
        EXPECT_STREQ(salt, s.salt) << s.r;
    }
}

TEST_F(Platform, LocksInOneProcess) {
    zt::write_file(path("db.lock"), "");
    // Shared holders coexist; each id releases once.
    std::string a = ok("Vek__Platform_AcquireDBLock $d/db.lock shared");
    std::string b = ok("Vek__Platform_AcquireDBLock $d/db.lock shared");
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("0x[0-9a-f]+"))) << a;
    EXPECT_EQ(ok("Vek__Platform_ReleaseDBLock " + a), "");
    EXPECT_EQ(err("Vek__Platform_ReleaseDBLock " + a), "Unable to release requested lockId " + a);
    EXPECT_EQ(ok("Vek__Platform_ReleaseDBLock " + b), "");
    // An exclusive lock after all were released.
    std::string c = ok("Vek__Platform_AcquireDBLock $d/db.lock exclusive");
    EXPECT_EQ(ok("Vek__Platform_ReleaseDBLock " + c), "");

    // Ids that no lock holds close nothing: the standard streams stay open.
    EXPECT_EQ(err("Vek__Platform_ReleaseDBLock 0x1"), "Unable to release requested lockId 0x1");
    EXPECT_EQ(err("Vek__Platform_ReleaseDBLock 2"), "Unable to release requested lockId 0x2");
    EXPECT_EQ(err("Vek__Platform_ReleaseDBLock junk"), "Unable to release requested lockId (nil)");
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);

    // A missing lock file (or a directory) is refused at once, not created.
    for (const char* type : {"shared", "exclusive"}) {
        EXPECT_EQ(err(std::string("Vek__Platform_AcquireDBLock $d/none.lock ") + type),
                  "Unable to find/open lock file: " + path("none.lock"));
        EXPECT_EQ(err(std::string("Vek__Platform_AcquireDBLock $d ") + type),
                  "Unable to find/open lock file: " + dir.path());
    }
    EXPECT_FALSE(exists("none.lock"));
}

// Runs a butler script on its own thread; its argv is the script file,
// then the given words.
class Holder {
public:
    Holder(const std::string& script, const std::vector<std::string>& args)
        : thread_([this, script, args] { result_ = home_.run(script, args); }) {}
    zt::RunResult join() {
        thread_.join();
        return result_;
    }
private:
    zt::ButlerHome home_;
    zt::RunResult result_;
    std::thread thread_;
};

// Holds the lock until the file "go" appears (or for ten seconds), then
// writes "releasing" and releases it.
const char* kHoldScript = R"(
    set id [Vek__Platform_AcquireDBLock [lindex $argv 1] [lindex $argv 2]]
    set dir [lindex $argv 3]
    close [open $dir/held w]
    for {set i 0} {$i < 200 && ![file exists $dir/go]} {incr i} { after 50 }
    close [open $dir/releasing w]
    Vek__Platform_ReleaseDBLock $id
    puts released
)";

bool wait_for(const std::string& file) {
    for (int i = 0; i < 600; ++i) {
        if (zt::file_exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(Platform, LocksAcrossProcesses) {
    zt::write_file(path("db.lock"), "");
    struct Case {
        const char* held;
        const char* asked;
        bool waits;
    } cases[] = {
        {"shared", "shared", false},
        {"shared", "exclusive", true},
        {"exclusive", "shared", true},
        {"exclusive", "exclusive", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " then " + c.asked);
        std::string m = path(std::string("m-") + c.held + "-" + c.asked);
        ASSERT_EQ(mkdir(m.c_str(), 0770), 0);
        Holder holder(kHoldScript, {path("db.lock"), c.held, m});
        if (!wait_for(m + "/held")) {
            zt::write_file(m + "/go", "");
            zt::RunResult r = holder.join();
            FAIL() << r.status << " " << r.out << r.err;
        }
        // A waiter returns only after the holder, let go a little later,
        // has begun to release.
        std::thread later;
        if (c.waits) {
            later = std::thread([m] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                zt::write_file(m + "/go", "");
            });
        }
        std::string id = ok(std::string("Vek__Platform_AcquireDBLock $d/db.lock ") + c.asked);
        EXPECT_EQ(zt::file_exists(m + "/releasing"), c.waits);
        if (c.waits) later.join();
        else zt::write_file(m + "/go", "");
        zt::RunResult r = holder.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "released\n");
        EXPECT_EQ(ok("Vek__Platform_ReleaseDBLock " + id), "");
    }

    // The end of the holding process releases its lock.
    zt::RunResult r = zt::run_butler("Vek__Platform_AcquireDBLock [lindex $argv 1] exclusive",
                                     {path("db.lock")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string id = ok("Vek__Platform_AcquireDBLock $d/db.lock exclusive");
    EXPECT_EQ(ok("Vek__Platform_ReleaseDBLock " + id), "");
    // A child started by a script does not inherit the lock.
    zt::RunResult child = zt::run_butler(R"(
        set id [Vek__Platform_AcquireDBLock [lindex $argv 1] shared]
        puts [file tail [file readlink /proc/self/fd/[expr {$id}]]]
        puts [exec ls -l /proc/self/fd]
    )", {path("db.lock")});
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out.rfind("db.lock\n", 0), 0u) << child.out;
    EXPECT_EQ(child.out.find("db.lock", 1), std::string::npos) << child.out;
}

TEST_F(Platform, CopyFile) {
    std::string content("a\0b\xff\r\n", 6);
    zt::write_file(path("src"), content);
    mkdirs({"sub"});
    const zt::ScriptCase errors[] = {
        {"Vek__CopyFile $d/missing $d/x", "platform cp: $d/missing: no such file"},
        {"Vek__CopyFile $d/sub $d/x", "platform cp: $d/sub: must be a file not a directory"},
        {"Vek__CopyFile $d/src $d/sub", "platform cp: $d/sub: must be a file not a directory: "},
        {"Vek__CopyFile $d/src $d/no/x", "platform cp $d/src $d/no/x failed: NT system error 2\n"},
    };
    for (const auto& c : errors) {
        std::string expected = std::regex_replace(c.result, std::regex("\\$d"), dir.path());
        EXPECT_EQ(err(c.script), expected) << c.script;
    }
    EXPECT_FALSE(exists("x"));

    // A new copy; then onto a read-only copy, which is replaced while a
    // reader of the old file keeps its whole content.
    EXPECT_EQ(ok("Vek__CopyFile $d/src $d/dest"), "");
    EXPECT_EQ(zt::read_file(path("dest")), content);
    struct stat st;
    ASSERT_EQ(stat(path("dest").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    zt::write_file(path("src2"), "new content");
    ASSERT_EQ(chmod(path("dest").c_str(), 0440), 0);
    int reader = open(path("dest").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ok("Vek__CopyFile $d/src2 $d/dest"), "");
    EXPECT_EQ(zt::read_file(path("dest")), "new content");
    char buf[16];
    EXPECT_EQ(pread(reader, buf, sizeof buf, 0), 6);
    EXPECT_EQ(std::string(buf, 6), content);
    close(reader);
    // A file copied onto itself keeps its content.
    EXPECT_EQ(ok("Vek__CopyFile $d/src $d/src"), "");
    EXPECT_EQ(zt::read_file(path("src")), content);
}

TEST_F(Platform, MakeDir) {
    EXPECT_EQ(ok("Vek__MakeDir $d/new"), "");
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(err("Vek__MakeDir $d/new"), "Could not create directory " + path("new"));
    EXPECT_EQ(err("Vek__MakeDir $d/a/b"), "Could not create directory " + path("a/b"));
    EXPECT_FALSE(exists("a"));
}

TEST_F(Platform, RemoveTree) {
    mkdirs({"t", "t/a", "t/a/b", "t/empty", "outside"});
    files({"t/f", "t/.hidden", "t/a/g", "t/a/b/h", "outside/keep"});
    ASSERT_EQ(symlink(path("outside").c_str(), path("t/a/link").c_str()), 0);
    // Forward slashes and a final one; links are removed, not followed.
    EXPECT_EQ(ok("Vek__RemoveFile -r $d/t/"), "");
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("outside/keep"));

    // Depth limit: a directory fourteen levels below the top cannot be
    // walked; one level less can.
    auto chain = [&](const std::string& top, int levels) {
        std::string p = top;
        mkdirs({p});
        for (int i = 0; i < levels; ++i) {
            p += "/d";
            mkdirs({p});
        }
        files({p + "/leaf"});
    };
    chain("deep", 14);
    EXPECT_EQ(err("Vek__RemoveFile -r $d/deep"), "Internal error deleting file " + path("deep"));
    EXPECT_TRUE(exists("deep/d/d/d/d/d/d/d/d/d/d/d/d/d/d/leaf"));
    chain("deep13", 13);
    EXPECT_EQ(ok("Vek__RemoveFile -r $d/deep13"), "");
    EXPECT_FALSE(exists("deep13"));

    files({"plain"});
    const zt::ScriptCase not_found[] = {
        {"Vek__RemoveFile -r $d/plain", "No such file "},  // -r needs a directory
        {"Vek__RemoveFile $d/missing", "No such file "},
        {"Vek__RemoveFile -r $d/missing", "No such file "},
        {"Vek__RemoveFile $d/*.none", "No such file "},
        {"Vek__RemoveFile -r $d/..", "No such file "},
    };
    for (const auto& c : not_found) {
        std::string r = err(c.script);
        EXPECT_EQ(r.rfind(c.result, 0), 0u) << c.script << " -> " << r;
    }
    EXPECT_EQ(err("cd $d; Vek__RemoveFile -r"), "No such file -r");
    EXPECT_TRUE(exists("plain"));
    // Two words whose first is not -r: it is ignored.
    EXPECT_EQ(ok("Vek__RemoveFile -x $d/plain"), "");
    EXPECT_FALSE(exists("plain"));
    ok("cd /");
}

TEST_F(Platform, RemovePatterns) {
    // Without -r: matching files go, matching empty directories go, a
    // matching directory with content stays and is reported.
    mkdirs({"p", "p/e.txt", "p/full.txt", "p/sub"});
    files({"p/a.txt", "p/b.txt", "p/c.dat", "p/full.txt/x", "p/sub/s.txt", "p/[a].txt"});
    EXPECT_EQ(err("Vek__RemoveFile $d/p/*.txt"), "Could not delete directory " + path("p/*.txt"));
    for (const char* gone : {"p/a.txt", "p/b.txt", "p/e.txt", "p/[a].txt"}) EXPECT_FALSE(exists(gone)) << gone;
    for (const char* kept : {"p/c.dat", "p/full.txt/x", "p/sub/s.txt"}) EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_EQ(ok("Vek__RemoveFile $d/p/?.dat"), "");
    EXPECT_FALSE(exists("p/c.dat"));

    // With -r the same pattern is searched in every matching directory; a
    // directory goes only when everything in it matched.
    mkdirs({"q", "q/all.log", "q/some.log", "q/other"});
    files({"q/1.log", "q/all.log/2.log", "q/some.log/3.log", "q/some.log/keep", "q/other/4.log"});
    EXPECT_EQ(err("Vek__RemoveFile -r $d/q/*.log"), "Could not delete directory " + path("q/*.log"));
    for (const char* gone : {"q/1.log", "q/all.log", "q/some.log/3.log"}) EXPECT_FALSE(exists(gone)) << gone;
    for (const char* kept : {"q/some.log/keep", "q/other/4.log"}) EXPECT_TRUE(exists(kept)) << kept;

    // A plain "*" matches hidden names too.
    files({"q/other/.dot"});
    EXPECT_EQ(ok("Vek__RemoveFile $d/q/other/*"), "");
    EXPECT_TRUE(exists("q/other"));
    EXPECT_FALSE(exists("q/other/.dot"));
    EXPECT_FALSE(exists("q/other/4.log"));
}

// Error messages of scripts evaluated by a user that file permissions
// bind: this process, or as root a forked child that takes the uid of
// nobody (and then owns what is under the test directory).
std::vector<std::string> errors_unprivileged(zt::Interp& in, const std::string& dir,
                                             const std::vector<std::string>& scripts) {
    std::vector<std::string> out;
    if (geteuid() != 0) {
        for (const auto& s : scripts) out.push_back(in.eval(s));
        return out;
    }
    const uid_t nobody = 65534;
    chmod(dir.c_str(), 0711);
    std::string chown_tree = "chown -R 65534:65534 " + dir + "/*";
    EXPECT_EQ(system(chown_tree.c_str()), 0);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        for (const auto& s : scripts) {
            std::string r = in.eval(s);
            r.push_back('\0');
            if (write(fds[1], r.data(), r.size()) != static_cast<ssize_t>(r.size())) _exit(3);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (size_t at = 0, nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1) {
        out.push_back(all.substr(at, nul - at));
    }
    return out;
}

TEST_F(Platform, RemoveReportsUndeletable) {
    mkdirs({"r", "r/locked", "r/open", "s"});
    files({"r/locked/f", "r/open/g", "s/f"});
    ASSERT_EQ(chmod(path("r/locked").c_str(), 0550), 0);
    ASSERT_EQ(chmod(path("s").c_str(), 0550), 0);
    // The pass goes on past a failure (what can be deleted is gone) and
    // reports the last one.
    std::vector<std::string> errors = errors_unprivileged(
        in, dir.path(), {"Vek__RemoveFile -r " + path("r"), "Vek__RemoveFile " + path("s/f")});
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Could not delete directory " + path("r"));
    EXPECT_EQ(errors[1], "Could not delete file " + path("s/f"));
    EXPECT_TRUE(exists("r/locked/f"));
    EXPECT_FALSE(exists("r/open"));
    EXPECT_TRUE(exists("s/f"));
    chmod(path("r/locked").c_str(), 0770);
    chmod(path("s").c_str(), 0770);
}

TEST_F(Platform, Base64Decode) {
    const zt::ScriptCase cases[] = {
        {"Vek__Base64Decode QWxhZGRpbjpvcGVu", "Aladdin:open"},
        {"Vek__Base64Decode \"  \tQWxhZGRpbjpvcGVu\"", "Aladdin:open"},
        {"Vek__Base64Decode YWI=", "ab"},
        {"Vek__Base64Decode YQ==", "a"},
        {"Vek__Base64Decode YWJj", "abc"},
        {"Vek__Base64Decode YWJjZ", "abc"},  // a lone character gives nothing
        {"Vek__Base64Decode {YWJj ZGVm}", "abc"},
        {"Vek__Base64Decode YWJj\\nZGVm", "abc"},
        {"Vek__Base64Decode YWJj\xc3\xa9ZGVm", "abc"},
        {"Vek__Base64Decode YQBi", "a"},  // ends at a decoded zero byte
        {"Vek__Base64Decode {}", ""},
        {"Vek__Base64Decode =YWJj", ""},
        {"Vek__Base64Decode ++//", "\xc3\xbb\xc3\xaf\xc3\xbf"},  // bytes fb ef ff
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    // 100 alphabet characters decode to 75 bytes, of which the first 50 stand.
    std::string text;
    for (int i = 0; i < 25; ++i) text += "MDEy";  // "012"
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += "012";
    EXPECT_EQ(ok("Vek__Base64Decode " + text), expected.substr(0, 50));
}

TEST_F(Platform, BenchmarkTimes) {
    std::string r = ok("Vek__GetBenchMarkTimes ignored words");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r, m, std::regex("CURRENT.TIME.SYS=(\\d+) THREAD.TIME.KERN=(-?\\d+) THREAD.TIME.USER=(-?\\d+)")))
        << r;
    EXPECT_LT(std::stol(m[1]), 86400000L);
    EXPECT_EQ(milliseconds_of_day(3600, 250000), 3600250);
    EXPECT_EQ(milliseconds_of_day(19000LL * 86400 + 3600, 250999), 3600250);
    EXPECT_EQ(milliseconds_of_day(86399, 999999), 86399999);
    EXPECT_EQ(read_benchmark_times(nullptr), -1000);
}

pid_t start_sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "30", (char*)nullptr);
        _exit(127);
    }
    return pid;
}

TEST_F(Platform, Kill) {
    for (const char* word : {" +%d", "%d", "%dabc"}) {
        pid_t pid = start_sleeper();
        ASSERT_GT(pid, 0);
        char arg[32];
        std::snprintf(arg, sizeof arg, word, static_cast<int>(pid));
        set_bytes("pid", arg);
        EXPECT_EQ(ok("Vek__Kill $pid"), "Terminated Successfully") << arg;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << arg;
        // The process is gone now.
        EXPECT_EQ(err("Vek__Kill $pid"), "Error in Open Process");
    }
    // No number, or a number that names no single process: nothing is touched.
    for (const char* word : {"abc", "{}", "0", "-1", "-0", "99999999999", "+"}) {
        EXPECT_EQ(err(std::string("Vek__Kill ") + word), "Error in Open Process") << word;
    }
}

TEST(PlatformProcess, KillReportsOnStandardOutput) {
    zt::RunResult r = zt::run_butler(R"(
        set pid [exec sleep 30 &]
        puts [Vek__Kill $pid]
        puts [format %x $pid]
    )");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.out, m, std::regex("Process# ([0-9a-f]+) terminated successfully!\nTerminated Successfully\n([0-9a-f]+)\n")))
        << r.out;
    EXPECT_EQ(m[1], m[2]);
}

TEST(PlatformProcess, ButlerSlaveHasTheFamily) {
    // A slave equipped by Vek_TK_Commands_Init has the platform commands.
    zt::RunResult r = zt::run_butler(R"(
        interp create s
        Vek_TK_Commands_Init s
        puts [s eval {Vek__Base64Decode YWJj}]
    )");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "abc\n");
}

}  // namespace

namespace {

TEST(PlatformProcess, BackgroundServiceRegistersTheFamily) {
    // The service's packages already see the platform commands.
    zt::TempDir dir;
    std::string program = zt::install_program(dir.path(), "ZNTBackground");
    zt::write_file(dir / "znt.rc", "Vek_BaseDirectory " + dir.path() + "\n");
    zt::Members members = zt::standard_members();
    members["toolbox.tcl"] = "puts [Vek__Base64Decode YWJj]\n";
    zt::make_package(dir / "zntbase.tpl", members);
    zt::RunOptions opts;
    opts.env["ZNT_SERVICE_DIR"] = dir / "state";
    zt::RunResult r = zt::run({program, "-x"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("abc\n", 0), 0u) << r.out;
}

}  // namespace
