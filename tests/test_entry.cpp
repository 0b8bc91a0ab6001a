// The entry accessors and key walks over a real forum database written by
// the fixture script: entry_info, aval/aval_raw and the entry cache,
// olm_propertyX, Vek__Gather, Vek__PairUp and the sort and page commands.
#include <gtest/gtest.h>

#include "forum.h"
#include "script_test.h"
#include "support.h"

namespace {

// Each test gets a forum f of nine entries. Entry 10 has the document number 1, 11 has 1 1, 12 has
// 1 1 1, 13 has 1 2, 20 has 2 with the child 21, and 40 has 4 and stores fewer values than there
// are attributes. Records lie under B and the docId. The cache of one entry lies in the globals
// f_current_docId and f_current_docEntry.
class Entries : public zt::ScriptTest {
protected:
    zt::TempDir dir;
    // The trace is added last, so the calls that fill the forum are not counted. It counts each
    // use of Vek_DB.f, a test's own writes included, so tests set calls to 0 before they rely on
    // it.
    void SetUp() override {
        ok(zt::forum_fixture());
        ok("make_forum f " + (dir / "f.db"));
        ok("set Vek_CurrentForum f");
        // Counts the calls of the forum's database object.
        ok("set calls 0; proc count_call {args} {incr ::calls}");
        ok("trace add execution Vek_DB.f enter count_call");
    }
    // The database objects go before their directory does.
    void TearDown() override { ok("foreach c [info commands Vek_DB.*] {rename $c {}}"); }
    // Runs the script in a procedure and reports which scratch variables
    // it left there, after its result.
    std::string in_proc(const std::string& script) {
        // A leftover scratch variable adds its name to the result, so each comparison with a plain
        // expected text also tests that none is left. return -code hands on the caught code for
        // in.code(). The script is pasted between braces and must keep them balanced or escaped,
        // and it runs with local variables, so globals need a leading ::, as in $::f_info.
        ok("proc probe {} {set r [catch {" + script +
           "} m]; foreach v {__vek_dbK __vek_dbV __vek_docId __vek_junk} {"
           "if {[info exists $v]} {append m \" left:$v\"}}; return -code $r $m}");
        return in.eval("probe");
    }
    // Each script, run in a procedure, gives its result with the code.
    void check_in_proc(const std::vector<zt::ScriptCase>& cases, int code) {
        for (const auto& c : cases) {
            EXPECT_EQ(in_proc(c.script), c.result) << c.script;
            EXPECT_EQ(in.code(), code) << c.script;
        }
    }
};

TEST_F(Entries, EntryInfoOptions) {
    // The parent comes first and the entry second. 12 is two levels below 10, so it is a
    // descendant but no child, and 12 is not its own descendant. nextid does not need a stored id:
    // 15 gives 20, the next one above it, and the last entry gives an empty answer.
    const std::vector<zt::ScriptCase> cases = {
        {"entry_info isChild 10 11", "1"},
        {"entry_info isChild 10 12", "0"},
        {"entry_info isChild 11 12", "1"},
        {"entry_info isChild 20 11", "0"},
        {"entry_info isDescendant 10 12", "1"},
        {"entry_info isDescendant 10 11", "1"},
        {"entry_info isDescendant 10 20", "0"},
        {"entry_info isDescendant 12 12", "0"},
        {"entry_info exists 11", "1"},
        {"entry_info exists 99", "0"},
        {"entry_info exists 1", "0"},
        {"entry_info nextid 11", "12"},
        {"entry_info nextid 15", "20"},
        {"entry_info nextid 50", ""},
        {"entry_info numberToId {1 2}", "13"},
        {"entry_info numberToId 4", "40"},
        {"entry_info topid", "50"},
        {"entry_info levelzeroids", "10 20 30 40 50"},
    };
    check_in_proc(cases, TCL_OK);
    // The default docId is Vek_CurrentDocId of the calling procedure.
    ok("proc walk {} {set Vek_CurrentDocId 13; list [entry_info isChild 10] "
       "[entry_info exists] [entry_info nextid]}");
    // The three commands leave out the docId and take 13 from the procedure's variable: a child of
    // 10, present, and followed by 20.
    EXPECT_EQ(ok("walk"), "1 1 20");
}

TEST_F(Entries, EntryInfoFailures) {
    // Where a variable is missing, Tcl's own message and the command's text can stand together
    // without a separator, which the adjoining literals reproduce. nextid gives just its own text.
    const std::vector<zt::ScriptCase> cases = {
        {"entry_info", "wrong # of args: entry_info"},
        {"entry_info bogus", "entry_info: unknown option bogus"},
        {"entry_info isChild", "wrong # of args: entry_info isChild docIdParent ?docId?"},
        {"entry_info isDescendant 1 2 3",
         "wrong # of args: entry_info isDescendant docIdParent ?docId?"},
        {"entry_info exists 1 2", "wrong # of args: entry_info exists ?docId?"},
        {"entry_info nextid 1 2", "wrong # of args: entry_info nextid ?docId?"},
        {"entry_info numberToId", "wrong # of args: entry_info numberToId"},
        {"entry_info topid x", "wrong # of args: entry_info topid"},
        {"entry_info levelzeroids x", "wrong # of args: entry_info levelzeroids"},
        {"entry_info numberToId {9 9}", "Unable to translate docNumber 9 9"},
        {"entry_info numberToId x", "bad document number: x"},
        {"entry_info exists", "can't read \"Vek_CurrentDocId\": no such variable" "missing docId"},
        {"entry_info isChild 10", "can't read \"Vek_CurrentDocId\": no such variable" "missing docId"},
        {"entry_info nextid", "missing docId"},
        {"entry_info isChild 10 99", "aval lookup of document ID 99 failed"},
        {"entry_info isChild 41 10", "Attribute docNumber is not stored in docId 41"},
    };
    // Record 41 exists but is empty, so its lookup succeeds and the attribute is what is missing;
    // 99 has no record and fails at the lookup.
    ok("Vek_DB.f put B41 {}");  // a record without values
    check_in_proc(cases, TCL_ERROR);
    ok("Vek_DB.f delete AtopDocId");
    EXPECT_EQ(in_proc("entry_info topid"), "Unable to translate retrieve top document id");
    ok("unset Vek_CurrentForum");
    EXPECT_EQ(err("entry_info topid"), "can't read \"Vek_CurrentForum\": no such variable");
}

TEST_F(Entries, LevelZeroIdsAndFailedReads) {
    // other is destroyed at the end of the test body, before TearDown runs, so Vek_DB.g must be
    // closed by then, as it is below.
    zt::TempDir other;
    ok("bdb_open Vek_DB.g -file " + (other / "g.db") + " -mode rwc");
    ok("set Vek_CurrentForum g; set g_current_docId {}");
    EXPECT_EQ(in_proc("entry_info levelzeroids"), "");
    // A key that starts with D leads from a document number to its id. 1 7 has two words and so
    // lies below level zero, which leaves the answer empty.
    ok("Vek_DB.g put {D 1 7} 7");
    EXPECT_EQ(in_proc("entry_info levelzeroids"), "");
    // A failed read is an error, never an empty answer.
    ok("Vek_DB.g close");
    EXPECT_EQ(in_proc("entry_info levelzeroids"), " object usage error: Vek_DB.g has been closed.");
    EXPECT_EQ(in.code(), TCL_ERROR);
    EXPECT_EQ(in_proc("entry_info nextid 1"), "Forum access problems (entry_info nextid)");
    EXPECT_EQ(in_proc("entry_info exists 1"), " object usage error: Vek_DB.g has been closed.");
}

TEST_F(Entries, AvalAnswers) {
    // aval undoes the pickling of a title and writes the document number with dots, while aval_raw
    // gives the stored text. docLevel is the word count less one: 1 1 1 gives 2. An attribute
    // without a value is reported as an ordinary answer with TCL_OK, unlike in entry_info, where
    // the same text is an error. An empty forum name or docId falls back on the current one.
    const std::vector<zt::ScriptCase> cases = {
        {"aval title 13", "a{b}"},
        {"aval_raw title 13", "a\\{b\\}"},
        {"aval title 50", "x\\}"},
        {"aval_raw title 50", "x\\\\}"},
        {"aval docNumber 12", "1.1.1"},
        {"aval_raw docNumber 12", "1 1 1"},
        {"aval docLevel 12", "2"},
        {"aval docLevel 10", "0"},
        {"aval docId 12", "12"},
        {"aval author 12", "cy"},
        {"aval * 13", "{1 2} a{b} dee"},
        // Fewer values than attribute names: nothing of an earlier entry.
        {"aval author 40", "Attribute author is not stored in docId 40"},
        {"aval title 40", "Attribute title is not stored in docId 40"},
        {"aval_raw nosuch 11", "Attribute nosuch is not stored in docId 11"},
        {"aval -name f title 21", "banana"},
        {"aval -name {} title 21", "banana"},
        {"set Vek_CurrentDocId 40; aval title {}", "Attribute title is not stored in docId 40"},
    };
    check_in_proc(cases, TCL_OK);
    // The cache holds the record's values by attribute name.
    ok("aval title 11");
    EXPECT_EQ(ok("set f_current_docId"), "11");
    EXPECT_EQ(ok("lsort [array names f_current_docEntry]"), "author docNumber title");
    ok("aval title 40");
    EXPECT_EQ(ok("array names f_current_docEntry"), "docNumber");
}

TEST_F(Entries, CacheReadsTheRecordOnce) {
    ok("set calls 0");
    EXPECT_EQ(ok("aval title 11"), "apple");
    EXPECT_EQ(ok("set calls"), "1");
    // More attributes of the same entry come from the cache, raw and derived ones included; the 1
    // is the answer of the last command, the level of number 1 1.
    EXPECT_EQ(ok("aval author 11; aval_raw docNumber 11; aval docLevel 11"), "1");
    EXPECT_EQ(ok("set calls"), "1");
    EXPECT_EQ(ok("aval -bypasscache title 11"), "apple");
    EXPECT_EQ(ok("set calls"), "2");
    // A write through the object leaves the cached copy until a bypass.
    ok("Vek_DB.f put B11 [list {1 1} [pickle {new {title}}] bob]");
    EXPECT_EQ(ok("aval title 11"), "apple");
    EXPECT_EQ(ok("aval -bypasscache title 11"), "new {title}");
    // Reset because the put above went through the traced object and was counted as well. Two
    // reads follow, since the cache holds one entry and 12 pushes out 11.
    ok("set calls 0");
    ok("aval title 12; aval title 11");
    EXPECT_EQ(ok("set calls"), "2");
    // The tree tests read through the cache, which ends holding D.
    ok("entry_info isChild 10 12");
    EXPECT_EQ(ok("set f_current_docId"), "12");
}

TEST_F(Entries, AvalFailures) {
    // In aval -name title the word title is taken for the forum name, which leaves no attribute.
    // The probe procedure has no Vek_CurrentDocId, so aval_raw title fails on that variable.
    const std::vector<zt::ScriptCase> cases = {
        {"aval -foo title", "unknown aval option: -foo"},
        {"aval", "wrong # args: should be aval -options attrName ?docId?"},
        {"aval title 1 2", "wrong # args: should be aval -options attrName ?docId?"},
        {"aval -name", "wrong # args: should be aval -options attrName ?docId?"},
        {"aval -name title", "wrong # args: should be aval -options attrName ?docId?"},
        {"aval -name nosuch title 1", "aval requires the database to be open"},
        {"aval title 99", "aval lookup of document ID 99 failed"},
        {"aval_raw title",
         "can't read \"Vek_CurrentDocId\": no such variable"
         "aval without docId must be inside a foreach_entries"},
    };
    check_in_proc(cases, TCL_ERROR);
    ok("unset Vek_CurrentForum");
    EXPECT_EQ(err("aval title 11"),
              "can't read \"Vek_CurrentForum\": no such variable"
              "aval: must have current forum or -name option");
    ok("set Vek_CurrentForum f");
    // A record or attribute list that is not a list leaves the cache alone.
    ok("aval title 11; Vek_DB.f put B77 \\{");
    EXPECT_EQ(in_proc("aval title 77"), "Could not split dbVal");
    ok("set f_info(classAttributes) \\{; Vek_DB.f put B78 {a b}");
    EXPECT_EQ(in_proc("aval title 78"), "Could not split classAttributes");
    EXPECT_EQ(ok("set f_current_docId"), "11");
}

TEST_F(Entries, PickleRoundTrip) {
    struct Case {
        const char *text, *pickled, *unpickled;
    };
    // The last column is unpickle applied to text itself, not to pickled. pickle puts a backslash
    // before each brace and leaves other backslashes alone: two backslashes and a brace become
    // three and a brace, and unpickle takes away just the one next to the brace.
    const Case cases[] = {
        {"a{b}", "a\\{b\\}", "a{b}"},
        {"plain", "plain", "plain"},
        {"\\x", "\\x", "\\x"},
        {"\\\\{", "\\\\\\{", "\\{"},  // two backslashes and a brace unpickle to one and the brace
        {"}", "\\}", "}"},
        {"", "", ""},
        {"\\", "\\", "\\"},
    };
    for (const auto& c : cases) {
        ok(std::string("set t {") + "" + "}");
        // Set through the C API, so that Tcl does not parse the text; a lone brace or a trailing
        // backslash would upset a script.
        Tcl_SetVar(in.get(), "t", c.text, TCL_GLOBAL_ONLY);
        EXPECT_EQ(ok("pickle $t"), c.pickled) << c.text;
        EXPECT_EQ(ok("unpickle $t"), c.unpickled) << c.text;
        EXPECT_EQ(ok("string equal [unpickle [pickle $t]] $t"), "1") << c.text;
    }
    EXPECT_NE(err("pickle"), "");
    EXPECT_NE(err("unpickle a b"), "");
}

TEST_F(Entries, Properties) {
    EXPECT_EQ(in_proc("olm_propertyX get"), "");
    ok("olm_propertyX put color red; olm_propertyX -name f put size {10 px}");
    EXPECT_EQ(in_proc("olm_propertyX get"), "color size");
    EXPECT_EQ(in_proc("olm_propertyX get size"), "10 px");
    // put without a value deletes the property, so get then gives an empty answer and not an
    // error.
    EXPECT_EQ(in_proc("olm_propertyX put color"), "");
    EXPECT_EQ(in_proc("olm_propertyX get color"), "");
    EXPECT_EQ(in_proc("olm_propertyX get"), "size");
    // Changes are journaled like every default write.
    ok("Vek_DB.f sync");
    std::string journal = zt::read_file(dir / "f.db.journal");
    EXPECT_NE(journal.find("put Ecolor red"), std::string::npos);
    EXPECT_NE(journal.find("delete Ecolor {}"), std::string::npos);

    const std::vector<zt::ScriptCase> cases = {
        {"olm_propertyX -x get", "Unknown olm property option: -x"},
        {"olm_propertyX", "wrong # args: should be olm property -options ..."},
        {"olm_propertyX -name f", "wrong # args: should be olm property -options ..."},
        {"olm_propertyX get a b", "wrong # args: should be olm property get ?propName?"},
        {"olm_propertyX put", "wrong # args: should be olm property put propName ?propVal?"},
        {"olm_propertyX put a b c", "wrong # args: should be olm property put propName ?propVal?"},
        {"olm_propertyX drop a", "bad option: should be olm property get,put"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;
    ok("unset Vek_CurrentForum");
    EXPECT_EQ(err("olm_propertyX get"), "olm property: must have current forum or -name option");

    // A write that the database refuses is reported, not answered as done.
    ok("bdb_open Vek_DB.ro -file " + (dir / "f.db") + " -mode r");
    // Vek_DB.ro is a second object on the same file, opened for reading. put with a value fails as
    // a put and without one as a delete, which shows in the start of the message; the rest of it
    // is left open.
    std::string m = in_proc("olm_propertyX -name ro put color blue");
    EXPECT_EQ(in.code(), TCL_ERROR);
    EXPECT_EQ(m.rfind(" put error: ", 0), 0u) << m;
    m = in_proc("olm_propertyX -name ro put size");
    EXPECT_EQ(in.code(), TCL_ERROR);
    EXPECT_EQ(m.rfind(" delete error: ", 0), 0u) << m;
}

TEST_F(Entries, Gather) {
    // childOf takes the level directly below, 11 and 13 for entry 10, while descendantOf adds 12
    // from the level after that. An entry with nothing below it gives an empty list, not an error.
    const std::vector<zt::ScriptCase> cases = {
        {"Vek__Gather Vek_DB.f docId", "10 11 12 13 20 21 30 40 50"},
        {"Vek__Gather Vek_DB.f docNumber", "10 11 12 13 20 21 30 40 50"},
        {"Vek__Gather Vek_DB.f docNumber {}", "10 11 12 13 20 21 30 40 50"},
        {"Vek__Gather Vek_DB.f docNumber childOf 10", "11 13"},
        {"Vek__Gather Vek_DB.f docNumber descendantOf 10", "11 12 13"},
        {"Vek__Gather Vek_DB.f docNumber childOf 11", "12"},
        {"Vek__Gather Vek_DB.f docNumber childOf 12", ""},
        {"Vek__Gather Vek_DB.f docNumber childOf 30", ""},
        {"Vek__Gather Vek_DB.f docNumber descendantOf 20", "21"},
        {"Vek__Gather Vek_DB.f docNumber descendantOf 50", ""},
    };
    check_in_proc(cases, TCL_OK);
    ok("proc kids {} {set Vek_CurrentDocId 20; Vek__Gather Vek_DB.f x childOf}");
    EXPECT_EQ(ok("kids"), "21");

    EXPECT_EQ(in_proc("Vek__Gather Vek_DB.f"), "wrong number of arguments");
    EXPECT_EQ(in_proc("Vek__Gather Vek_DB.f docNumber childOf 99"),
              "aval lookup of document ID 99 failed");
    ok("Vek_DB.f put B41 {}");
    EXPECT_EQ(in_proc("Vek__Gather Vek_DB.f docNumber childOf 41"),
              "Attribute docNumber is not stored in docId 41");
    // The relation needs the parent's own number, so an unusable one is an error.
    // docNumber_compare reads the word x as 0, but here the number 1 x is refused.
    ok("Vek_DB.f put B60 {{1 x}}");
    EXPECT_EQ(in_proc("Vek__Gather Vek_DB.f docNumber childOf 60"), "bad document number: 1 x");
    EXPECT_EQ(in_proc("Vek__Gather Vek_DB.nosuch docId"), "invalid command name \"Vek_DB.nosuch\"");
}

TEST_F(Entries, PairUpSortAndSlice) {
    // The flag before the last argument tells whether the subset list counts: 0 takes all nine
    // entries, 1 takes the listed ids in their given order.
    ok("set pairs [Vek__PairUp Vek_DB.f $f_info(classAttributes) title 0 {}]");
    EXPECT_EQ(ok("llength $pairs"), "9");
    // Pairs as stored values make them; a backslash before a brace is quoted.
    EXPECT_EQ(ok("lrange $pairs 0 3"),
              "{10 {Zebra 10}} {11 {apple 11}} {12 {Mango 12}} {13 {a\\{b\\} 13}}");
    // Entry 40 has no title, so its sort text is an empty value, a blank and the id; the blank
    // puts it first in the sorted list.
    EXPECT_EQ(ok("lindex $pairs 7"), "40 { 40}");
    EXPECT_EQ(ok("lindex $pairs 8 1"), "x\\\\} 50");
    ok("set sorted [lsort -command Vek__GenericSortX $pairs]");
    // 13 comes before 11 because case is folded to small letters: after the shared a, the
    // backslash (92) is below p (112). Folded to capitals, P (80) would be below the backslash and
    // turn the two round.
    EXPECT_EQ(ok("Vek__Slice $sorted -increasing 0 -1"), "40 13 11 20 21 30 12 50 10");
    EXPECT_EQ(ok("Vek__Slice $sorted -increasing 1 3"), "13 11 20");
    EXPECT_EQ(ok("Vek__Slice $sorted -decreasing 0 2"), "10 50");
    EXPECT_EQ(ok("Vek__Slice $sorted -decreasing 8 5"), "40");
    EXPECT_EQ(ok("Vek__Slice $sorted -increasing 9 1"), "");
    EXPECT_EQ(err("Vek__Slice $sorted -increasing 10 1"), "Start is not valid");

    // A subset in its own order; absent records are skipped.
    EXPECT_EQ(in_proc("Vek__PairUp Vek_DB.f $::f_info(classAttributes) author 1 {21 99 10}"),
              "{21 {fay 21}} {10 {ann 10}}");
    EXPECT_EQ(in_proc("Vek__PairUp Vek_DB.f $::f_info(classAttributes) docNumber 0 {}"),
              ok("Vek__PairUp Vek_DB.f $f_info(classAttributes) docNumber 0 {}"));
    EXPECT_EQ(ok("lsort -command Vek__Sort_DocNumber [list {20 {2}} {12 {1 1 1}} {10 {1}}]"),
              "{10 {1}} {12 {1 1 1}} {20 {2}}");

    const std::vector<zt::ScriptCase> cases = {
        {"Vek__PairUp Vek_DB.f {docNumber title} title 0", "wrong number of arguments"},
        {"Vek__PairUp Vek_DB.f \\{ title 0 {}", "Could not split cAttr argument"},
        {"Vek__PairUp Vek_DB.f {docNumber title} Title 0 {}",
         "foreach_entry -sortedBy Title impossible: no such attr"},
        {"Vek__PairUp Vek_DB.f {} title 0 {}", "foreach_entry -sortedBy title impossible: no such attr"},
        {"Vek__PairUp Vek_DB.f {docNumber title} title 1 \\{", "Could not split subSet"},
    };
    check_in_proc(cases, TCL_ERROR);
    // A record that is not a list fails the walk; the scratch variables go.
    ok("Vek_DB.f put B45 \\{");
    EXPECT_EQ(in_proc("Vek__PairUp Vek_DB.f {docNumber title} title 0 {}"), "Could not split dbVal");
    EXPECT_EQ(in.code(), TCL_ERROR);
    // The subset way reads the record by its id and must fail on it with the same message as the
    // full walk.
    EXPECT_EQ(in_proc("Vek__PairUp Vek_DB.f {docNumber title} title 1 {45}"), "Could not split dbVal");
}

}  // namespace
