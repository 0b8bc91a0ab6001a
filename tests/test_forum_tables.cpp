// The tables a forum class fills: attributes, buttons, toolbars, rights,
// policies, default message, version, debug properties and default groups.
#include <gtest/gtest.h>

#include <string>

#include "forum_script.h"
#include "support.h"

namespace {

// Runs the forum subcommands for a class named C and reads back the Tcl variables they fill, whose
// names are the class name plus a suffix, such as C_class_table or C_rights. SetUp defines the
// class before each test, and the commands that follow name no class, so they depend on the
// current class it leaves behind. Within a test the state carries over from step to step, so the
// order of the calls matters. Successes go through ok, or expect_cases ending in false, and
// expected errors through err, or expect_cases ending in true.
class ForumTables : public zt::ForumScriptTest {
protected:
    void SetUp() override { ok("forum class C {A class}"); }
};

TEST_F(ForumTables, Attributes) {
    ok("forum attribute title {{label Title} {size 40}}");
    ok("forum attribute title {{size 50}}");
    ok("forum attribute {two words} {{k v}}");
    // Defining title twice merges: size goes from 40 to 50, label stays, and the name is listed
    // once. The sort mixes keys and values but makes the result independent of the array's own
    // order.
    expect_cases({
                     {"set C_class_ids", "title {two words}"},
                     {"lsort [array get C_class_table]",
                      "50 Title title,label title,size {two words,k} v"},
                 },
                 false);

    // Names of the builtin class are refused, unless already the class's own.
    ok("set builtin_class_ids {author date}");
    EXPECT_EQ(err("forum attribute author {{label A}}"),
              "You cannot define the attribute author for the C class.  "
              "Attributes in the builtin forum class can not be redefined.");
    // Listing date by hand makes it the class's own, so the definition refused for author is
    // accepted for date.
    ok("lappend C_class_ids date");
    ok("forum attribute date {{label D}}");
    EXPECT_EQ(ok("set C_class_table(date,label)"), "D");
    EXPECT_EQ(ok("info exists C_class_table(author,label)"), "0");

    // Entries before a malformed pair stay set.
    EXPECT_EQ(err("forum attribute x {{a 1} {b}}"), "Invalid forum attribute syntax: x");
    EXPECT_EQ(ok("list $C_class_table(x,a) [info exists C_class_table(x,b)]"), "1 0");
    // A pair of three elements is as malformed as one of a single element, while a broken list
    // gives Tcl's own message. In the last row the class's id list is the broken one, so even an
    // empty definition fails.
    expect_cases({
                     {"forum attribute y {{a 1} {b 2 3}}", "Invalid forum attribute syntax: y"},
                     {"forum attribute z {a {b}c}",
                      "list element in braces followed by \"c\" instead of space"},
                     {"set C_class_ids {a {b}c}; forum attribute w {}",
                      "list element in braces followed by \"c\" instead of space"},
                 },
                 true);
}

TEST_F(ForumTables, Buttons) {
    ok("forum button ok {{label OK}}");
    // Without an existing C_button_ids the button's entries are stored but no list is created.
    // Once the list exists, a button is added to it once, however often it is defined.
    EXPECT_EQ(ok("list [info exists C_button_ids] $C_button_table(ok,label)"), "0 OK");
    ok("set C_button_ids {}");
    ok("forum button ok {{label OK}}; forum button ok {{tip Go}}; forum button no {}");
    EXPECT_EQ(ok("set C_button_ids"), "ok no");
    EXPECT_EQ(err("forum button bad {{label}}"), "Invalid forum button syntax: bad");
}

TEST_F(ForumTables, ToolbarsRightsPolicies) {
    ok("forum toolbar main {a b}");
    ok("set Vek_CurrentBaseClass Base");
    ok("forum right post -desc {Post entries}");
    // Without a text after -desc, or without -desc at all, the right's name becomes its
    // description.
    ok("forum right read -desc");
    ok("forum right edit x y z");
    // The map is stored in reverse, from each mapped name to the right: a, b and c all lead to
    // read. With no names, as for edit, nothing is stored.
    ok("forum map_right read {a b c}");
    ok("forum map_right edit");
    ok("forum default_policy read everyone ignored");
    ok("forum default_message {Welcome here}");
    expect_cases({
                     {"set C_toolbars(main)", "a b"},
                     {"lsort -stride 2 [array get C_rights]",
                      "edit edit post {Post entries} read read"},
                     {"array get C_rights_classmap post", "post Base"},
                     {"lsort -stride 2 [array get C_rightsmap]", "a read b read c read"},
                     {"array get C_default_acl_policy", "read everyone"},
                     {"set C_default_message", "Welcome here"},
                 },
                 false);
    expect_cases({
                     {"forum toolbar {} x", "forum toolbar requires a valid toolbar name"},
                     {"forum right {}", "forum right requires a valid right name"},
                     {"forum map_right {} {a}", "forum map_right requires a valid right name"},
                     {"forum default_policy {} g", "forum default_policy requires a right name"},
                     {"forum default_policy r {}", "forum default_policy requires a group name"},
                     {"unset C_rightsmap; set C_rightsmap scalar; forum map_right r {y}",
                      "can't set \"C_rightsmap(y)\": variable isn't array"},
                 },
                 true);
}

TEST_F(ForumTables, VersionAndDebug) {
    ok("set Vek_CurrentBaseClass Base");
    ok("forum version 1.2 {beta one}");
    expect_cases({
                     {"set C_version_id", "1.2 {beta one}"},
                     {"set Vek_VersionTrace(Base)", "1.2 {beta one}"},
                 },
                 false);
    ok("unset Vek_CurrentBaseClass");
    // The class's version is written before the base class is looked up, so it reads 2 although
    // the command failed.
    EXPECT_EQ(err("forum version 2"), "Current base class not established");
    EXPECT_EQ(ok("set C_version_id"), "2");

    ok("forum debug set trace on extra");
    ok("forum debug off");
    // Neither the extra word nor the off subcommand leaves a trace in the properties.
    EXPECT_EQ(ok("array get Vek_DebugProperties"), "trace on");
    ok("unset Vek_DebugProperties; set Vek_DebugProperties scalar");
    EXPECT_EQ(err("forum debug set trace on"),
              "can't set \"Vek_DebugProperties(trace)\": variable isn't array");
}

TEST_F(ForumTables, DefaultGroups) {
    // The scripts' channel of a record is its first character here.
    ok("proc Vek__deriveChannel {record} {lappend ::asked $record; return A}");
    ok("forum default_group staff -desc Staff -anonymous");
    ok("Vek__define_default_group g -desc");
    ok("Vek__define_default_group h -allowbasicusers {ann bob} -denyhosts 10.* -allowhost x "
       "-denybasicusers eve -desc First -desc Last");
    // A stored record holds the channel, the anonymous flag, allowed users and hosts, denied users
    // and hosts, then the description. Their order does not depend on that of the options, and the
    // last -desc wins. The procedure that derives the channel sees the record with blanks in front
    // instead of the channel.
    expect_cases({
                     {"set C_default_acl_group(staff)", "A 1 {*} {} {} {} {Staff}"},
                     {"set C_default_acl_group(g)", "A 0 {*} {} {} {} {g}"},
                     {"set C_default_acl_group(h)", "A 0 {ann bob} {x} {eve} {10.*} {Last}"},
                     {"lindex $asked 0", "   1 {*} {} {} {} {Staff} "},
                 },
                 false);
    // An empty channel leaves an empty record for the group and raises no error.
    ok("proc Vek__deriveChannel {record} {return {}}");
    ok("Vek__define_default_group e");
    EXPECT_EQ(ok("set C_default_acl_group(e)"), "");
    // The -anonymous flag takes no value, so the x after it is read as the next option and
    // refused.
    expect_cases({
                     {"Vek__define_default_group", "forum default_group requires a group name"},
                     {"Vek__define_default_group g -bogus", "Unknown option -bogus for default_group g"},
                     {"forum default_group g -anonymous x", "Unknown option x for default_group g"},
                     {"unset Vek_CurrentForumClass; Vek__define_default_group g",
                      "Current forum class not established"},
                 },
                 true);
}

}  // namespace
