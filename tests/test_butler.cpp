// The butler program run as a process: arguments, script failures,
// start-up failures, its Vek_TK_Commands_Init and the interactive loop on
// a terminal and on a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/butler.h"
#include "support/support.h"

namespace {

// Runs a program on a pseudo-terminal (standard input, output and error)
// with echo and output post-processing off; writes the input, then the
// end-of-file character, and collects everything until the program ends.
zt::RunResult run_on_terminal(const std::vector<std::string>& argv, const std::string& input,
                              const std::string& cwd) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    struct termios t;
    tcgetattr(slave, &t);
    t.c_lflag &= ~(ECHO | ECHONL);
    t.c_oflag &= ~OPOST;
    tcsetattr(slave, TCSANOW, &t);
    char eof = static_cast<char>(t.c_cc[VEOF]);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(master);
        if (login_tty(slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    std::string all = input + eof;
    if (write(master, all.data(), all.size()) != static_cast<ssize_t>(all.size()))
        throw std::runtime_error("write to terminal");
    zt::RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) break;
        if (!p.revents) continue;
        char buf[4096];
        ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0) break;  // EIO once the program has closed the terminal
        // Tcl ends lines on a terminal with CR LF; keep only the LF.
        for (ssize_t i = 0; i < k; ++i)
            if (buf[i] != '\r') r.out += buf[i];
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const char kShowArgs[] = "puts [list $argv0 $argc $argv]\n";

TEST(ButlerArguments, ArgvDependsOnProgramName) {
    zt::ButlerHome home;
    std::string other = zt::install_program(home.exe_dir(), "butler", "zadmin");
    std::string script = home.exe_dir() + "/args.tcl";
    zt::write_file(script, kShowArgs);
    std::string dash = "-args.tcl";
    zt::write_file(home.exe_dir() + "/" + dash, kShowArgs);
    struct Case {
        std::string program, first, expected;
    } cases[] = {
        // Under a name containing "butler" the script name goes back into argv.
        {home.program(), script, home.program() + " 3 {" + script + " a b}"},
        {other, script, script + " 2 {a b}"},
        // A first word beginning with "-" is still the script file.
        {other, dash, other + " 3 {-args.tcl a b}"},
        {home.program(), dash, home.program() + " 4 {" + home.program() + " -args.tcl a b}"},
    };
    for (const Case& c : cases) {
        zt::RunOptions opts;
        opts.cwd = home.exe_dir();
        zt::RunResult r = zt::run({c.program, c.first, "a", "b"}, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected + "\n") << c.program << " " << c.first;
    }
}

TEST(ButlerScript, RunsWithPackagesLoadedAndExitsZero) {
    zt::RunResult r = zt::run_butler("puts [llength $::loaded]; puts [lindex $::loaded end]");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "16\narchive.tcl\n");
    EXPECT_EQ(r.err, "");
}

TEST(ButlerScript, FailureReports) {
    zt::ButlerHome home;
    // With error information: the trace, on standard error.
    zt::RunResult r = home.run("puts before\nerror boom\nputs after\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err.rfind("ERROR detected by butler: boom\n    while executing\n\"error boom\"", 0), 0u)
        << r.err;

    // No error information, a message: on standard output.
    zt::RunOptions opts;
    opts.cwd = home.exe_dir();
    r = zt::run({home.program(), "missing.tcl"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR detected by butler: couldn't read file \"missing.tcl\": "
                     "no such file or directory\n");
    EXPECT_EQ(r.err, "");

    // Neither (the error information is made to vanish when read).
    r = home.run("trace add variable ::errorInfo read {apply {args {unset -nocomplain ::errorInfo}}}\n"
                 "error {}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR detected by butler: (unknown)\n");
    EXPECT_EQ(r.err, "");
}

TEST(ButlerStartup, EachMemberFailureHasItsNumber) {
    const std::pair<const char*, int> members[] = {
        {"version.dat", 20},     {"forum.tcl", 21},      {"olm.tcl", 22},
        {"userprop.tcl", 23},    {"html-mgr.tcl", 24},   {"platform-nt.tcl", 25},
        {"toolbox.tcl", 26},     {"text-index.tcl", 27}, {"acl-mgr.tcl", 28},
        {"init.tcl", 29},        {"background.tcl", 30}, {"butler-i18n.tcl", 31},
        {"userprofile.tcl", 32}, {"web.tcl", 33},        {"vek-butler.tcl", 34},
        {"archive.tcl", 35},
    };
    for (const auto& m : members) {
        zt::Members pkg = zt::standard_members();
        pkg[m.first] = "error {cannot load}\n";
        zt::ButlerHome home(pkg);
        zt::RunResult r = home.run("puts ran\n");
        EXPECT_EQ(r.status, 1) << m.first;
        EXPECT_EQ(r.err, "ZNT Internal error " + std::to_string(m.second) + ": cannot load\n") << m.first;
        EXPECT_EQ(r.out, "");
    }
    zt::ButlerHome home;
    ASSERT_EQ(mkdir((home.base_dir() + "/local").c_str(), 0700), 0);
    zt::write_file(home.base_dir() + "/local/x.tcl", "error {bad extension}\n");
    zt::RunResult r = home.run("puts ran\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ZNT Internal error 40: bad extension\n");
}

TEST(ButlerStartup, BootSettingsAndPackageHeaderFailures) {
    {   // A znt.rc line that is not a list.
        zt::ButlerHome home;
        zt::write_file(home.exe_dir() + "/znt.rc", "Vek_BaseDirectory " + home.base_dir() + "\n{\n");
        zt::RunResult r = home.run("puts ran\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ZNT Internal error 10: unmatched open brace in list\n");
    }
    {   // No package file.
        zt::ButlerHome home;
        unlink((home.base_dir() + "/zntbase.tpl").c_str());
        zt::RunResult r = home.run("puts ran\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("ZNT Internal error 11: couldn't open \"", 0), 0u) << r.err;
    }
    {   // Header line 3 with an odd number of elements.
        zt::ButlerHome home;
        zt::write_file(home.base_dir() + "/zntbase.tpl", "v1\n40\na b c\nproc znt_package_load args {}\n");
        zt::RunResult r = home.run("puts ran\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ZNT Internal error 11: list must have an even number of elements\n");
    }
}

TEST(ButlerCommandsInit, EquipsSlavesWithItselfButNoRequestStream) {
    zt::RunResult r = zt::run_butler(R"TCL(
interp create s
puts [list [Vek_TK_Commands_Init s]]
puts [list [s eval {info commands Vek_TK_Commands_Init}] [s eval {info commands web_tx_stream}] \
           [s eval {info commands Vek_copy_globals}] [info commands web_tx_stream]]
# The slave's own copy equips its slaves; a path reaches them from here too.
s eval {interp create t; Vek_TK_Commands_Init t}
interp create {s u}
Vek_TK_Commands_Init {s u}
puts [list [s eval {t eval {info commands Vek_TK_Commands_Init}}] [interp eval {s u} {info commands Vek_copy_globals}]]
catch {Vek_TK_Commands_Init nosuch} msg
puts $msg
)TCL");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out,
              "{}\n"
              "Vek_TK_Commands_Init {} Vek_copy_globals {}\n"
              "Vek_TK_Commands_Init Vek_copy_globals\n"
              "Unknown slave interpreter:\"nosuch\"\n");
}

class ButlerInteractive : public ::testing::Test {
protected:
    zt::RunResult terminal(const std::string& input) {
        return run_on_terminal({home.program()}, input, home.exe_dir());
    }
    zt::RunResult pipe(const std::string& input) {
        zt::RunOptions opts;
        opts.input = input;
        opts.cwd = home.exe_dir();
        return zt::run({home.program()}, opts);
    }
    zt::ButlerHome home;
};

TEST_F(ButlerInteractive, TerminalPromptsAndResults) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        // Empty results are not printed; errors show on the terminal too.
        {"set a 3\nexpr {$a * 2}\nset b {}\nerror bad\n", "% 3\n% 6\n% % bad\n% "},
        // A partial command is continued without a prompt of its own.
        {"set x [expr {1 +\n2}]\n", "% 3\n% "},
        {"set tcl_prompt2 {puts -nonewline {> }}\nset x {a\nb}\n",
         "% puts -nonewline {> }\n% > a\nb\n% "},
        {"set tcl_prompt1 {puts -nonewline {zt> }}\nset a 1\n", "% puts -nonewline {zt> }\nzt> 1\nzt> "},
        // A failing prompt script is reported and leaves "% ".
        {"set tcl_prompt1 {error oops}\nstring match {*(script that generates prompt)} $errorInfo\n",
         "% error oops\noops\n% 1\noops\n% "},
        // End of input inside a partial command ends the loop.
        {"puts [list a\n", "% "},
    };
    for (const Case& c : cases) {
        zt::RunResult r = terminal(c.input);
        EXPECT_EQ(r.status, 0) << c.input;
        EXPECT_EQ(r.out, c.output) << c.input;
    }
}

TEST_F(ButlerInteractive, PipeRunsCommandsWithoutPrompts) {
    struct Case {
        const char* input;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        // No prompts and no results; errors on standard error.
        {"puts hello\nset a 5\nerror bad\nputs [expr {1 +\n 1}]\n", 0, "hello\n2\n", "bad\n"},
        {"", 0, "", ""},
        {"puts out\nexit 3\nputs never\n", 3, "out\n", ""},
        // The standard channels are looked up afresh after each command.
        {"close stdout\nputs stderr after\nset a 1\n", 0, "", "after\n"},
        {"close stdin\nputs stderr never\n", 0, "", ""},
    };
    for (const Case& c : cases) {
        zt::RunResult r = pipe(c.input);
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
    }
}

TEST_F(ButlerInteractive, CommandsGoThroughHistoryWhenThereIsOne) {
    zt::RunResult r = pipe(
        "proc history {args} {lappend ::h $args}\n"
        "set a 1\n"
        "puts [list [llength $::h] [expr {[lindex $::h 0] eq [list add \"set a 1\\n\"]}]]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 1\n");
}

}  // namespace
