// Script utilities: parseargs, llsort and flindex.
#include <gtest/gtest.h>

#include <string>

#include "script_test.h"

namespace {

using Case = zt::ScriptCase;

// Fixture for the parseargs tests. SetUp loads a descriptor list and two helper procs into the
// interpreter, and the tests then call f, or a proc that brings a descriptor list of its own.
class Parseargs : public zt::ScriptTest {
protected:
    // A descriptor reads from left to right: option word (empty for a positional parameter), name
    // of its value (empty for a flag), variable to set, whether there is a default, that default,
    // the value a flag stores, and whether it is required. So {-v {} v 1 0 1 0} sets v to 0 at
    // first and to 1 once -v is seen.
    void SetUp() override {
        // -name takes a value, -v is a flag (1, default 0), then one required
        // positional parameter.
        ok("set spec {{-name n name 0 {} {} 0} {-v {} v 1 0 1 0} {{} file file 0 {} {} 1}}");
        // upvar 1 lets show read the variables of the proc that calls it. An unset one comes out
        // as "-", which keeps it apart from one set to an empty string.
        ok("proc show {names} {set out {}; foreach n $names {"
           "  upvar 1 $n v; lappend out [expr {[info exists v] ? $v : {-}}]}; return $out}");
        // parseargs takes no word list: it reads the variable args of its caller and sets the
        // mapped variables there, so show must run in the same proc body.
        ok("proc f {args} {parseargs f $::spec; show {name v file}}");
    }
};

// In "f -v x -name y" the flag takes no word, x goes to file and y to name, giving "y 1 x". A
// repeated option keeps its last value, and "-name -v x" takes -v as the name, so v stays at its
// default 0.
TEST_F(Parseargs, MapsWordsOntoVariables) {
    const Case cases[] = {
        {"f -v x -name y", "y 1 x"},
        {"f x", "- 0 x"},
        {"f -name a -name b x", "b 0 x"},
        {"f -name -v x", "-v 0 x"},
        {"f {two words}", "- 0 {two words}"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;

    // A word that begins with "-" goes to an unmatched positional parameter
    // that stands before the option.
    ok("proc g {args} {parseargs g {{{} first first 0 {} {} 0} {-v {} v 0 {} on 0}}; show {first v}}");
    // The positional parameter comes first in the list and is still free, so it takes "-v" itself;
    // the flag has no default and v stays unset.
    EXPECT_EQ(ok("g -v"), "-v -");
    // Here "a" has already filled the positional parameter, so "-v" reaches the option and stores
    // its value "on".
    EXPECT_EQ(ok("g a -v"), "a on");
    // At global level the variables are globals.
    EXPECT_EQ(ok("set args {-v}; parseargs top {{-v {} gv 0 {} 1 0}}; set gv"), "1");
}

// The rows cover wrong usage, missing or surplus words, malformed descriptors, and lists that do
// not parse. Messages are compared whole, so the double space before "file" counts.
TEST_F(Parseargs, Errors) {
    const Case cases[] = {
        {"parseargs a", "wrong # of args: should be \"parseargs commandName commandDescriptorList\""},
        {"f", "Missing required option or parameter:  file"},
        {"f -name", "Option -name requires a value."},
        {"f x y", "f: syntax error: \"y\""},
        {"f x -w", "f: syntax error: \"-w\""},
        {"proc h {args} {parseargs h {{-a b}}}; h", "parseargs: invalid option descriptor: \"-a b\""},
        {"proc h {args} {parseargs h {{-a b {} 0 {} {} 0}}}; h",
         "parseargs: missing mapping variable: \"-a b {} 0 {} {} 0\""},
        {"proc h {args} {parseargs h {{{} {} p 0 {} {} 0}}}; h x", "Command descriptor error."},
        {"proc h {args} {parseargs h \\{}; h", "unmatched open brace in list"},
        {"proc h {args} {parseargs h {{-a {} a maybe {} {} 0}}}; h",
         "expected boolean value but got \"maybe\""},
        {"proc h {} {parseargs h {}}; h", "can't read \"args\": no such variable"},
        {"proc h {args} {set args \\{; parseargs h {}}; h", "unmatched open brace in list"},
        // A variable that cannot be set fails the call.
        {"proc h {args} {array set a {}; parseargs h {{-x {} a 0 {} 1 0}}}; h -x",
         "can't set \"a\": variable is array"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;

    // Defaults of earlier descriptors stay set when a later one fails.
    EXPECT_EQ(ok("proc h {args} {catch {parseargs h {{-a {} a 1 dflt {} 0} {bad}}}; set a}; h"),
              "dflt");
}

using Llsort = zt::ScriptTest;

// Options may be shortened and the later of two conflicting ones wins: after "-integer -ascii" the
// list {10 9} is compared as text, where "10" comes before "9". Elements keep their spelling, so
// 0x10 sorts as 16 but is returned as 0x10. A lone word is the list, even when it looks like an
// option.
TEST_F(Llsort, SortsByKey) {
    const Case cases[] = {
        {"llsort {{b 1} {a 2} {c 0}}", "{a 2} {b 1} {c 0}"},
        {"llsort -index 1 -integer {{a 10} {b 9} {c 100}}", "{b 9} {a 10} {c 100}"},
        {"llsort -i 1 {{a z} {b y}}", "{b y} {a z}"},
        {"llsort -in 1 {{a z} {b y}}", "{b y} {a z}"},
        {"llsort -index end {{a 3 x} {b 1 w}}", "{b 1 w} {a 3 x}"},
        {"llsort -int {10 9 0x10 -1}", "-1 9 10 0x10"},
        {"llsort -real {1.5 1e0 -2 .25}", "-2 .25 1e0 1.5"},
        {"llsort -decreasing {b c a}", "c b a"},
        {"llsort -dec -inc {b c a}", "a b c"},
        {"llsort -integer -ascii {10 9}", "10 9"},
        {"llsort {c B a}", "B a c"},
        {"llsort -nocase {c B a}", "a B c"},
        {"llsort -n -d {c B a}", "c B a"},
        {"llsort -ascii", "-ascii"},
        {"llsort {}", ""},
        // Characters compare as unsigned bytes, NUL first.
        {"llsort [list \\xe9 z \\x00 A]", "\\x00 A z \\xe9"},
    };
    for (const auto& c : cases) {
        // The expected text goes through the interpreter's list command, so that \x00 and \xe9
        // become real characters and both sides have the same list quoting.
        EXPECT_EQ(ok(c.script), ok("list " + std::string(c.result))) << c.script;
    }
}

// The command is a prefix to which the two keys are added; the sign of the integer it returns
// decides their order.
TEST_F(Llsort, ComparisonCommand) {
    // For 1 and 3 this returns 2, which is positive, so 3 goes before 1 and the order is
    // descending.
    ok("proc rev {a b} {expr {$b - $a}}");
    // The results are a negative hexadecimal and an octal number on purpose: integers in these
    // spellings must be accepted too.
    ok("proc hex {a b} {if {$a < $b} {return -0x1} elseif {$a > $b} {return 010} else {return 0}}");
    // Needs an argument of its own ahead of the keys: with p = -1, the keys 1 and 3 give -1 * (1 -
    // 3) = 2, so 3 goes first.
    ok("proc twice {p a b} {expr {$p * ($a - $b)}}");
    const Case cases[] = {
        {"llsort -command rev {1 3 2}", "3 2 1"},
        {"llsort -c hex {2 3 1}", "1 2 3"},
        {"llsort -command {twice -1} {1 3 2}", "3 2 1"},
        {"llsort -command rev -index 1 {{a 1} {b 3}}", "{b 3} {a 1}"},
        {"llsort -command rev -decreasing {1 3 2}", "1 2 3"},
    };
    // In the last row -decreasing turns the command's descending order around once more, hence "1
    // 2 3".
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;

    // The keys reach the command as two whole words.
    ok("proc words {a b} {lappend ::seen $a $b; string compare $a $b}");
    // Were the keys pasted into script text, [error pasted] would run and $q would be looked up;
    // either would fail the sort.
    EXPECT_EQ(ok("set seen {}; llsort -index 0 -command words {{{x [error pasted] y}} {{p $q}}}"),
              "{{p $q}} {{x [error pasted] y}}");
    // How often and in which order the sort calls the command is left open, so only the distinct
    // keys it saw are compared.
    EXPECT_EQ(ok("lsort -unique $seen"), "{p $q} {x [error pasted] y}");

    // The whole result must be an integer: a trailing space, an empty string and 08, which is no
    // valid octal number, are all refused. An error raised by the command itself comes through
    // with its own message.
    const Case errors[] = {
        {"proc word {a b} {return abc}; llsort -command word {1 2}",
         "comparison command returned non-numeric result"},
        {"proc word {a b} {return {1 }}; llsort -command word {1 2}",
         "comparison command returned non-numeric result"},
        {"proc word {a b} {return {}}; llsort -command word {1 2}",
         "comparison command returned non-numeric result"},
        {"proc word {a b} {return 08}; llsort -command word {1 2}",
         "comparison command returned non-numeric result"},
        {"proc word {a b} {error inner}; llsort -command word {1 2}", "inner"},
        {"llsort -command \\{ {1 2}", "unmatched open brace in list"},
    };
    for (const auto& c : errors) EXPECT_EQ(err(c.script), c.result) << c.script;
    // The two keys are added here as well, and error takes them as its optional info and code
    // arguments; the message is still "inner".
    err("llsort -command {error inner} {1 2}");
    // errorInfo has to be read right after the failing call, because the next error overwrites it.
    EXPECT_NE(ok("set errorInfo").find("\n    (user-defined comparison command)"), std::string::npos);
}

TEST_F(Llsort, Errors) {
    // The tail that all "bad switch" messages share; the loop below puts the offending word before
    // it.
    const std::string bad =
        ": must be -ascii, -integer, -real, -increasing -decreasing, or -command";
    // The last word is taken as the list, so in "llsort -command {a b}" nothing is left to serve
    // as the command, and -in lacks its number in the same way.
    const Case cases[] = {
        {"llsort", "wrong # args: should be \"llsort ?-ascii? ?-integer? ?-real? ?-increasing? "
                   "?-decreasing? ?-index N? ?-nocase? ?-command string? list\""},
        {"llsort -command {a b}", "\"-command\" must be followed by comparison command"},
        {"llsort -in {a b}", "\"-index\" must be followed by index number"},
        {"llsort -integer {1 x 2}", "expected integer but got \"x\""},
        {"llsort -real {1 x}", "expected floating-point number but got \"x\""},
        {"llsort [list a \\{b]", "unmatched open brace in list"},
        {"llsort -index foo {{a b} {c d}}", "bad index \"foo\": must be integer?[+-]integer? or end?[+-]integer?"},
        {"llsort \\{", "unmatched open brace in list"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;
    // A shortened option must be a true prefix of a full one: "-asciix" runs past its end and
    // "-ncase" departs from -nocase after the n. A word without a dash ahead of the list is
    // refused too.
    for (const char* w : {"-", "x", "-x", "-asciix", "-i2", "-ncase"}) {
        EXPECT_EQ(err(std::string("llsort ") + w + " {a b}"), std::string("bad switch \"") + w + "\"" + bad)
            << w;
    }
    // The integer conversion applies to the key picked by -index, here "x", and errorInfo must say
    // which conversion failed.
    err("llsort -index 1 -integer {{a 1} {b x}}");
    EXPECT_NE(ok("set errorInfo").find("\n    (converting list element from string to integer)"),
              std::string::npos);
    err("llsort -real {a 1}");
    EXPECT_NE(ok("set errorInfo").find("\n    (converting list element from string to real)"),
              std::string::npos);
    // The list is unchanged after a failed sort.
    EXPECT_EQ(ok("set l {3 x 1}; catch {llsort -integer $l}; set l"), "3 x 1");
}

// Evaluates its argument in another interpreter of the process.
int other_eval(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return TCL_ERROR;
    // The other interpreter is handed over as client data when the command is registered.
    Tcl_Interp* other = static_cast<Tcl_Interp*>(data);
    int code = Tcl_EvalObjEx(other, objv[1], TCL_EVAL_GLOBAL);
    // The result is passed on for success and failure alike, so an error message from the other
    // interpreter reaches the calling script.
    Tcl_SetObjResult(interp, Tcl_GetObjResult(other));
    return code;
}

TEST_F(Llsort, OneSortAtATime) {
    // The nested llsort fails before "return 0" is reached, and its error ends the outer sort with
    // the same message.
    ok("proc inner {a b} {llsort {y x}; return 0}");
    EXPECT_EQ(err("llsort -command inner {1 2}"), "can't invoke \"llsort\" recursively");
    // A sort in another interpreter is refused as well.
    zt::Interp other;
    // The null last argument means that deleting the command does not touch the other interpreter,
    // which stays owned by the local object.
    Tcl_CreateObjCommand(in.get(), "other_eval", other_eval, other.get(), nullptr);
    ok("proc across {a b} {other_eval {llsort {y x}}; return 0}");
    // Getting the same message across interpreters shows that the guard belongs to the process,
    // not to one interpreter.
    EXPECT_EQ(err("llsort -command across {1 2}"), "can't invoke \"llsort\" recursively");
    // The guard is cleared after every sort.
    EXPECT_EQ(ok("llsort {b a}"), "a b");
    EXPECT_EQ(other.eval("llsort {d c}"), "c d");
    // A call that fails on its options must leave the guard clear as well.
    EXPECT_EQ(ok("catch {llsort -bad {b a}}; llsort {b a}"), "a b");
}

using Flindex = zt::ScriptTest;

// For an ordinary variable the index is read as a leading number: " 2" is 2, "1x" is 1, and "end"
// has no digits and counts as 0, giving "a". An index outside the list gives an empty string.
TEST_F(Flindex, FetchesElements) {
    ok("set L {a b c}");
    const Case cases[] = {
        {"flindex L 1", "b"}, {"flindex L 5", ""},    {"flindex L -1", ""},
        {"flindex L end", "a"}, {"flindex L { 2}", "c"}, {"flindex L 1x", "b"},
        {"set A(1) {p q}; flindex A(1) 1", "q"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;

    // The words of args are read afresh, by lindex's rules.
    EXPECT_EQ(ok("proc p {args} {list [flindex args 1] [flindex args end] "
                 "[set args {x y z}; flindex args 1]}; p a b"),
              "b b y");

    // An array and a missing variable give the same message. The name args is treated apart: it
    // follows lindex's rules, so "foo" is an error there.
    const Case errors[] = {
        {"flindex L", "wrong # args: should be \"flindex listName index\""},
        {"flindex nosuch 0", "Could not find array:nosuch"},
        {"array set Arr {k v}; flindex Arr 0", "Could not find array:Arr"},
        {"set B \\{; flindex B 0", "Could not split list:B"},
        {"flindex args 0", "can't read \"args\": no such variable"},
        {"proc p {args} {flindex args foo}; p a", "bad index \"foo\": must be integer?[+-]integer? or end?[+-]integer?"},
    };
    for (const auto& c : errors) EXPECT_EQ(err(c.script), c.result) << c.script;
}

TEST_F(Flindex, FollowsChangesOfTheVariables) {
    // The rows share one interpreter and build on each other: the first leaves L as {c d}, so the
    // lappend in the second makes e element 2. In the last row r and s use the name L at the same
    // call level for different variables, so a cached list must not be found by name and level
    // alone.
    const Case cases[] = {
        {"set L {a b}; flindex L 0; set L {c d}; flindex L 0", "c"},
        {"flindex L 0; lappend L e; flindex L 2", "e"},
        {"flindex L 0; unset L; catch {flindex L 0} m; set m", "Could not find array:L"},
        // Three lists in turn: the least recently used is evicted.
        {"set X {x1 x2}; set Y {y1 y2}; set Z {z1 z2}; "
         "list [flindex X 0] [flindex Y 0] [flindex X 1] [flindex Z 1] [flindex Y 1] [flindex X 0]",
         "x1 y1 x2 z2 y2 x1"},
        // Changed under another name or at another level than the caching.
        {"set G {g1 g2}; flindex G 0; proc p {} {global G; set G {h1}}; p; flindex G 0", "h1"},
        {"set G {g1 g2}; flindex G 0; proc p {} {upvar #0 G o; set o {i1}}; p; flindex G 0", "i1"},
        {"set G {g1 g2}; flindex G 0; proc p {} {set ::G {j1}}; p; flindex G 0", "j1"},
        // A local of one call is not seen by the next one.
        {"proc q {v} {set L $v; flindex L 0}; list [q {a b}] [q {c d}]", "a c"},
        {"set M {m1}; proc r {} {upvar #0 M L; flindex L 0}; proc s {} {set L {s1}; flindex L 0};"
         "proc both {} {list [r] [s]}; both",
         "m1 s1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;

    // The traces leave what the changing command gives untouched.
    EXPECT_EQ(ok("proc keep {} {set L {a b}; flindex L 0; return kept}; keep"), "kept");
    EXPECT_EQ(ok("set L {a b}; flindex L 0; set L {c d}"), "c d");
}

TEST_F(Flindex, OutlivesItsCommand) {
    ok("set L {a b}; set K {k}; flindex L 0; flindex K 0; set K {k2}; flindex K 0");
    // P is local and still cached when flindex is deleted, so its trace fires on return from p,
    // after the command has gone.
    ok("proc p {} {set P {x}; flindex P 0; rename flindex {}; return done}");
    EXPECT_EQ(ok("p"), "done");
    // Traces of the deleted command do nothing.
    EXPECT_EQ(ok("set L {c}; unset K; set L"), "c");
    // Interpreter deletion with traced variables left (the fixture's own).
    zt::Interp other;
    // The list is still cached when this interpreter is destroyed at the end of the test, which
    // exercises the cleanup in that order.
    EXPECT_EQ(other.eval("set L {a b}; flindex L 1"), "b");
}

}  // namespace
