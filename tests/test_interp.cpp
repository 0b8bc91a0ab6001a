// Interpreter creation and the commands that equip slave interpreters.
#include <gtest/gtest.h>

#include <set>

#include "script_test.h"
#include "support.h"
#include "toolkit/registration.h"

namespace {

// Checks how a new interpreter gets its argument variables, and how commands issued in a master
// interpreter fill and trace its slaves. Tables pair an input with the exact text expected. The
// first two tests work on raw Tcl interpreters that they create and delete themselves. The others
// run scripts through the shared fixture: a script creates slaves by name, the command under test
// runs in the master, and evaluating in the slave shows what arrived there. Interpreters and
// variables made by one script are used by the next inside a test, so the order of the calls
// matters.
struct ArgsCase {
    std::vector<std::string> words;
    std::string argv0, argv, argc;
};

TEST(CreateInterp, ScriptNameRule) {
    // A first argument with a leading dash stays in argv, and argv0 keeps the program; otherwise
    // that argument becomes argv0 and leaves the list. With prog, script.tcl, "a b" and -c, two
    // words remain, so argv is the list {a b} -c and argc is 2. The last row passes Latin-1 bytes
    // and expects UTF-8, the form in which Tcl hands out its strings.
    const ArgsCase cases[] = {
        {{"/opt/znt/prog"}, "/opt/znt/prog", "", "0"},
        {{"/opt/znt/prog", "-x", "y"}, "/opt/znt/prog", "-x y", "2"},
        {{"/opt/znt/prog", "script.tcl", "y"}, "script.tcl", "y", "1"},
        {{"/opt/znt/prog", "script.tcl", "a b", "-c"}, "script.tcl", "{a b} -c", "2"},
        {{"/opt/znt/prog", "\xe9t\xe9"}, "\xc3\xa9t\xc3\xa9", "", "0"},
    };
    for (const auto& c : cases) {
        // The strings in words own the characters and argv only borrows pointers to them. No null
        // pointer closes the array, so the count passed along is its only bound.
        std::vector<char*> argv;
        for (const auto& w : c.words) argv.push_back(const_cast<char*>(w.c_str()));
        Tcl_Interp* interp = create_interp_with_args(static_cast<int>(argv.size()), argv.data());
        EXPECT_STREQ(Tcl_GetVar(interp, "argv0", TCL_GLOBAL_ONLY), c.argv0.c_str());
        EXPECT_STREQ(Tcl_GetVar(interp, "argv", TCL_GLOBAL_ONLY), c.argv.c_str());
        EXPECT_STREQ(Tcl_GetVar(interp, "argc", TCL_GLOBAL_ONLY), c.argc.c_str());
        EXPECT_STREQ(Tcl_GetVar(interp, "tcl_interactive", TCL_GLOBAL_ONLY), "0");
        // The library's initialisation script did not run.
        EXPECT_EQ(Tcl_GetVar(interp, "auto_path", TCL_GLOBAL_ONLY), nullptr);
        Tcl_DeleteInterp(interp);
    }
}

using InterpCommands = zt::ScriptTest;

// An interpreter that is being deleted takes no commands: registration
// reports it instead of going on as if the families were there.
TEST(CreateInterp, RegistrationIntoADeletedInterpreterFails) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    // Tcl_Preserve keeps the interpreter's memory in place across Tcl_DeleteInterp; without it the
    // calls below would work on freed memory. Tcl_Release at the end gives it up.
    Tcl_Preserve(interp);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(install_command_families(interp, nullptr, nullptr), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "could not create the command \"bdb_open\"");
    EXPECT_EQ(register_platform_commands(interp), TCL_ERROR);
    Tcl_Release(interp);
}

// A procedure that the slave lacks is looked up in the master and then in the pristine
// interpreter, and is copied into the slave as part of the call. The second parameter has the
// default {x y}, so a call with 1 alone must give 1 {x y}, which shows that defaults travel with
// the body.
TEST_F(InterpCommands, FaultInFromMasterAndPristine) {
    ok("interp create slave; interp create pristine");
    ok("pristine eval {proc onlyPristine {a {b {x y}}} {return [list $a $b]}}");
    ok("proc fromMaster {} {return master}");
    ok("Vek_tx_init slave pristine");
    EXPECT_EQ(ok("slave eval {onlyPristine 1}"), "1 {x y}");
    // The slave gets one array element for the faulted name. Later checks use this array as the
    // sign that a fault took place.
    EXPECT_EQ(ok("slave eval {info exists Vek_ProcFaultPerf(onlyPristine)}"), "1");
    // Copied with the same defaults and body.
    EXPECT_EQ(ok("slave eval {info default onlyPristine b v; set v}"), "x y");
    EXPECT_EQ(ok("slave eval {info body onlyPristine}"), "return [list $a $b]");
    // The master is looked up first.
    ok("pristine eval {proc fromMaster {} {return pristine}}");
    // Both interpreters now define fromMaster with different results, so the answer tells which
    // one was asked first.
    EXPECT_EQ(ok("slave eval fromMaster"), "master");
    // A second call runs without faulting.
    ok("slave eval {unset Vek_ProcFaultPerf}");
    EXPECT_EQ(ok("slave eval {onlyPristine 2 3}"), "2 3");
    EXPECT_EQ(ok("slave eval {info exists Vek_ProcFaultPerf}"), "0");
    // Native commands of the master are not procedures.
    EXPECT_EQ(err("slave eval {Vek_copy_globals}"), "Unknown procedure: Vek_copy_globals");
    EXPECT_EQ(err("slave eval {nowhere 1 2}"), "Unknown procedure: nowhere");
    // The array was unset above, so this element comes from the failed call: the lookup is
    // recorded although no procedure was found.
    EXPECT_EQ(ok("slave eval {info exists Vek_ProcFaultPerf(nowhere)}"), "1");
}

TEST_F(InterpCommands, FaultedProcedureErrorsAreTraced) {
    ok("interp create s; proc boom {} {error bang}; Vek_tx_init s");
    // The message must come through the fault unchanged; only errorInfo in the slave shows that
    // the call was a faulted one.
    EXPECT_EQ(err("s eval boom"), "bang");
    EXPECT_NE(ok("s eval {set errorInfo}").find(" (faulted)"), std::string::npos);
}

TEST_F(InterpCommands, TxInitMessages) {
    // In the last row Vek_tx_init has no arguments and equips the current interpreter itself, so
    // the unknown command after it already gets the new message.
    const std::pair<const char*, const char*> cases[] = {
        {"Vek_tx_init nosuch", "Unknown slave interpreter: \"nosuch\""},
        {"interp create s1; Vek_tx_init s1 nosuch", "Unknown pristine interpreter: \"nosuch\""},
        {"Vek_tx_init; undefined_thing", "Unknown procedure: undefined_thing"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.first), c.second);
}

TEST_F(InterpCommands, UnknownProcFault) {
    ok("interp create s; proc here {x} {return got$x}");
    // With noreissue the answer is 1 or 0 for found or not found, and neither counts as an error.
    EXPECT_EQ(ok("Vek_unknown_proc_fault s {} noreissue nothere"), "0");
    EXPECT_EQ(ok("Vek_unknown_proc_fault s {} noreissue here"), "1");
    EXPECT_EQ(ok("s eval {info procs here}"), "here");
    EXPECT_EQ(ok("s eval {info exists Vek_ProcFaultPerf}"), "0");
    // Reissue mode runs the call in the slave and times it here.
    ok("interp create p; p eval {proc inP {} {return fromP}}");
    EXPECT_EQ(ok("Vek_unknown_proc_fault s p reissue inP"), "fromP");
    EXPECT_EQ(ok("info exists Vek_ProcFaultPerf(inP)"), "1");
    // A pristine name that names no interpreter is passed over.
    EXPECT_EQ(ok("Vek_unknown_proc_fault s nosuch noreissue here"), "1");
    // Not found: the message goes to the slave's result.
    EXPECT_EQ(err("Vek_unknown_proc_fault s {} reissue ghost a b"), "");
    EXPECT_EQ(ok("s eval {set x 1}"), "1");
    EXPECT_EQ(err("Vek_unknown_proc_fault nosuch {} noreissue here"),
              "Vek_unknown_proc_fault: unknown slave interpreter nosuch");
    // The procedure name is missing. Only the failure matters here, so the message is not
    // compared.
    err("Vek_unknown_proc_fault s {} noreissue");
    // Errors of the re-issued call carry the procedure and line.
    ok("proc bad {} {\nset a 1\nerror oops\n}");
    EXPECT_EQ(err("Vek_unknown_proc_fault s {} reissue bad"), "oops");
    // The search text stops before the line number, so the test does not depend on it. On a
    // mismatch the whole trace is printed.
    EXPECT_NE(ok("set errorInfo").find("(from f-proc \"bad\" line "), std::string::npos) << ok("set errorInfo");
}

TEST_F(InterpCommands, UnknownProcFaultNotFoundMessageInSlave) {
    Tcl_Interp* master = in.get();
    ok("interp create s");
    in.eval("Vek_unknown_proc_fault s {} reissue ghost a {b c}");
    // The slave's result is read through the C API, because evaluating another script in the slave
    // would replace it.
    Tcl_Interp* slave = Tcl_GetSlave(master, "s");
    EXPECT_STREQ(Tcl_GetStringResult(slave),
                 "Vek_unknown_proc_fault: ghost (proc not in toolkit or application)\n"
                 "Faulty command: ghost a {b c}");
}

TEST_F(InterpCommands, CopyGlobals) {
    ok("interp create s; set scalar 1; set arr(a) 1; set arr(b) 2; set tcl_mine 3; set other 4");
    ok("s eval {set arr(z) keep}");
    ok("Vek_copy_globals -to s");
    // Arrays are merged, not replaced: the slave's own arr(z) stays beside the copied a and b,
    // which gives {a b z}.
    EXPECT_EQ(ok("s eval {list $scalar $other [lsort [array names arr]] $arr(b)}"), "1 4 {a b z} 2");
    // A copy without a list of names leaves tcl_mine behind, while the ordinary name other goes
    // across.
    EXPECT_EQ(ok("s eval {info exists tcl_mine}"), "0");

    ok("interp create t; Vek_copy_globals -to t -exclude {scalar arr}");
    EXPECT_EQ(ok("t eval {list [info exists scalar] [info exists arr] [info exists other]}"), "0 0 1");
    // The list also names env, a tcl_ variable and a name that has no variable. The call must
    // still succeed, and other, which is not listed, must stay out.
    ok("interp create u; Vek_copy_globals -onlythese {scalar env tcl_mine nothing} -to u");
    EXPECT_EQ(ok("u eval {lsort [info globals]}").find("other"), std::string::npos);
    EXPECT_EQ(ok("u eval {set scalar}"), "1");
    // From a slave into the current interpreter (empty path).
    ok("s eval {set fromSlave yes}");
    ok("Vek_copy_globals -from s -to {} -onlythese fromSlave");
    EXPECT_EQ(ok("set fromSlave"), "yes");
}

TEST_F(InterpCommands, CopyGlobalsMessages) {
    ok("interp create s");
    const std::pair<const char*, const char*> cases[] = {
        {"Vek_copy_globals", "wrong # of arguments"},
        {"Vek_copy_globals -into s",
         "Vek_copy_globals: unknown option (-into), expecting -from -to -exclude, or -onlythese."},
        {"Vek_copy_globals -from nosuch -to s", "Source interpreter (nosuch) is unknown."},
        {"Vek_copy_globals -to nosuch", "Destination interpreter (nosuch) is unknown."},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.first), c.second);
    // Malformed calls fail without copying.
    ok("set marker 1");
    // The first call has no destination, the second no list after its option, and the third a list
    // with an open brace. The last two name a valid destination, so marker would show up in s if
    // copying began before the arguments were checked.
    err("Vek_copy_globals -onlythese marker");
    err("Vek_copy_globals -to s -onlythese");
    err("Vek_copy_globals -to s -exclude \"{unbalanced\"");
    EXPECT_EQ(ok("s eval {info exists marker}"), "0");
}

TEST_F(InterpCommands, ProfileLog) {
    zt::TempDir dir;
    std::string log = dir / "profile.log";
    // outer calls inner, so the trace has commands on two levels.
    ok("interp create s; s eval {proc inner {} {set y 2}; proc outer {} {inner; set x 1}}");
    ok("Vek_profile enable s 2 " + log + " 1");
    ok("s eval outer");
    ok("Vek_profile disable s");
    // This comes after the disable on purpose: the log must still take text once tracing has
    // stopped.
    ok("Vek_profile log s \"marker text\"");
    ok("s eval {set z 3}");
    // The slave is deleted before the file is read, because the closing line is expected at the
    // end of the log by then.
    ok("interp delete s");
    std::string text = zt::read_file(log);
    // Guards the substr below: with fewer than seven characters the unsigned start position would
    // wrap round and substr would throw.
    ASSERT_GE(text.size(), 7u);
    EXPECT_EQ(text.substr(text.size() - 7), "## End\n");
    EXPECT_NE(text.find("marker text"), std::string::npos);
    // Every traced line is a five-element ptrace list of depth 1 or 2.
    std::set<std::string> depths;
    size_t pos = 0;
    // Each round takes the text from one "ptrace " to the end of its line and goes on from there,
    // so a second match within a line does not count as a record.
    while ((pos = text.find("ptrace ", pos)) != std::string::npos) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        int argc = 0;
        const char** argv = nullptr;
        // The null interpreter means that no error message is stored. On success argv is a single
        // allocated block, which one Tcl_Free releases together with its strings.
        ASSERT_EQ(Tcl_SplitList(nullptr, line.c_str(), &argc, &argv), TCL_OK) << line;
        EXPECT_EQ(argc, 5) << line;
        if (argc > 1) depths.insert(argv[1]);
        Tcl_Free(reinterpret_cast<char*>(argv));
        pos = end;
    }
    // Comparing the whole set catches a missing level as well as one that is too deep.
    EXPECT_EQ(depths, (std::set<std::string>{"1", "2"}));
    EXPECT_NE(text.find("ptrace 2 "), std::string::npos);
    EXPECT_NE(text.find("{set x 1}"), std::string::npos);
}

TEST_F(InterpCommands, ProfileMessages) {
    ok("interp create s");
    // The enable calls all fail, the last one because its log file cannot be opened, so s is still
    // without profiling when the log row runs.
    const std::pair<const char*, const char*> cases[] = {
        {"Vek_profile enable", "wrong # of args"},
        {"Vek_profile enable nosuch 1 x", "Vek_profile: unknown slave interpreter nosuch"},
        {"Vek_profile enable s 1", "wrong # of args"},
        {"Vek_profile enable s 1 /nonexistent/dir/log", "could not open the profile log file"},
        {"Vek_profile log s text", "profiling not enabled for interpreter"},
        {"Vek_profile pause s", "options are: enable, disable"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.first), c.second);
}

}  // namespace
