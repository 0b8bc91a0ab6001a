// The forum command: naming a class, inheriting class files from the two
// class directories, modules, the procedures each subcommand defines, the
// hand-on subcommands and the messages.
#include <gtest/gtest.h>

#include <string>

#include "butler.h"
#include "forum_script.h"
#include "support.h"

namespace {

// D inherits M (only in the extension directory), which inherits B; B's
// file loads a module. Each file records the class state it runs under.
const char kClassB[] = R"(
forum class B {Base class}
forum view show {return "B show $Vek_BaseClass"}
forum view keep {return "B keep $Vek_BaseClass"}
forum view title {return [nlt title dflt]}
forum proc check {x {y 2}} {return "check $x $y $Vek_BaseClass"}
forum proc Shared.util {} {return "util $Vek_BaseClass"}
forum message greet {return "greet $Vek_BaseClass $user(name) $Vek_CurrentForum"}
forum module tools
lappend ::seen "B:$Vek_CurrentForumClass:$Vek_CurrentBaseClass:$Vek__InheritanceDepth"
)";

// M sits between D and B. It inherits B before defining its own views, so when both define keep
// the later definition, M's, replaces B's under the same D_view_keep name. Its record in ::seen
// also comes after B's for that reason.
const char kClassM[] = R"(
forum class M {Middle class}
forum inherit B
forum view keep {return "M keep $Vek_BaseClass"}
forum look frame {return "M frame $Vek_BaseClass"}
lappend ::seen "M:$Vek_CurrentForumClass:$Vek_CurrentBaseClass:$Vek__InheritanceDepth"
)";

// The class actually loaded. Its inherit line runs M and B to their end first, so D's show is the
// last one defined and wins, while edit exists nowhere else in the chain.
const char kClassD[] = R"(
forum class D {Derived class}
forum inherit M
forum view show {return "D show $Vek_BaseClass"}
forum form edit {return "D edit $Vek_BaseClass"}
lappend ::seen "D:$Vek_CurrentForumClass:$Vek_CurrentBaseClass:$Vek__InheritanceDepth"
)";

// A module has no class line of its own: its procedures take the base class of the file that loads
// it, here B. B loads it before writing its own record, so "tools:B" is the first entry in ::seen.
const char kModuleTools[] = R"(
forum task tidy {return "tidy $Vek_BaseClass"}
lappend ::seen "tools:$Vek_CurrentBaseClass"
)";

// A catalog answering lookup as a database object does.
const char kCatalog[] = R"(
proc catalog {sub key var} {
    upvar 1 $var text
    if {$key eq "B//title"} {set text "B title"; return 7}
    return -1
}
set Vek_NLCatalog catalog
)";

// Every test gets its own pair of class directories. In these tests ok() gives the result of a
// script that must succeed and err() the message of one that must fail; the flag of expect_cases
// makes the same choice for a table, true for errors.
class ForumClass : public zt::ForumScriptTest {
protected:
    // Must stay ahead of primary and extension: members are initialised in the order of
    // declaration, and both paths are built from dir.
    zt::TempDir dir;
    std::string primary = dir / "classes";
    std::string extension = dir / "extensions";

    // Only M goes to the extension directory, so inheriting it proves that the second directory is
    // searched, while B, D and the module must be found in the primary one. The catalog is
    // installed last and holds the single key B//title.
    void SetUp() override {
        ok("file mkdir {" + primary + "} {" + extension + "}");
        zt::write_file(primary + "/B.class", kClassB);
        zt::write_file(extension + "/M.class", kClassM);
        zt::write_file(primary + "/D.class", kClassD);
        zt::write_file(primary + "/tools.module", kModuleTools);
        set_bytes("Vek_AppPath1", primary);
        set_bytes("Vek_AppPath2", extension);
        set_bytes("Vek_BaseDirectory", dir.path());
        ok(kCatalog);
    }
};

TEST_F(ForumClass, InheritanceTwoLevelsDeep) {
    // Sourcing D's file directly leaves the depth at 0 for D; each inherit line then raises it by
    // one, M at 1 and B at 2.
    ok("source {" + primary + "/D.class}");
    // Parents run nested under D, each as the base class of its own file.
    EXPECT_EQ(ok("set seen"), "tools:B B:D:B:2 M:D:M:1 D:D:D:0");
    // Views, looks, forms and tasks are named after the class being built, D, whichever file
    // defines them, so no B_ or M_ procedures exist. Each body still carries the base class of its
    // own file: keep answers "M keep M". A forum proc is named after the base class instead,
    // B.check, unless its name already has a dot, as Shared.util does. The title comes from the
    // catalog because the lookup key is base class, two slashes and key: B//title.
    expect_cases({
                     {"D_view_show", "D show D"},
                     {"D_view_keep", "M keep M"},
                     {"D_look_frame", "M frame M"},
                     {"D_form_edit", "D edit D"},
                     {"D_task_tidy", "tidy B"},
                     {"D_view_title", "B title"},
                     {"B.check 1", "check 1 2 B"},
                     {"Shared.util", "util B"},
                     {"info procs {[BM]_*}", ""},
                     {"info procs D.*", ""},
                     {"list $Vek_CurrentForumClass $Vek_CurrentBaseClass $Vek__InheritanceDepth",
                      "D D 0"},
                     {"set D_class_title", "Derived class"},
                     {"info exists B_class_title", "0"},
                     {"info exists M_class_title", "0"},
                 },
                 false);
    // A message procedure sees the user array and the current forum.
    ok("set u(name) ann; set Vek_CurrentForum f1");
    // The arguments are names of global variables, not values: the procedure links u to its local
    // user array. Neither mf nor uf exists, which does no harm since upvar only makes a link.
    EXPECT_EQ(ok("D_message_greet aca u mf uf {}"), "greet B ann f1");
}

// Checks the exact arguments and bodies that the subcommands generate, so a change in the
// generated prologue shows here even when the procedures still give the same results.
TEST_F(ForumClass, DefinedProcedures) {
    ok("forum class C {A class}");
    ok("set Vek_CurrentBaseClass \"odd {base\"");
    ok("forum view v {return $Vek_BaseClass}");
    // Affects only later definitions. C_view_v was given its base class when it was defined and
    // keeps answering with the old name.
    ok("set Vek_CurrentBaseClass Base");
    ok("forum message m {return x}");
    ok("forum proc p {a {b 1}} {return $a}");
    // The hook's one argument is called TXMODE, so the body can read it by that name. Defining the
    // hook also enters its procedure name as a key with an empty value in Vek_tx_inits; on_tx_done
    // does the same in Vek_tx_dones.
    ok("forum on_tx_init start {return $TXMODE}");
    ok("forum on_tx_done stop {return done}");
    // The banner, trailer and crash handler get fixed global names, std_banner, std_trailer and
    // Vek_DeathTrap, with neither a class prefix nor a base class line in the body. A second class
    // defining one would replace the first one's.
    ok("forum banner {return banner}");
    ok("forum trailer {return trailer}");
    EXPECT_EQ(ok("forum crash_handler {return trap}"), "");
    expect_cases({
                     {"C_view_v", "odd {base"},
                     {"info args C_view_v", "args"},
                     {"info body C_view_v", "\nset Vek_BaseClass odd\\ \\{base;return $Vek_BaseClass"},
                     {"info args C_message_m", "aca user_p mf_p uf_p margs"},
                     {"info body C_message_m",
                      "\nglobal Vek_ForumDirectory Vek_CurrentForum;\n"
                      "upvar #0 $user_p user $mf_p mFields $uf_p uFields;\n"
                      "set Vek_BaseClass {Base};return x"},
                     {"info args Base.p", "a b"},
                     {"info body Base.p", "set Vek_BaseClass {Base};return $a"},
                     {"C_tx_init_start read", "read"},
                     {"info args C_tx_init_start", "TXMODE"},
                     {"info body C_tx_done_stop", "\nset Vek_BaseClass {Base};return done"},
                     {"array get Vek_tx_inits", "C_tx_init_start {}"},
                     {"array get Vek_tx_dones", "C_tx_done_stop {}"},
                     {"list [std_banner 1] [std_trailer] [Vek_DeathTrap a b]", "banner trailer trap"},
                     {"info body std_banner", "return banner"},
                     {"info args Vek_DeathTrap", "args"},
                 },
                 false);
    // A later definition replaces the earlier one.
    ok("forum view v {return again}");
    EXPECT_EQ(ok("C_view_v"), "again");
}

// A hook given without a name is numbered instead. Init and done hooks draw from the same counter,
// so the done hook's number follows those of the two init hooks.
TEST_F(ForumClass, UnnamedHooksShareOneSequence) {
    ok("forum class C {A class}");
    ok("forum on_tx_init {return 1}");
    ok("forum on_tx_init {return 2}");
    ok("forum on_tx_done {return 3}");
    // The counter is the process's: earlier tests may have drawn from it.
    std::string inits = ok("lsort -dictionary [array names Vek_tx_inits]");
    std::string dones = ok("array names Vek_tx_dones");
    // Skips the 10 characters of "C_tx_init_"; stol then stops at the space before the second
    // name. The dictionary sort compares the numbers by value, so if the first is 9 the list reads
    // C_tx_init_9 C_tx_init_10 and the done hook is C_tx_done_11. A plain sort would put 10 ahead
    // of 9.
    long first = std::stol(inits.substr(inits.find("C_tx_init_") + 10));
    EXPECT_EQ(inits, "C_tx_init_" + std::to_string(first) + " C_tx_init_" +
                         std::to_string(first + 1));
    EXPECT_EQ(dones, "C_tx_done_" + std::to_string(first + 2));
    EXPECT_EQ(ok("C_tx_done_" + std::to_string(first + 2) + " x"), "3");
}

TEST_F(ForumClass, ClassNaming) {
    // The longest name accepted is 100 bytes; the same name with one more letter is refused.
    std::string name100(100, 'n');
    ok("forum class " + name100 + " {Long name}");
    EXPECT_EQ(ok("set Vek_CurrentForumClass"), name100);
    EXPECT_EQ(err("forum class " + name100 + "x t"),
              "forum class " + name100 + "x: class name too long");

    // At depth 0 a new class drops the old class's tables; above 0 only
    // the base class changes.
    ok("array set C_toolbars {a 1}; set C_button_ids {b}; set C_class_ids {c}; set C_link_ids {}");
    // C_rights is the control: it has the class prefix too but is not one of the tables dropped,
    // so it must survive the renaming below.
    ok("array set C_button_table {x 1}; array set C_class_table {x 1}; set C_rights(r) r");
    ok("forum class C {Title one} ignored words");
    EXPECT_EQ(ok("lsort [info vars C_*]"), "C_class_title C_rights");
    // Raising the depth by hand stands for being inside an inherited file: P becomes the base
    // class, C stays the class being built, and P gets no title variable.
    ok("set Vek__InheritanceDepth 1; forum class P {Parent}");
    EXPECT_EQ(ok("list $Vek_CurrentForumClass $Vek_CurrentBaseClass [info exists P_class_title]"),
              "C P 0");
    ok("set Vek__InheritanceDepth 0");

    // The refused name also clears the current class, so the view command after it fails as if no
    // class had been named.
    EXPECT_EQ(err("forum class builtin {Built in}"), "You cannot redefine the builtin forum class.");
    EXPECT_EQ(ok("set Vek_CurrentForumClass"), "");
    EXPECT_EQ(err("forum view a b"), "Forum class must be named before view command used.");
}

// Shows the order of the checks: the number of words comes first, then whether a class is named,
// then whether the subcommand exists. So "forum bogus x" complains of the missing class here and
// of the unknown command once C is named.
TEST_F(ForumClass, Messages) {
    expect_cases({
                     {"forum", "forum command requires at least 2 arguments"},
                     {"forum class", "forum command requires at least 2 arguments"},
                     {"forum class C", "forum class command wrong # of arguments"},
                     {"forum view a b", "Forum class must be named before view command used."},
                     {"forum bogus x", "Forum class must be named before bogus command used."},
                 },
                 true);
    // Accepted before a class is named, and with any number of words.
    EXPECT_EQ(ok("forum description anything at all"), "");
    ok("forum class C {A class}");
    // Each entry has too few or too many words for its subcommand. A class is named by now, so the
    // count is what fails.
    const char* counts[] = {
        "inherit a b",   "module a b",  "view a",
        "view a b c",    "form a",      "look a b c",    "task a",         "message a",
        "proc a b",      "proc a b c d", "on_tx_init a b c", "on_tx_done a b c", "banner a b",
        "trailer a b",   "crash_handler a b", "on_load a b", "default_message a b",
        "toolbar a",     "attribute a b c", "link a",     "button a",       "default_policy a",
    };
    for (const char* c : counts) {
        // The message names the subcommand alone, so the expected text takes the part before the
        // first space: "view a b c" gives "forum view: wrong # of arguments".
        std::string sub = std::string(c).substr(0, std::string(c).find(' '));
        EXPECT_EQ(err(std::string("forum ") + c), "forum " + sub + ": wrong # of arguments") << c;
    }
    // Subcommand names are case sensitive: View is unknown although view exists.
    expect_cases({
                     {"forum bogus x", "Unrecognized forum command: bogus"},
                     {"forum View x y", "Unrecognized forum command: View"},
                     {"forum load x y", "forum load: not supported"},
                     {"forum debug set a", "forum debug set: wrong # of arguments"},
                 },
                 true);
    expect_cases({{"forum nl_catalog a b", ""}, {"forum link a b", ""}, {"forum debug x", ""}},
                 false);
}

TEST_F(ForumClass, InheritAndModuleFailures) {
    ok("forum class C {A class}");
    expect_cases({
                     {"forum inherit nosuch",
                      "Unable to locate class file nosuch in extension or primary classes directory"},
                     {"forum module nosuch",
                      "Unable to locate module nosuch in extension or primary classes directory"},
                 },
                 true);
    // An empty extension path turns that directory off. M, which exists only there, can no longer
    // be found, and the messages now name the primary directory alone.
    ok("set Vek_AppPath2 {}");
    expect_cases({
                     {"forum inherit M", "Unable to locate class file M in primary classes directory"},
                     {"forum module nosuch",
                      "Unable to locate module file nosuch in primary classes directory"},
                 },
                 true);
    // Each failure after the raise leaves the depth raised.
    EXPECT_EQ(ok("set Vek__InheritanceDepth"), "2");

    // The 2 came from the two failed inherits, nosuch and M; the failed modules did not raise it.
    // Nothing lowers it after a failure, so the test puts it back itself.
    ok("set Vek__InheritanceDepth 0");
    // Makes a directory path of exactly 240 bytes, one slash and 239 letters. With a slash, a
    // ten-letter name and ".class" the file's path has 240 + 1 + 10 + 6 = 257 bytes, which is
    // still looked up; the eleven-letter name makes 258 and is refused for its length.
    std::string dir240(240, 'd');
    set_bytes("Vek_AppPath1", "/" + dir240.substr(1));
    EXPECT_EQ(err("forum inherit abcdefghij"), "Unable to locate class file abcdefghij in primary "
                                               "classes directory");
    EXPECT_EQ(err("forum inherit abcdefghijk"), "Inherited class file name too long.");

    // The variables inherit needs, in the order it asks for them.
    const char* needed[] = {"Vek_CurrentBaseClass", "Vek_BaseDirectory", "Vek_AppPath1",
                            "Vek_AppPath2"};
    // Each variable is put back before the next is removed, so exactly one is missing in each pass
    // and the message must name that one.
    for (const char* v : needed) {
        ok(std::string("set saved $") + v + "; unset " + v);
        EXPECT_EQ(err("forum inherit B"), std::string(v) + " not defined");
        ok(std::string("set ") + v + " $saved");
    }
    ok("unset Vek_AppPath1");
    EXPECT_EQ(err("forum module tools"), "Vek_AppPath1 not defined");
    // With the primary path back, the module could be found there, yet the command still fails:
    // both path variables must exist, even if the extension path is empty.
    set_bytes("Vek_AppPath1", primary);
    ok("unset Vek_AppPath2");
    EXPECT_EQ(err("forum module tools"), "Vek_AppPath2 not defined");
}

// An error inside an inherited file or a module reaches the caller with its own text, and what the
// file did before the error is kept.
TEST_F(ForumClass, ErrorsOfNestedFilesPassThrough) {
    zt::write_file(primary + "/Bad.class", "forum class Bad {Bad}\nerror {broken class}\n");
    ok("forum class C {A class}");
    EXPECT_EQ(err("forum inherit Bad"), "broken class");
    // The state stays as the failed file left it: Bad is still the base class and the depth is
    // still 1. A script that catches such an error cannot go on as if the inherit had not
    // happened.
    EXPECT_EQ(ok("list $Vek_CurrentBaseClass $Vek__InheritanceDepth"), "Bad 1");
    EXPECT_NE(ok("set errorInfo").find("broken class"), std::string::npos);

    zt::write_file(primary + "/bad.module", "set ::partial 1\nerror {broken module}\n");
    EXPECT_EQ(err("forum module bad"), "broken module");
    EXPECT_EQ(ok("set partial"), "1");
}

TEST_F(ForumClass, MissingBaseClassDefinesNothing) {
    // Only the base class is removed; the forum class stays C. The check for a named class
    // therefore passes and each definition gets as far as needing the base class.
    ok("forum class C {A class}; unset Vek_CurrentBaseClass");
    // The name a.b needs no class prefix, but its body would still carry the base class, so it
    // fails like the others.
    const char* defs[] = {"forum view v {}",        "forum message m {}",    "forum proc p {} {}",
                          "forum proc a.b {} {}",    "forum on_tx_init i {}", "forum on_tx_done d {}"};
    for (const char* d : defs) EXPECT_EQ(err(d), "Current base class not established") << d;
    EXPECT_EQ(ok("info procs C_*"), "");
    EXPECT_EQ(ok("info procs a.b"), "");
    EXPECT_EQ(ok("info exists Vek_tx_inits"), "0");

    // A hook whose registration fails is not defined either.
    ok("set Vek_CurrentBaseClass C; set Vek_tx_inits scalar");
    // Vek_tx_inits is a plain variable here, so adding the hook's key fails with Tcl's own
    // message. The hook must be registered before its procedure is created, or a procedure would
    // be left behind that no table lists.
    EXPECT_EQ(err("forum on_tx_init i {}"), "can't set \"Vek_tx_inits(C_tx_init_i)\": variable isn't array");
    EXPECT_EQ(ok("info procs C_tx_init_i"), "");
}

TEST_F(ForumClass, WordsHandedOn) {
    // Replaces the four outside procedures by aliases that put their own name in front of the
    // words and call record. It notes the whole call and returns its call level, which shows which
    // subcommands pass a result back.
    ok(R"(
        proc record {name args} {lappend ::calls [list $name {*}$args]; return [info level]}
        foreach p {Vek_define_mail_object Vek__define_link Vek__define_button Vek__define_form_object} {
            interp alias {} $p {} record $p
        }
        forum class C {A class}
    )");
    // Only mailbox returns its procedure's result, level 1 for a call from global level; the
    // others give an empty string. Mailbox also treats its first word as a list and hands on the
    // elements, dropping the words after it.
    expect_cases({
                     {"forum mailbox {box {two words}} ignored", "1"},
                     {"forum link a b c", ""},
                     {"forum button ok {{label OK}} extra", ""},
                     {"forum textfield title -size 40", ""},
                 },
                 false);
    EXPECT_EQ(ok("join $calls \\n"),
              "Vek_define_mail_object box {two words}\n"
              "Vek__define_link a b c\n"
              "Vek__define_button ok {{label OK}} extra\n"
              "Vek__define_form_object text textfield title -size 40");

    ok("set calls {}");
    // The entries match the expected types below one for one: passwordfield becomes password,
    // submitbutton becomes submit, while labelfield and selectbox keep their names.
    const char* fields[] = {"textbox", "textfield", "passwordfield", "filefield", "checkbox",
                            "hiddenfield", "labelfield", "selectbox", "radiobutton",
                            "submitbutton", "resetbutton"};
    for (const char* f : fields) ok(std::string("forum ") + f + " n");
    // In each recorded call element 0 is the procedure and element 1 the field type.
    EXPECT_EQ(ok("join [lmap c $calls {lindex $c 1}]"),
              "textbox text password file checkbox hidden labelfield selectbox radio submit reset");

    // Outside procedures' errors are the forum command's.
    ok("proc Vek__define_link args {error {no link}}");
    EXPECT_EQ(err("forum link a b c"), "no link");
    // The mailbox word has to be a well-formed list; this one is not, so splitting it gives Tcl's
    // list error.
    EXPECT_EQ(err("forum mailbox {a {b}c}"), "list element in braces followed by \"c\" instead of space");

    // on_load runs at global level and gives its script's outcome.
    ok("proc inside {} {forum on_load {set ::level [info level]; set local 1; return done}}");
    EXPECT_EQ(ok("inside"), "done");
    // The script ran at level 0 although inside called it, so its variable "local" became a global
    // and can be read here.
    EXPECT_EQ(ok("list $level $local"), "0 1");
    EXPECT_EQ(err("forum on_load {error {load failed}}"), "load failed");

    // The colour schemes are real commands.
    EXPECT_EQ(ok("forum set_colorscheme -bgcolor white"), "");
    EXPECT_EQ(err("forum set_colorscheme -scheme nosuch"), "set_colorscheme: Unknown color scheme nosuch");
}

// The butler has the family: a class defined from files on disk, with
// catalog texts from a real catalog database.
TEST(ForumClassButler, ClassFilesAndCatalog) {
    // The extension path is empty, so only the classes directory is searched. The key B//title is
    // in the catalog and replaces dflt; B//gone is not, so nlt falls back to its default. Tcl
    // substitutes the words of the last line from left to right, so $m is read after the catch has
    // set it.
    zt::RunResult r = zt::run_butler(R"(
set Vek_AppPath1 [file join $Vek_BaseDirectory classes]
set Vek_AppPath2 {}
file mkdir $Vek_AppPath1
set f [open [file join $Vek_AppPath1 B.class] w]
puts $f {forum class B {Base}; forum view title {nlt title dflt}; forum proc check {} {nlt gone dflt}}
close $f
bdb_open cat -file [file join $Vek_BaseDirectory catalog.db] -mode rwc
cat put B//title {B title}
set Vek_NLCatalog cat
forum class D {Derived}
forum inherit B
puts [list [D_view_title] [B.check] $Vek_CurrentBaseClass [catch {forum inherit X} m] $m]
)");
    EXPECT_EQ(r.status, 0) << r.err;
    // The base class is D again after a successful inherit, unlike after a failed one.
    EXPECT_EQ(r.out, "{B title} dflt D 1 {Unable to locate class file X in primary classes directory}\n");
}

}  // namespace
