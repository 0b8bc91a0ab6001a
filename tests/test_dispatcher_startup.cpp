// The dispatcher's start-up, run as a process from a temporary executable
// directory with its own znt.rc and package file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dispatcher/dispatcher.h"
#include "interp.h"
#include "support.h"

namespace {

// Writes the named globals, one "name value" list per line, to out.txt in
// the executable directory.
std::string report_script(const std::string& vars) {
    // An array is tested for first, because info exists is also true of an array and reading one
    // with plain set raises an error. Each line is built by list, so a value with blanks comes out
    // braced, as in two {plain words}. The names are pasted between braces, so vars must keep its
    // braces balanced.
    return "set __f [open [file join $Vek__ExeDirectory out.txt] w]\n"
           "fconfigure $__f -translation binary\n"
           "foreach __v {" + vars + "} {\n"
           "  if {[array exists ::$__v]} {puts $__f [list $__v [lsort [array names ::$__v]]]} \\\n"
           "  elseif {[info exists ::$__v]} {puts $__f [list $__v [set ::$__v]]} \\\n"
           "  else {puts $__f [list $__v -unset-]}\n"
           "}\n"
           "close $__f\n";
}

// Each test gets a fresh fixture and so its own directory. A test edits members, calls start() to
// pack them and run the program, then reads the result through log() and out().
class Dispatcher : public ::testing::Test {
protected:
    zt::TempDir dir;
    std::string exe;
    zt::Members members = zt::standard_members();

    void SetUp() override {
        exe = zt::install_program(dir.path(), "ZNTDispatcher");
        mkdir((dir / "logs").c_str(), 0770);
    }
    // base moves just the package file; the executable stays in dir. A test that has altered the
    // package by hand must call rerun() instead, as this would overwrite it.
    zt::RunResult start(const std::string& base = "", std::vector<std::string> args = {},
                        const std::string& cwd = "") {
        zt::make_package((base.empty() ? dir.path() : base) + "/zntbase.tpl", members);
        return rerun(args, cwd);
    }
    // Runs again with the package as it is, after removing earlier logs.
    zt::RunResult rerun(std::vector<std::string> args = {}, const std::string& cwd = "") {
        // Old logs must go, because log() could otherwise take one for the log of this run. The
        // closing quote stands before the glob so that the shell expands the star, and rm -f
        // succeeds when nothing matches.
        for (const std::string& d : {dir / "logs", dir.path()}) {
            std::string cmd = "rm -f '" + d + "'/znt-webserver-*.log";
            if (system(cmd.c_str()) != 0) {}
        }
        args.insert(args.begin(), exe);
        zt::RunOptions opts;
        opts.cwd = cwd.empty() ? dir.path() : cwd;
        return zt::run(args, opts);
    }
    // The one per-process log found in logs/ or the base directory.
    std::string log(const std::string& where = "") {
        // readdir gives names in no fixed order and the last match wins, so the answer is definite
        // just when one log lies there. A missing directory gives the same marker text as one
        // without a log.
        std::string d = where.empty() ? dir / "logs" : where;
        DIR* dp = opendir(d.c_str());
        std::string found;
        if (dp) {
            while (dirent* e = readdir(dp)) {
                std::string n = e->d_name;
                if (n.rfind("znt-webserver-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".log")
                    found = d + "/" + n;
            }
            closedir(dp);
        }
        return found.empty() ? "<no log>" : zt::read_file(found);
    }
    // rerun() does not remove out.txt. A run that stops before its script leaves the text of the
    // run before, so check the status or the log as well.
    std::string out() { return zt::read_file(dir / "out.txt"); }
};

TEST_F(Dispatcher, WithoutRcTheBaseIsTheExecutableDirectory) {
    members["vek-dispatcher.tcl"] = report_script("Vek_BaseDirectory Vek__BootRCFile argv argc loaded");
    auto r = start("", {"-a", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(out().find("Vek_BaseDirectory " + dir.path() + "\n"), std::string::npos) << out();
    EXPECT_NE(out().find("Vek__BootRCFile " + dir.path() + "/znt.rc\n"), std::string::npos);
    EXPECT_NE(out().find("argv {-a b}\nargc 2\n"), std::string::npos) << out();
    EXPECT_NE(out().find("web.tcl"), std::string::npos);
    std::string l = log();
    EXPECT_EQ(l.rfind("!! Bootstrapping ZNT Dispatcher\n", 0), 0u) << l;
    for (const char* line : {"\nInitialized Tcl Interpreter\n\n", "boot null in name = ", "boot null out name = ",
                             "boot null err name = ", "master stdin name = ", "master stderr name = "}) {
        EXPECT_NE(l.find(line), std::string::npos) << line;
    }
}

TEST_F(Dispatcher, FreeLowDescriptorsGoToTheNullDevice) {
    members["vek-dispatcher.tcl"] =
        "set f [open [file join $Vek__ExeDirectory out.txt] w]\n"
        "puts $f [file readlink /proc/self/fd/0]|[file readlink /proc/self/fd/1]\nclose $f\n";
    zt::make_package(dir / "zntbase.tpl", members);
    zt::RunOptions opts;
    opts.cwd = dir.path();
    // The shell closes descriptors 0 and 1 in itself and then replaces itself with the program,
    // which so begins without them. This bypasses start(), hence the package made by hand above.
    auto r = zt::run({"/bin/sh", "-c", "exec 0<&- 1>&-; exec '" + exe + "'"}, opts);
    EXPECT_EQ(r.status, 0);
    // The last open gives the lowest free descriptor above 2 (what else the
    // test harness left open decides which).
    std::string head = "!! Bootstrapping ZNT Dispatcher\nGrabbed file descriptor 0\n"
                       "Grabbed file descriptor 1\nGrabbed file descriptor ";
    std::string l = log();
    // A hard stop, because the next line cuts l at head.size(), and substr throws when the text is
    // shorter than that.
    ASSERT_EQ(l.rfind(head, 0), 0u) << l;
    EXPECT_GE(std::stoi(l.substr(head.size())), 3) << l;
    EXPECT_EQ(l.find("Grabbed", l.find('\n', head.size())), std::string::npos) << l;
    EXPECT_EQ(out(), "/dev/null|/dev/null\n");
}

TEST_F(Dispatcher, RcLines) {
    // The first word of a line is the variable and the rest stays a list: braced {a b} stores {a
    // b} with its braces, which the report then quotes once more as {{a b}}. A name alone stores
    // an empty value, and the last of two lines for one name wins.
    zt::write_file(dir / "znt.rc",
                   "# comment\n"
                   "   # indented comment\n"
                   "\n"
                   "two plain words\n"
                   "braced {a b}\n"
                   "onlyname\n"
                   "later first\n"
                   "  later second  \n");
    members["vek-dispatcher.tcl"] = report_script("two braced onlyname later indented rcFile rcLine");
    auto r = start();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out(),
              "two {plain words}\n"
              "braced {{a b}}\n"
              "onlyname {}\n"
              "later second\n"
              "indented -unset-\n"
              "rcFile -unset-\n"
              "rcLine -unset-\n");
}

TEST_F(Dispatcher, RcListErrors) {
    // Before the base directory is set: a console message and status 1.
    zt::write_file(dir / "znt.rc", "{unmatched\nVek_BaseDirectory /tmp\n");
    auto r = start();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Base directory not set.  Cannot initialize.\n");
    EXPECT_EQ(log(), "<no log>");
    // After it: internal error 10 in the log.
    zt::write_file(dir / "znt.rc", "Vek_BaseDirectory " + dir.path() + "\n{unmatched\n");
    r = start();
    EXPECT_EQ(r.status, 1);
    std::string l = log();
    EXPECT_NE(l.find("ZNT Internal error 10: unmatched open brace in list\n"), std::string::npos) << l;
}

TEST_F(Dispatcher, LogPlaces) {
    members["vek-dispatcher.tcl"] = "znt_nothing_here\n";
    // A read-only logs directory (only meaningful when not root, whom
    // access() lets write anywhere), then none: the log lies in the base.
    zt::RunResult r;
    if (geteuid() != 0) {
        chmod((dir / "logs").c_str(), 0555);
        r = start();
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(log(dir.path()).find("!! Bootstrapping"), std::string::npos);
        chmod((dir / "logs").c_str(), 0770);
    }
    // rmdir takes just an empty directory, which logs is, since the run above, if made, logged to
    // the base.
    rmdir((dir / "logs").c_str());
    r = start();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(log(dir.path()).find("!! Bootstrapping"), std::string::npos);
    // A logs entry that cannot hold the log: the fallback file in the
    // current directory.
    zt::TempDir cwd;
    // The path now exists but is a plain file, so opening a log below it fails. A separate current
    // directory shows that the fallback file goes there and not into the base.
    zt::write_file(dir / "logs", "not a directory");
    r = start("", {}, cwd.path());
    EXPECT_EQ(r.status, 0);
    std::string bug = zt::read_file(cwd / "znt-init-bug.txt");
    EXPECT_EQ(bug.rfind("Got here by forced open.\n!! Bootstrapping ZNT Dispatcher\n", 0), 0u) << bug;
    // Neither: six lines on standard output, status 0.
    zt::write_file(dir / "znt.rc", "Vek_BaseDirectory /nonexistent/znt\n");
    // /proc lets no process create files, root included, so the fallback file fails as well as the
    // log in a base that does not exist.
    r = start(dir.path(), {}, "/proc");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Zentara Dispatcher could not perform\n"
              "basic initialization of the exception channel.\n"
              "\n"
              "A common cause of this error is a misconfiguration\n"
              "of file protections.  The web server must have full\n"
              "access to the Zentara directories.\n");
}

TEST_F(Dispatcher, PackageHeader) {
    members["vek-dispatcher.tcl"] = report_script("Vek_TPL_zntbase Vek__PkgChan");
    auto r = start();
    EXPECT_EQ(r.status, 0) << log();
    EXPECT_NE(out().find("Vek_TPL_zntbase {_channel _headersize _version members name}"),
              std::string::npos) << out();

    // CRLF header lines keep their carriage returns; an odd line 3 fails.
    size_t l1, l2, l3;
    // The map's first word reaches Tcl as a backslash and r inside braces; string map reads its
    // argument as a list, which turns that into a real carriage return.
    members["vek-dispatcher.tcl"] =
        "set f [open [file join $Vek__ExeDirectory out.txt] w]\n"
        "puts $f [string map {\\r <CR>} \"$Vek_TPL_zntbase(_version) $Vek_TPL_zntbase(_headersize)\"]\n"
        "close $f\n";
    zt::make_package(dir / "zntbase.tpl", members);
    std::string tpl = zt::read_file(dir / "zntbase.tpl");
    l1 = tpl.find('\n'); l2 = tpl.find('\n', l1 + 1);
    zt::write_file(dir / "zntbase.tpl", tpl.substr(0, l1) + "\r\n" + tpl.substr(l1 + 1, l2 - l1 - 1) +
                                            "\r\n" + tpl.substr(l2 + 1));
    r = rerun();
    EXPECT_EQ(r.status, 0) << log();
    EXPECT_EQ(out(), "ZNT-1.0<CR> " + tpl.substr(l1 + 1, l2 - l1 - 1) + "<CR>\n");

    l3 = tpl.find('\n', l2 + 1);
    zt::write_file(dir / "zntbase.tpl", tpl.substr(0, l2 + 1) + "name zntbase odd\n" + tpl.substr(l3 + 1));
    r = rerun();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ZNT Internal error 11: list must have an even number of elements\n"),
              std::string::npos) << log();

    unlink((dir / "zntbase.tpl").c_str());
    r = rerun();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ZNT Internal error 11: couldn't open"), std::string::npos) << log();
}

TEST_F(Dispatcher, FailingMembersReportTheirNumbers) {
    // Each of these members stops the start with its own number when its script fails. version.dat
    // is among them because it too is evaluated as a script.
    const std::pair<const char*, int> cases[] = {
        {"version.dat", 20}, {"forum.tcl", 21},  {"toolbox.tcl", 26},
        {"userprofile.tcl", 31}, {"web.tcl", 34},
    };
    for (const auto& c : cases) {
        members = zt::standard_members();
        members[c.first] = "error \"broken member\"\n";
        auto r = start();
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_NE(log().find("ZNT Internal error " + std::to_string(c.second) + ": broken member\n"),
                  std::string::npos) << c.first << log();
    }
    members = zt::standard_members();
    members.erase("init.tcl");
    auto r = start();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ZNT Internal error 29: "), std::string::npos) << log();
    // A failing local extension is number 40.
    members = zt::standard_members();
    mkdir((dir / "local").c_str(), 0770);
    // This case comes last because the file stays in dir and would break each later run of the
    // test.
    zt::write_file(dir / "local/ext.tcl", "error \"bad extension\"\n");
    r = start();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ZNT Internal error 40: bad extension\n"), std::string::npos) << log();
}

TEST_F(Dispatcher, FailingDispatcherScriptWritesTheErrorBlock) {
    // An error in the dispatcher script is no internal error: the status stays 0 and the log gets
    // a block. It is raised inside go so that there is a stack to print.
    members["vek-dispatcher.tcl"] = "proc go {} {error \"it broke\"}\ngo\n";
    auto r = start();
    EXPECT_EQ(r.status, 0);
    std::string l = log();
    size_t b = l.find("##++ [");
    ASSERT_NE(b, std::string::npos) << l;
    std::string block = l.substr(b);
    EXPECT_NE(block.find("]\nError: it broke\nStack: it broke\n    while executing"), std::string::npos) << block;
    EXPECT_EQ(block.find("TxStack:"), std::string::npos);
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n");
    EXPECT_NE(block.find("\n##-- ["), std::string::npos);

    // With Vek_TxStack set, its text takes the place of the Tcl stack trace in the block.
    members["vek-dispatcher.tcl"] = "set Vek_TxStack {tx1 tx2}\nerror \"it broke\"\n";
    r = start();
    EXPECT_EQ(r.status, 0);
    l = log();
    EXPECT_NE(l.find("Error: it broke\nTxStack: tx1 tx2\n##-- ["), std::string::npos) << l;
    EXPECT_EQ(l.find("Stack: it broke"), std::string::npos);
}

TEST_F(Dispatcher, StartupTimings) {
    // Both parts go through the labels in lsort order, so the lines of times.txt match the order
    // of the names in out.txt.
    members["vek-dispatcher.tcl"] = report_script("Vek__TxTimers") +
        "set f [open [file join $Vek__ExeDirectory times.txt] w]\n"
        "foreach n [lsort [array names Vek__TxTimers]] {puts $f $Vek__TxTimers($n)}\nclose $f\n";
    auto r = start();
    EXPECT_EQ(r.status, 0) << log();
    EXPECT_EQ(out(),
              "Vek__TxTimers {101-Tcl_Initialization 110-CommandsInstalled 120-forum.tcl-Loaded "
              "121-olm.tcl-Loaded 122-userprop.tcl-Loaded 123-html-mgr.tcl-Loaded "
              "124-platform-nt.tcl-Loaded 125-toolbox.tcl-Loaded 126-text-index.tcl-Loaded "
              "127-acl-mgr.tcl-Loaded 128-init.tcl-Loaded 129-background.tcl-Loaded "
              "130-userprofile.tcl-Loaded 133-web.tcl-Loaded 140-extension-packages-Loaded "
              "150-HQ4_Initialized}\n");
    // Readings are taken in slot order, so sorted labels give rising values.
    std::string times = zt::read_file(dir / "times.txt");
    // Readings may be equal but must not fall. puts ends each with a newline, which the loop
    // needs: without one, find gives npos, nl + 1 wraps to 0 and the loop starts over.
    unsigned long prev = 0;
    size_t pos = 0;
    while (pos < times.size()) {
        size_t nl = times.find('\n', pos);
        unsigned long v = std::stoul(times.substr(pos, nl - pos));
        EXPECT_GE(v, prev);
        prev = v;
        pos = nl + 1;
    }
}

TEST(DispatcherCommandsInit, EquipsSlaves) {
    zt::Interp in;
    register_tk_commands_init(in.get());
    EXPECT_EQ(in.eval("Vek_TK_Commands_Init nosuch"), "Unknown slave interpreter");
    EXPECT_EQ(in.code(), TCL_ERROR);
    // The named child interpreter gets Vek_tx_init but not the equipping command itself, as the
    // two counts of matching names show.
    in.eval("interp create s; Vek_TK_Commands_Init s");
    EXPECT_EQ(in.code(), TCL_OK);
    EXPECT_EQ(in.eval("s eval {llength [info commands Vek_tx_init]}"), "1");
    EXPECT_EQ(in.eval("s eval {llength [info commands Vek_TK_Commands_Init]}"), "0");
}

}  // namespace
