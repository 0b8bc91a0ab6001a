// The entry accessors, document numbers, catalog texts and colours through
// the butler program, on forum and catalog databases that outlive the
// process that wrote them.
#include <gtest/gtest.h>

#include "butler.h"
#include "forum.h"
#include "support.h"

namespace {

// Writes two databases in one butler process and reads them back in another, so whatever the
// second run answers has to come from the files. kWrite fills f.db and catalog.db and closes both;
// kRead opens them with mode r and sets for itself the globals its commands use. Both runs share
// one home, hence one Vek_BaseDirectory, and the writing run has to come first. The other test
// covers a failing look-up.
const char kWrite[] = R"(
make_forum f [file join $Vek_BaseDirectory f.db]
set Vek_CurrentForum f
set calls 0
proc count_call {args} {incr ::calls}
trace add execution Vek_DB.f enter count_call
proc walk {} {
    set out {}
    foreach id [Vek__Gather Vek_DB.f docNumber] {
        set Vek_CurrentDocId $id
        lappend out [list $id [aval docNumber] [aval docLevel] [aval title]]
    }
    return $out
}
set tree [walk]
puts "calls $calls"
foreach e $tree {puts $e}
puts "levelzero [entry_info levelzeroids]"
puts "tree [entry_info isChild 10 11] [entry_info isChild 10 12] [entry_info isDescendant 10 12]"
puts "children [Vek__Gather Vek_DB.f docNumber childOf 10]"
set pairs [Vek__PairUp Vek_DB.f $f_info(classAttributes) title 0 {}]
puts "page [Vek__Slice [lsort -command Vek__GenericSortX $pairs] -decreasing 0 3]"
puts "compare [docNumber_compare {1 10} {1 9}] [docNumber_compare {1 2} {1 2 0}]"
olm_propertyX put motto {be kind}
bdb_open cat -file [file join $Vek_BaseDirectory catalog.db] -mode rwc
cat put base//title {Forum title}
cat put /greeting hello
cat close
Vek_DB.f close
)";

// Runs without the fixture, so it defines Vek__DocNumberKey itself: {1 1 1} gives C 000001 000001
// 000001. Vek_BaseClass is a local of page while nlt is called one level deeper, in header, so
// finding base//title depends on nlt seeing a caller's variable.
const char kRead[] = R"(
proc Vek__DocNumberKey {n} {set k C; foreach i $n {append k [format " %06d" $i]}; return $k}
bdb_open Vek_DB.f -file [file join $Vek_BaseDirectory f.db] -mode r
set f_info(classAttributes) {docNumber title author}
set f_current_docId {}
set Vek_CurrentForum f
puts "motto [olm_propertyX get motto]"
puts "top [entry_info topid] [entry_info numberToId {1 1 1}] [aval title 13]"
bdb_open cat -file [file join $Vek_BaseDirectory catalog.db] -mode r
set Vek_NLCatalog cat
proc page {} {set Vek_BaseClass base; header}
proc header {} {list [nlt title] [nlt greeting] [nlt missing dflt]}
puts "nlt [page]"
array set Vek_ColorTable {white #ffffff}
Vek__set_colorscheme -bgcolor white -text #000000
puts "colors $Vek_ForumColors"
)";

// In the expected text {1 10} ranks after {1 9} because levels compare as numbers, and {1 2}
// equals {1 2 0} because a missing level counts as zero. The page is in falling title order
// without regard to case: Zebra, the title of 50, Mango.
TEST(EntriesThroughButler, WriteThenReadBack) {
    zt::ButlerHome home;
    zt::RunResult w = home.run(zt::forum_fixture() + kWrite);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out,
              "calls 19\n"  // ten calls of the walk, then one look-up per entry
              "10 1 0 Zebra\n"
              "11 1.1 1 apple\n"
              "12 1.1.1 2 Mango\n"
              "13 1.2 1 a{b}\n"
              "20 2 0 APPLE\n"
              "21 2.1 1 banana\n"
              "30 3 0 cherry\n"
              "40 4 0 {Attribute title is not stored in docId 40}\n"
              "50 5 0 {x\\}}\n"
              "levelzero 10 20 30 40 50\n"
              "tree 1 0 1\n"
              "children 11 13\n"
              "page 10 50 12\n"
              "compare 1 0\n");

    zt::RunResult r = home.run(kRead);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "motto be kind\n"
              "top 50 12 a{b}\n"
              "nlt {Forum title} hello dflt\n"
              "colors {} {#ffffff} {#000000} {} {} {}\n");
}

// A failed look-up ends the script: the message reaches the error output and the exit status is 1.
TEST(EntriesThroughButler, ErrorsEndTheScript) {
    zt::ButlerHome home;
    zt::RunResult r = home.run(zt::forum_fixture() +
                               "make_forum f [file join $Vek_BaseDirectory f.db]\n"
                               "set Vek_CurrentForum f\n"
                               "aval title 99\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("aval lookup of document ID 99 failed"), std::string::npos) << r.err;
}

}  // namespace
