// The index binding in process: hq4_open, the object's usage and
// messages, the filter protocol, and what a filter may not do to the
// object whose document it fills.
#include "hq4tcl/daynumber.h"
#include "hq4tcl/hq4tcl.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "qsdklib/qdx.h"
#include "script_test.h"
#include "toolkit/registration.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A filter records its words and the caller's QDX_filterdata, and feeds
// the path back as the document's words; a path "fail" fails it.
const char kFilters[] = R"(
set declared {}
set asked {}
proc text-index {args} {
    if {[lindex $args 0] eq "definetype"} {lappend ::declared $args; return declared}
    lappend ::asked $args
    return [list my filter]
}
proc {my filter} {path obj loc} {
    lappend ::filtered [list $path $obj $loc [uplevel 1 {info exists QDX_filterdata}]]
    if {$path eq "fail"} {error "filter failed"}
    if {[info exists ::during]} {eval $::during}
    set n [$obj addword $path [expr {$loc + 1}]]
    return [expr {$n + 1}]
}
)";

// Gives each test an interpreter with the filter scripts loaded and a directory of its own, which
// scripts see as $dir. The registration in SetUp is expected to fail, but it creates the commands
// all the same, so the other tests can use hq4_open without registering again.
class Binding : public zt::ScriptTest {
protected:
    void SetUp() override {
        ASSERT_EQ(register_index_commands(in.get()), TCL_ERROR);  // no text-index yet
        ok(kFilters);
        set_bytes("dir", dir.path());
    }
    // The engine handle behind an object command.
    hq4::qdx_handle* handle(const char* name) {
        // The command's client data is cast without a check, so the name must be that of an object
        // made by hq4_open. The handle still belongs to the object and is of no use once that is
        // closed or replaced.
        Tcl_CmdInfo info;
        if (!Tcl_GetCommandInfo(in.get(), name, &info)) return nullptr;
        return static_cast<mydbinfo*>(info.objClientData)->handle;
    }
    zt::TempDir dir;
};

TEST_F(Binding, RegistrationDeclaresTheTypeAndFailsQuietlyWithoutIt) {
    zt::Interp fresh;
    Tcl_Interp* i = fresh.get();
    EXPECT_EQ(register_index_commands(i), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(i), "invalid command name \"text-index\"");
    // The failure is quiet in that only the result carries the message; errorInfo is not set.
    EXPECT_EQ(Tcl_GetVar2(i, "errorInfo", nullptr, TCL_GLOBAL_ONLY), nullptr);
    // The command is there although the declaration failed.
    EXPECT_EQ(fresh.eval("info commands hq4_open"), "hq4_open");

    EXPECT_EQ(register_index_commands(in.get()), TCL_OK);
    EXPECT_EQ(ok("set declared"), "{definetype HQ4 hq4_create hq4_open}");
    // The declaration names hq4_create, but no such command exists in the interpreter.
    EXPECT_EQ(ok("info commands hq4_create"), "");
}

TEST_F(Binding, OpenUsageAndFailures) {
    const zt::ScriptCase cases[] = {
        {"hq4_open ix", "Usage: hq4_open <cmndname> <dbpath> <mode>"},
        {"hq4_open ix $dir rw extra", "Usage: hq4_open <cmndname> <dbpath> <mode>"},
        {"hq4_open ix $dir/missing r", "Unable to open index: 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;
    EXPECT_EQ(ok("hq4_open ix $dir rw"), "");
    EXPECT_EQ(err("hq4_open iy $dir rw"), "Unable to open index: 2");  // writable here already
    // Opening under a name already in use replaces the object, so the writable ix gives way to a
    // reader, and closing that removes the command.
    EXPECT_EQ(ok("hq4_open ix $dir r; ix close; info commands ix"), "");
}

TEST_F(Binding, LanguageFromTheBaseProperties) {
    // The language is read from Vek_BaseProps when the index is opened. After that setlanguage
    // changes it for this handle, and without the variable it is empty.
    ok("set Vek_BaseProps(index.language) ja_JP.eucJP; hq4_open ix $dir r");
    EXPECT_STREQ(handle("ix")->language, "ja_JP.eucJP");
    ok("ix setlanguage C");
    EXPECT_STREQ(handle("ix")->language, "C");
    ok("unset Vek_BaseProps; hq4_open iy $dir r");
    EXPECT_STREQ(handle("iy")->language, "");
}

TEST_F(Binding, UsageAndMessagesOfTheSubcommands) {
    // The reader on a second directory is there for the commits that a read-only handle must
    // refuse.
    ok("file mkdir $dir/ro; hq4_open ix $dir rw; hq4_open ro $dir/ro r");
    // The words are echoed with a blank after each, so the grouping of {b c} is lost in the
    // message.
    std::string usage = err("ix frobnicate a {b c}");
    EXPECT_EQ(usage,
              "Unknown command: ix frobnicate a b c \n"
              "Usage:\n"
              " <db> adddocument <path> <doctype> <docid>\n"
              " <db> upddocument <path> <doctype> <docid>\n"
              " <db> deletedocument <id>\n"
              " <db> addword <string of words> [options] <firstloc> -- returns <nlocs>\n"
              " <db> field <name> <loc1> <loc2>\n"
              " <db> setdate <date> -- ((yr-1900)*12 +mo-1)*31 + da -1\n"
              " <db> makestable\n"
              " <db> compact\n"
              " <db> search <query> <options> --returns {<docdata><rel><hitlist>} list\n"
              " <db> update\n");
    // Word counts are part of the match.
    for (const char* call : {"ix", "ix search", "ix update x", "ix counts", "ix counts a b", "ix field f 1",
                             "ix adddocument p t", "ix close now", "ix Update"})
        EXPECT_EQ(err(call).rfind(std::string("Unknown command: ") + call + " \nUsage:", 0), 0u) << call;

    // The rows run in order on the same objects. Options must match in full, so -lit is not taken
    // for -literal, and words or fields are refused while no document is open. The last row leaves
    // the reader r2 open, so a row that commits ix with success cannot come after it.
    const zt::ScriptCase failures[] = {
        {"ix addword {a b} 7 -x", "addword: unrecognized option -x"},
        {"ix addword {a b} 7 -literal -lit", "addword: unrecognized option -lit"},
        {"ix adddocument p t id bogus", "Unrecognized flag: bogus"},
        {"ix setdate 0", "Error from qdx_setdate: 4"},
        {"ix setdate 60000", "Error from qdx_setdate: 4"},
        {"ix setdata [string repeat x 1001]", "Error from qdx_setdocdata: QDX_DOCDATA_ERR"},
        {"ix addword a 1", "Error from qdx_addword: QDX_STARTDOC_ERR"},
        {"ix addword a 1 -literal", "Error from qdx_addword: QDX_STARTDOC_ERR"},
        {"ix field f 1 2", "Error from qdx_addfield: QDX_STARTDOC_ERR"},
        {"ix adddocument p t [string repeat i 127]", "Error from qdx_newdoc: QDX_DOCID_ERR"},
        {"ix adddocument p t a\\0b", "Error from qdx_newdoc: QDX_DOCID_ERR"},
        {"ix deletedocument a\\0b", "Error from qdx_deletedocid: 21"},
        {"ro makestable", "Error in qdx_makestable: QDX_UPDATE_ERR"},
        {"ro update", "Error in qdx_makestable: QDX_UPDATE_ERR"},
        {"ro compact", "Error in qdx_compact: QDX_UPDATE_ERR"},
        // The writable handle would wait for the reader of this process.
        {"hq4_open r2 $dir r; ix makestable", "Error in qdx_makestable: QDX_SYNC_ERR"},
    };
    for (const auto& c : failures) EXPECT_EQ(err(c.script), c.result) << c.script;
    // Deleting an unknown docid is no error; the result is the number of copies removed, here 0.
    const zt::ScriptCase results[] = {
        {"ix deletedocument nothing", "0"},
        {"ix counts {}", ""},
        {"ix setdata {}", ""},
        {"ix setdate 35882", ""},
        {"ix setlanguage ja_JP.eucJP", ""},
    };
    for (const auto& c : results) EXPECT_EQ(ok(c.script), c.result) << c.script;
}

TEST_F(Binding, TheFilterProtocol) {
    ok("hq4_open ix $dir rw");
    // The wrapper adds the document from inside a procedure and then asks in that same scope
    // whether the variable is still there.
    ok("proc index_one {args} {set r [ix adddocument {*}$args]; list $r [info exists QDX_filterdata]}");
    // Called from a procedure: the variable lives in its scope and is gone
    // afterwards; the result is the filter's number.
    EXPECT_EQ(ok("index_one {one two} forum 10"), "3 0");
    // The filter is asked for once, by type name and document type.
    EXPECT_EQ(ok("set asked"), "{getfilter HQ4 forum}");
    // The filter gets the path, the object's name and location 1, and it puts its words from
    // location 2 on. The last 1 shows that the variable was visible one level up while it ran. The
    // path has two words and the filter returns one more, hence the 3 above.
    EXPECT_EQ(ok("set filtered"), "{{one two} ix 1 1}");
    EXPECT_EQ(ok("info exists QDX_filterdata"), "0");

    // A failing filter: its message, then the binding's; the variable stays.
    ok("proc index_fail {} {catch {ix document fail forum 11} m; list $m [set QDX_filterdata]}");
    // The two messages are joined without a separator, and the variable left behind holds the
    // document's path.
    EXPECT_EQ(ok("index_fail"), "{filter failedError from qdx_newdoc: QDX_FILTER_ERR} fail");
    // A failing text-index is the same failure.
    ok("rename text-index {}; proc text-index {args} {error nofilter}");
    EXPECT_EQ(err("ix document p forum 12"), "nofilterError from qdx_newdoc: QDX_FILTER_ERR");

    // Flags.
    ok("proc text-index {args} {return [list my filter]}");
    // The rows build on each other. For docid 20, the third row replaces the first copy, so the
    // deletion finds 1. For docid 21, the plain add and the two dupsOK updates each leave a copy,
    // so it finds 3.
    const zt::ScriptCase flags[] = {
        {"ix adddocument p t 20", "2"},
        {"ix adddocument p t 20", "Error from qdx_newdoc: QDX_DOC_EXISTS"},
        {"ix adddocument p t 20 -", "2"},
        {"ix upddocument p t 21 replace", "Error from qdx_newdoc: QDX_DOC_NOTFOUND"},
        {"ix document p t 21 add", "2"},
        {"ix upddocument p t 21 dupsOK", "2"},
        {"ix upddocument p t 21 dupsOK -", "2"},
        {"ix deletedocument 20", "1"},
        {"ix deletedocument 21", "3"},
    };
    // The rows mix successes and errors, so the result is compared without asking which of the two
    // it was.
    for (const auto& c : flags) {
        std::string r = in.eval(c.script);
        EXPECT_EQ(r, c.result) << c.script;
    }
}

TEST_F(Binding, NamesTooLongForTheFilterCallNoScript) {
    ok("hq4_open ix $dir rw");
    std::string doctype(68, 't');  // with "ix", 70: still called
    EXPECT_EQ(ok("ix adddocument p " + doctype + " 1"), "2");
    // One more letter makes 71 with the object's name, and the document fails as if its filter
    // had.
    EXPECT_EQ(err("ix adddocument p " + doctype + "t 2"), "Error from qdx_newdoc: QDX_FILTER_ERR");
    // Only the first call reached text-index, so the second was refused before a script ran.
    EXPECT_EQ(ok("llength $asked"), "1");
}

TEST_F(Binding, AFilterCannotCloseReplaceOrCommitItsObject) {
    ok("hq4_open ix $dir rw");
    const zt::ScriptCase cases[] = {
        {"ix close", "Unable to close ix: a document is open"},
        {"hq4_open ix $::dir r", "Unable to replace ix: a document is open"},
        {"ix update", "Error in qdx_makestable: QDX_STARTDOC_ERR"},
        {"ix makestable", "Error in qdx_makestable: QDX_STARTDOC_ERR"},
        {"ix compact", "Error in qdx_compact: QDX_STARTDOC_ERR"},
        {"ix adddocument p t nested", "Error from qdx_newdoc: QDX_STARTDOC_ERR"},
    };
    for (const auto& c : cases) {
        // The filter evaluates this text while its document is open. The catch keeps the refusal
        // from failing the filter, and the global names are needed because the text runs in the
        // filter's own scope.
        set_bytes("during", "set ::refused [catch {" + std::string(c.script) + "} ::message]");
        // The same docid serves for each row, since document replaces the copy that the row before
        // left. The 2 shows that the document was completed despite the refusal.
        EXPECT_EQ(ok("ix document p t 1"), "2") << c.script;
        EXPECT_EQ(ok("list $refused $message"), "1 {" + std::string(c.result) + "}") << c.script;
    }
    // Deleting the command meanwhile is allowed: the document is ended on
    // the still open handle, which is closed afterwards.
    set_bytes("during", "rename $obj {}");
    // The command is gone when the filter comes to its addword, and that is the first half of the
    // message.
    EXPECT_EQ(err("ix adddocument p t 2"),
              "invalid command name \"ix\"Error from qdx_newdoc: QDX_FILTER_ERR");
    EXPECT_EQ(ok("info commands ix"), "");
    ok("unset during");
    // A second writable handle on the same directory cannot be opened in one process, so this
    // success shows that the deleted object's handle was closed.
    EXPECT_EQ(ok("hq4_open ix $dir rw; ix adddocument p t 3"), "2");
}

TEST_F(Binding, WordsAndLiterals) {
    ok("hq4_open ix $dir rw");
    // Splitting makes two words of the first text, while the literal goes in whole and counts as
    // one. The other three subcommands return nothing.
    ok("set during {lappend ::n [$obj addword {Hello, World} 2] [$obj addword {a b} 7 -literal -literal]"
       " [$obj field title 2 4] [$obj setdate 35882] [$obj setdata {some data}]}");
    ok("ix adddocument p t 1");
    EXPECT_EQ(ok("set n"), "2 1 {} {} {}");
    hq4::qdx_handle* h = handle("ix");
    EXPECT_EQ(h->doc_data_length, 0u);  // cleared by the end of the document
    const hq4::doclist_doc* d = h->pending->head;
    // The record is three digits for the docid's length with its closing NUL, the docid, the NUL
    // and the data: 002, 1, NUL and nine bytes make 14. The length is given because a plain string
    // would end at the NUL.
    EXPECT_EQ(std::string(d->record, d->length), std::string("0021\0some data", 14));
    // Day number 35882 is (96*12 + 5)*31 + 15, the 16th of June 1996; date_make counts months from
    // 0, so June is 5.
    EXPECT_EQ(d->days, hq4::date_day(hq4::date_make(1996, 5, 16)));
}

TEST_F(Binding, SearchOptionsAndTheirMessages) {
    ok("hq4_open ix $dir rw");
    const zt::ScriptCase failures[] = {
        {"ix search q -bogus", "search: unrecognized option -bogus"},
        {"ix search q -limit 5 -Limit 5", "search: unrecognized option -Limit"},
        {"ix search q -before 5 -after 9", "before-date is less than after-date"},
        {"ix search q -limit 0", "Error from qdx_search: QDX_DOC_LIMIT_ERR"},
        {"ix search q -limit -3", "Error from qdx_search: QDX_DOC_LIMIT_ERR"},
        {"ix search q -boolean {a AND}", "Error from qdx_search: QDX_PARSE_ERR: Syntax error(bad query)"},
        // [ - 15/jan/1998]& (...): 16 bytes of dates, 4 of joints.
        {"ix search q -before 36470 -boolean [string repeat x 981]", "date + boolean too big for buffer"},
        // Both dates before 1970: a range without dates does not parse.
        {"ix search q -before 0 -after 100", "Error from qdx_search: QDX_PARSE_ERR: Syntax error(bad query)"},
    };
    for (const auto& c : failures) EXPECT_EQ(err(c.script), c.result) << c.script;
    // The index is empty, so these rows show only that the options are accepted, some of them
    // without their value. With 980 bytes the combined query comes to 1000 and still fits; with
    // 981 it does not.
    const zt::ScriptCase results[] = {
        {"ix search q", ""},
        // Only words reach the query language from the search text.
        {"ix search {(q & [1/x/1990] {and} title:(a|b)}", ""},
        {"ix search q -limit", ""},
        {"ix search q -minrel 0.5 -multibyte -norel -limit 3 -boolean", ""},
        {"ix search q -before 36470 -boolean [string repeat x 980]", ""},
        {"ix search q -after 36470", ""},
    };
    for (const auto& c : results) EXPECT_EQ(ok(c.script), c.result) << c.script;
}

TEST_F(Binding, SearchResultsAreListsWhateverTheirDocidsAndData) {
    ok("hq4_open ix $dir rw");
    // The data is an opening brace and an x, which would break a result list put together without
    // quoting. The backslash keeps the braces of the surrounding script balanced.
    ok("set during {$obj setdata \"\\{x\"}");
    ok("ix adddocument {alpha beta} t {odd id}");
    ok("unset during");
    // None of these documents has the words alpha or beta, so they are what the search for -beta
    // finds below. They set no data, so that element of their hits is empty.
    for (int i = 0; i < 5; ++i) ok("ix adddocument {some other words here} t f" + std::to_string(i));
    ok("ix update");
    // No document sets a date, so each one carries the day on which it was added.
    const std::string today = document_date_text(uint32_t(time(nullptr) / 86400));
    // A result is a pair of hit and relevance, and the hit is a list of docid, data and date. With
    // -norel only the hit remains in each result.
    EXPECT_EQ(ok("set r [lindex [ix search alpha] 0]; llength $r"), "2");
    EXPECT_EQ(ok("lindex $r 1"), "1.000000");
    EXPECT_EQ(ok("set hit [lindex $r 0]; llength $hit"), "3");
    EXPECT_EQ(ok("lindex $hit 0"), "odd id");
    EXPECT_EQ(ok("lindex $hit 1"), "{x");
    EXPECT_EQ(ok("lindex $hit 2"), today);
    EXPECT_EQ(ok("set r [ix search {beta alpha} -norel]; list [llength $r] [llength [lindex $r 0]]"), "1 1");
    EXPECT_EQ(ok("lindex $r 0 0 1"), "{x");
    EXPECT_EQ(ok("ix search {-beta} -norel -limit 2"), "{{f0 {} " + today + "}} {{f1 {} " + today + "}}");
}

TEST_F(Binding, ADamagedRecordEndsTheResultList) {
    ok("hq4_open ix $dir rw");
    // The documents are made with the engine's own calls, because the binding builds its records
    // itself and would not produce a damaged one.
    hq4::qdx_handle* h = handle("ix");
    // A good record with the word early, a damaged one with it later.
    for (const std::string& record : {std::string("002y\0fine", 9), std::string("999y", 4)}) {
        uint32_t first = 0, n = 0;
        ASSERT_EQ(hq4::qdx_startdoc(h, "y", &first), hq4::QDX_OK);
        std::string words = record[0] == '0' ? "dmg" : "a b c d e f g h i j dmg";
        ASSERT_EQ(hq4::qdx_addword(h, words.c_str(), first + 1, &n), hq4::QDX_OK);
        // This ends the document with the chosen bytes as its record. 002 matches y and its NUL,
        // while 999 claims far more than the four bytes there are. Day 0 is what shows as
        // 1/jan/1970 in the result.
        hq4::doclist_enddoc(h->pending, 0, record.data(), uint32_t(record.size()));
        // The document was ended behind the handle's back, so the handle must be told that none is
        // open before the next one can start.
        h->doc_first = hq4::QDX_NO_DOC;
    }
    for (int i = 0; i < 5; ++i) ok("ix adddocument {some other words here} t f" + std::to_string(i));
    ok("ix update");
    // The command fails, yet its result keeps the hit read before the damage. The 1 in the message
    // is the position of the bad hit, counted from 0.
    EXPECT_EQ(err("ix search dmg"), "{{y {fine} 1/jan/1970} 1.000000} {Error from qdx_getsearchresults(1): 10}");
    // The result set was released: the index commits again.
    EXPECT_EQ(ok("ix update"), "");
}

TEST(DayNumbers, SplitAndTexts) {
    struct Case {
        int32_t number;
        calendar_date date;
        const char* text;
    } cases[] = {
        {35882, {1996, 6, 16}, "16/jun/1996"},
        {0, {1900, 1, 1}, ""},
        {100, {1900, 4, 8}, ""},
        {daynumber_make(1998, 2, 5), {1998, 2, 5}, "5/feb/1998"},
        {daynumber_make(1970, 1, 1), {1970, 1, 1}, "1/jan/1970"},
        {daynumber_make(1969, 12, 31), {1969, 12, 31}, ""},
        {daynumber_make(2036, 12, 31), {2036, 12, 31}, "31/dec/2036"},
    };
    // A day number gives each month 31 places, so 100 is 3*31 + 7, the 8th of April 1900. Months
    // count from 1 in the split date, and days before 1970 have no text.
    for (const Case& c : cases) {
        calendar_date d = daynumber_split(c.number);
        EXPECT_EQ(d.year, c.date.year) << c.number;
        EXPECT_EQ(d.month, c.date.month) << c.number;
        EXPECT_EQ(d.day, c.date.day) << c.number;
        EXPECT_EQ(daynumber_text(c.number), c.text) << c.number;
    }
    // This text is made from plain days since the start of 1970, not from the 31-place day numbers
    // above. Day 49710 is the last one that an unsigned 32-bit count of seconds reaches.
    EXPECT_EQ(document_date_text(10227), "1/jan/1998");
    EXPECT_EQ(document_date_text(0), "1/jan/1970");
    EXPECT_EQ(document_date_text(49710), "7/feb/2106");
}

TEST(ListElements, BracedWhereBracesHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "{abc}"},   {"a b", "{a b}"},      {"", "{}"},
        {"a{b}c", "{a{b}c}"}, {"a{b", "a\\{b"},    {"a}b{", "a\\}b\\{"},
        {"a\\b", "{a\\b}"},  {"x y\\", "x\\ y\\\\"},
    };
    zt::Interp in;
    // Braces are used where the text can stand inside them unchanged. Braces that do not pair up
    // in order, or a backslash at the end, call for escapes instead.
    for (auto& [text, quoted] : cases) {
        // The 5 after the word shows that the word ends where it should and does not swallow what
        // follows.
        EXPECT_EQ(brace_word(text), quoted) << text;
        // Whatever the form, it reads back as the text.
        Tcl_Obj* list = Tcl_NewStringObj((brace_word(text) + " 5").c_str(), -1);
        Tcl_IncrRefCount(list);
        Tcl_Obj* first = nullptr;
        // The element belongs to the list, so it is compared before the list is released.
        ASSERT_EQ(Tcl_ListObjIndex(in.get(), list, 0, &first), TCL_OK);
        EXPECT_STREQ(Tcl_GetString(first), text);
        Tcl_DecrRefCount(list);
    }
}

}  // namespace
