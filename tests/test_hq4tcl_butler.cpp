// The index binding through the butler program: forum entries added,
// replaced, deleted, committed and compacted by scripts with a small
// filter, the index reopened by other processes, and the records checked
// in process afterwards.
#include "butler.h"
#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "qsdklib/qdx.h"
#include "support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// The application's text-index for these tests: the type declaration is
// recorded, and every document type has the same filter. A document's
// path is a list: title, body, day number, data, and an optional script
// that the filter runs with obj and loc set.
const char kTextIndex[] = R"(
set ::declared {}
proc text-index {op args} {
    if {$op eq "definetype"} {lappend ::declared $args; return declared}
    return entry_filter
}
proc entry_filter {path obj loc} {
    lassign $path title body day data extra
    if {$extra ne ""} {eval $extra}
    set n [$obj addword $title [incr loc]]
    $obj field title $loc [expr {$loc + $n}]
    incr loc $n
    set m [$obj addword $body $loc]
    if {$day ne ""} {$obj setdate $day}
    if {$data ne ""} {$obj setdata $data}
    return [expr {$n + $m}]
}
# The copies of a docid in the index: the count of its docid word.
proc copies {ix id} {
    foreach e [$ix counts " I$id"] {if {[lindex $e 0] eq " I$id"} {return [lindex $e 1]}}
    return 0
}
# The words of the index that word splitting made, with their counts.
proc words {ix {prefix {}}} {
    set out {}
    foreach e [$ix counts $prefix] {if {[string index [lindex $e 0] 0] ne " "} {lappend out $e}}
    return $out
}
)";

// Stores the test's text-index under its file name in the standard set, in place of a member of
// that name if there is one.
zt::Members index_members() {
    zt::Members m = zt::standard_members();
    m["text-index.tcl"] = kTextIndex;
    return m;
}

// Each test has a home directory of its own, and each run in it is a new process. The index stays
// on disk between runs, so one run sees of another only what was committed.
class IndexButler : public ::testing::Test {
protected:
    IndexButler() : home(index_members()) {}
    // Runs a script with $index set to the index directory; it must succeed.
    std::string run(const std::string& script) {
        // The path goes into the script unquoted, so it must be a single Tcl word. A bad exit
        // status is reported with both outputs, but the test goes on with what was printed.
        zt::RunResult r = home.run("set index " + index() + "\n" + script);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }
    std::string index() const { return home.base_dir() + "/index"; }
    zt::ButlerHome home;
};

const char kForum[] = R"(
file mkdir $index
hq4_open ix $index rw
for {set i 1} {$i <= 300} {incr i} {
    set day [expr {(98 * 12) * 31 + $i % 28}]
    ix adddocument [list "Entry $i" "common group[expr {$i % 10}] word$i" $day author$i] forum $i
}
ix update
# Replaced without date or data, then deleted.
for {set i 1} {$i <= 50} {incr i} {
    ix document [list "Entry $i" "replaced group[expr {$i % 10}]"] forum $i
}
set deleted 0
for {set i 251} {$i <= 280} {incr i} {incr deleted [ix deletedocument $i]}
puts "deleted $deleted"
ix update
ix close
)";

const char kCounts[] = R"(
hq4_open ix $index r
puts [ix counts common]
puts [ix counts replaced]
puts [ix counts Entry]
puts [ix counts group]
puts [ix counts word25]
puts [llength [ix counts " I"]]
)";

TEST_F(IndexButler, ForumEntriesAddedReplacedDeletedAndCompacted) {
    // The first process adds 300 entries, commits, replaces 1 to 50, deletes 251 to 280 and
    // commits again. The checks below rely on these ranges.
    EXPECT_EQ(run(kForum), "deleted 30\n");
    // Another process reads what the first one committed; the deleted and
    // replaced copies have been squeezed out by the compaction.
    const std::string counts =
        "{{common} 220}\n"
        "{{replaced} 50}\n"
        "{{Entry} 270}\n"
        "{{group0} 27} {{group1} 27} {{group2} 27} {{group3} 27} {{group4} 27} "
        "{{group5} 27} {{group6} 27} {{group7} 27} {{group8} 27} {{group9} 27}\n"
        "{{word250} 1}\n"
        "270\n";
    // Of 300 entries 30 are deleted, which leaves 270, or 27 for each last digit. The word common
    // is also gone from the 50 replaced ones, hence 220. The counts go by prefix: word25 itself
    // went with entry 25 and 251 to 259 were deleted, so only word250 is left.
    EXPECT_EQ(run(kCounts), counts);

    // The records: docid and data, and the date, found from the docid.
    qdx_handle* h = nullptr;
    // The test process opens the index itself, with the engine's calls, to read what the scripts
    // cannot show: the raw records.
    ASSERT_EQ(qdx_open(index().c_str(), "r", &h), QDX_OK);
    uint32_t today = uint32_t(time(nullptr) / 86400);
    for (int i = 1; i <= 300; ++i) {
        std::string id = std::to_string(i);
        uint32_t first = 0, last = 0;
        int code = qdx_finddoc(h, id.c_str(), &first, &last);
        if (i > 250 && i <= 280) {
            EXPECT_EQ(code, QDX_DOC_NOTFOUND) << id;
            continue;
        }
        ASSERT_EQ(code, QDX_OK) << id;
        EXPECT_LT(first, last);
        char record[64];
        // The starting value is not an answer: the call has to overwrite it with the distance from
        // the document's last location back to its first.
        uint32_t offset = 9;
        unsigned date = 0;
        // The record is looked up at the document's last location, as found from the docid.
        int length = index_get_docrecord(h->index, last, &offset, &date, nullptr, nullptr, record, sizeof record);
        ASSERT_GT(length, 0) << id;
        EXPECT_EQ(offset, last - first);
        char head[8];
        // The three digits count the docid and its closing NUL, so entry 57 begins with 003 and
        // its whole record is 00357, a NUL and author57.
        std::snprintf(head, sizeof head, "%03d", int(id.size() + 1));
        // Replaced entries set no data: none carries over from the entry before.
        std::string data = i <= 50 ? "" : "author" + id;
        EXPECT_EQ(std::string(record, size_t(length)), head + id + std::string(1, '\0') + data);
        // A replaced entry set no date and got the day of the run. The unsigned difference plus
        // one lies between 0 and 2 just for yesterday, today and tomorrow, because yesterday wraps
        // round to 0. The others kept the script's day, which counts from 0: entry 100 has 100 %
        // 28 = 16, the 17th of January.
        if (i <= 50)
            EXPECT_LE(date - today + 1, 2u) << id;  // today's, give or take midnight
        else
            EXPECT_EQ(date, date_day(date_make(1998, 0, i % 28 + 1))) << id;
    }
    qdx_close(h);
}

const char kSearches[] = R"(
hq4_open ix $index r
puts [ix search word100]
puts [ix search word100 -norel]
puts [llength [ix search common -limit 3]]
puts [llength [ix search common -boolean group5 -limit 1000]]
# The entries of 5 and 6 January 1998: i % 28 is 4 or 5.
set after [expr {(98 * 12) * 31 + 4}]
set days {}
foreach hit [ix search common -after $after -before [expr {$after + 1}] -limit 1000] {
    lappend days [lindex $hit 0 2]
}
puts [list [lsort -unique $days] [llength $days]]
# Equal scores: the first found stays when only one may, else the later
# document comes first.
set q {+title:Entry +group7 "common group7"}
puts [list [lindex [ix search $q -limit 1] 0 0 0] [lindex [ix search $q] 0 0 0]]
puts [catch {ix search q -boolean {a AND}} m]
puts $m
ix search word100 -debug
)";

TEST_F(IndexButler, SearchesWithOptionsLimitsAndMessages) {
    // The searches need the index as the first test leaves it, with entries 51 to 250 and 281 to
    // 300 still holding common.
    run(kForum);
    std::string out = run(kSearches);
    // The summary line of -debug goes to the process's own output.
    const std::string debug = "query: word100; boolquery: ; hits: 1; ndocs: 1; nrankterms: 1 \n";
    // The position of the line among the script's output is not fixed, so it is cut out wherever
    // it stands before the rest is compared.
    size_t at = out.find(debug);
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, debug.size());
    // With group5 there are the 25 entries from 55 to 295 less 255, 265 and 275, so 22. For the
    // two January days i % 28 must be 4 or 5, which gives 60, 61, 88, 89 and so on up to 285,
    // without the deleted 256 and 257: 16 hits. For group7 the first entry is 57 and the last 297.
    EXPECT_EQ(out,
              "{{100 {author100} 17/jan/1998} 1.000000}\n"
              "{{100 {author100} 17/jan/1998}}\n"
              "3\n"
              "22\n"
              "{5/jan/1998 6/jan/1998} 16\n"
              "57 297\n"
              "1\n"
              "Error from qdx_search: QDX_PARSE_ERR: Syntax error(bad query)\n");
}

// The list of declarations grows by one with each that reaches text-index, so printing it before
// and after shows how many there were. The new interpreter has no text-index of its own; the
// initialisation still gives it hq4_open, and the script runs on.
TEST_F(IndexButler, TheTypeIsDeclaredOnceThePackagesAreLoaded) {
    // Before the packages the declaration fails quietly; after them it
    // reaches text-index; Vek_TK_Commands_Init declares once more.
    EXPECT_EQ(run("puts $declared\nputs [Vek_TK_Commands_Init]\nputs $declared\n"
                  "interp create s\nVek_TK_Commands_Init s\nputs [s eval {info commands hq4_open}]\n"),
              "{HQ4 hq4_create hq4_open}\n"
              "declared\n"
              "{HQ4 hq4_create hq4_open} {HQ4 hq4_create hq4_open}\n"
              "hq4_open\n");
    // A missing script file reports its own error, not the quiet failure.
    zt::RunOptions opts;
    opts.cwd = home.exe_dir();
    // This starts the program directly, because the fixture's run passes a script's text and
    // expects success, while here a file name is given and status 1 is wanted.
    zt::RunResult r = zt::run({home.program(), "missing.tcl"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR detected by butler: couldn't read file \"missing.tcl\": no such file or directory\n");
}

const char kMatrixSetUp[] = R"(
file mkdir $index
hq4_open ix $index rw
foreach id {d1 d2 d3 d4 d5 d6} {ix adddocument [list t "old$id"] forum $id}
ix update
)";

// The script compares each row itself and prints a line only where something differs, so the
// expected output is just its closing list and a failure names the row.
TEST_F(IndexButler, DocumentFlagsOnDocumentsOnDiskAndPending) {
    // Each row: a command on a docid that is on disk (d...) or absent
    // (n...), its result, and the docid's copies after the next update.
    const char* script = R"(
set rows {
    {adddocument d1 {} "Error from qdx_newdoc: QDX_DOC_EXISTS" 1}
    {adddocument n1 {} 2 1}
    {upddocument d2 {} 2 1}
    {upddocument n2 replace "Error from qdx_newdoc: QDX_DOC_NOTFOUND" 0}
    {document d3 replace 2 1}
    {document d4 dupsOK 2 2}
    {adddocument d5 - 2 1}
    {document n3 {add dupsOK} 2 1}
}
foreach row $rows {
    lassign $row sub id flags want
    catch {ix $sub [list t new$id] forum $id {*}$flags} got
    if {$got ne $want} {puts "$sub $id $flags: $got"}
}
# Replaced twice more before the commit, on disk and pending: one copy.
foreach k {1 2} {ix document [list t again$k] forum d6; ix document [list t again$k] forum n4}
ix update
foreach row $rows {
    lassign $row sub id flags want copies
    if {[copies ix $id] != $copies} {puts "$id: [copies ix $id] copies"}
}
puts [list [copies ix d6] [copies ix n4] [words ix again] [words ix oldd6] [words ix newd3] [words ix oldd3]]
)";
    // The d documents are added and committed by a process of their own, so that the second one
    // finds them on disk and not among its pending documents.
    run(kMatrixSetUp);
    // Documents d6 and n4 were each written twice before the commit and keep one copy, so again2
    // counts 2 and again1 is gone. In the same way newd3 has taken the place of oldd3. With
    // dupsOK, d4 keeps its old copy beside the new one, which is the 2 in its row.
    EXPECT_EQ(run(std::string("hq4_open ix $index rw\n") + script), "1 1 {{{again2} 2}} {} {{{newd3} 1}} {}\n");
}

// The filters misbehave in four ways: one fails midway, one adds literals that look like the
// engine's own words, and that one also asks for locations far out of range. The last adds a word
// that is awkward to quote.
TEST_F(IndexButler, AFailedFilterLosesNothingAndForgesNothing) {
    run(kMatrixSetUp);
    const char* script = R"(
hq4_open ix $index rw
# The filter fails after adding a word: the copy on disk stays, the
# partial one goes.
puts [catch {ix document [list t partial {} {} {error broken}] forum d1} m]
puts $m
# Literals cannot pose as the engine's words, nor locations run away.
set forge {
    $obj addword " - DELETED - " $loc -literal
    $obj addword " - ENDDOC - " [expr {$loc + 1}] -literal
    lappend ::far [catch {$obj addword far [expr {$loc + 100000000}]} e] $e
    lappend ::far [catch {$obj field f $loc 4000000000} e] $e
}
ix document [list t forged {} {} $forge] forum d2
puts $far
# Braces and backslashes in words come back as list elements.
proc add_odd {obj loc} {$obj addword "a\{b x\\y" $loc -literal}
ix document [list t plain {} {} {add_odd $obj $loc}] forum d3
ix update
puts [list [copies ix d1] [words ix oldd1] [words ix partial] [copies ix d2] [words ix forged]]
set e [lindex [ix counts a] 0]
puts [list [llength $e] [string equal [lindex $e 0] "a\{b x\\y"] [lindex $e 1]]
# The index's top stayed near its documents.
set f [open [file join $index dataset]]
regexp {maxloc:param:([0-9]+)} [read $f] -> maxloc
close $f
puts [expr {$maxloc < 1000}]
)";
    // The failed replacement leaves d1 with its old word and no trace of partial. The literals
    // have not deleted or split d2, which is still one document with its word. The two far
    // locations were refused with an overflow error, so the highest location in the index stays
    // below 1000.
    EXPECT_EQ(run(script),
              "1\n"
              "brokenError from qdx_newdoc: QDX_FILTER_ERR\n"
              "1 {Error from qdx_addword: QDX_OVRFLOW_ERR} 1 {Error from qdx_addfield: QDX_OVRFLOW_ERR}\n"
              "1 {{{oldd1} 1}} {} 1 {{{forged} 1}}\n"
              "2 1 1\n"
              "1\n");
}

TEST_F(IndexButler, AnUpdateThatWouldWaitForItselfFails) {
    run(kMatrixSetUp);
    // The reader belongs to the process that updates, so waiting for it would never end, and the
    // update fails at once. The pending document is not lost: once the reader is closed, the same
    // update commits it and one copy is found.
    EXPECT_EQ(run("hq4_open ix $index rw\nhq4_open reader $index r\n"
                  "ix adddocument [list t extra] forum e1\n"
                  "puts [catch {ix update} m]; puts $m\n"
                  "reader close\nix update\nputs [copies ix e1]\n"),
              "1\nError in qdx_makestable: QDX_SYNC_ERR\n1\n");
}

TEST_F(IndexButler, UncommittedDocumentsAreLostAtClose) {
    // Here makestable commits the first document, and the second is still pending when the object
    // is closed.
    run("file mkdir $index\nhq4_open ix $index rw\n"
        "ix adddocument [list t kept] forum k\nix makestable\n"
        "ix adddocument [list t lost] forum l\nix close\n");
    // Both documents have the title t, so its count of 1 shows that no word of the second one got
    // into the index.
    EXPECT_EQ(run("hq4_open ix $index r\nputs [list [copies ix k] [copies ix l] [words ix]]\n"),
              "1 0 {{{kept} 1} {{t} 1}}\n");
}

TEST_F(IndexButler, Latin1AndEucJpWordsThroughTheBinding) {
    // The hex escapes stand at the end of their string pieces where a letter such as e or b
    // follows, since the compiler would read that letter as part of the escape. The language is
    // set between the two openings because it is read when an index is opened.
    const std::string script =
        "file mkdir $index/latin $index/euc\n"
        "hq4_open ix $index/latin rw\n"
        "ix adddocument [list {} \"\xC9t\xE9 na\xEFve, stra\xDF" "e a\xD7" "b\"] forum 1\n"
        "ix update\nputs [words ix]\nix close\n"
        "set Vek_BaseProps(index.language) ja_JP.eucJP\n"
        "hq4_open ix $index/euc rw\n"
        "ix adddocument [list {} \"ABC\xA4\xA2\xA4\xA4\xB0\xA1 x\"] forum 1\n"
        "ix update\nputs [words ix]\n";
    // A word with capitals is indexed both as written and in lower case, one without them just
    // once. In Latin-1 the byte D7 is no letter and separates a from b. In EUC the byte pairs
    // beginning with A4 form one word and B0 A1 another, although nothing stands between them.
    EXPECT_EQ(run(script),
              "{{a} 1} {{b} 1} {{na\xEFve} 1} {{stra\xDF" "e} 1} {{\xC9t\xE9} 1} {{\xE9t\xE9} 1}\n"
              "{{ABC} 1} {{abc} 1} {{x} 1} {{\xA4\xA2\xA4\xA4} 1} {{\xB0\xA1} 1}\n");
}

}  // namespace
