// Document-number comparisons and the sort and page commands over entry
// pairs, in process.
#include <gtest/gtest.h>

#include "script_test.h"
#include "support.h"

namespace {

using DocNumbers = zt::ScriptTest;

TEST_F(DocNumbers, ComparisonTable) {
    struct Case {
        const char *a, *b, *compare, *child, *descendant;
    };
    // compare treats a missing word as 0, so 1 2 and 1 2 0 compare equal, yet the second is still
    // a child of the first. child and descendant go by length and shared prefix, with the first
    // argument as the parent: 1 2 7 3 is two words longer than 1 2, so it is a descendant but no
    // child.
    const Case cases[] = {
        {"1 2", "1 2 0", "0", "1", "1"},
        {"2", "1 5", "1", "0", "0"},
        {"1", "1 1", "-1", "1", "1"},
        {"1 2", "1 2 7", "-1", "1", "1"},
        {"1 2", "1 2 7 3", "-1", "0", "1"},
        {"1 2", "1 2", "0", "0", "0"},
        {"1 10", "1 9", "1", "0", "0"},
        {"1 x", "1 0 4", "-1", "1", "1"},      // a word that is no number counts as 0
        {"{ 3} 4", "3 4 1", "-1", "1", "1"},  // leading blanks and digits as atoi reads them
        {"3abc", "3", "0", "0", "0"},
        {"", "", "0", "0", "0"},
        {"", "7", "-1", "1", "1"},
        {"-1", "-2", "1", "0", "0"},
    };
    for (const auto& c : cases) {
        std::string args = std::string(" {") + c.a + "} {" + c.b + "}";
        EXPECT_EQ(ok("docNumber_compare" + args), c.compare) << args;
        EXPECT_EQ(ok("docNumber_child" + args), c.child) << args;
        EXPECT_EQ(ok("docNumber_descendant" + args), c.descendant) << args;
        // The number is the second element of each pair; the ids x and y have no say, as equal
        // numbers give 0.
        EXPECT_EQ(ok("Vek__Sort_DocNumber [list x {" + std::string(c.a) + "}] [list y {" + c.b +
                     "}]"),
                  c.compare)
            << args;
    }
}

TEST_F(DocNumbers, SortsByDocumentNumber) {
    // Words compare as numbers, so 1 9 comes before 1 10, and a parent comes before its child.
    EXPECT_EQ(ok("lsort -command Vek__Sort_DocNumber {{a {2}} {b {1 10}} {c {1 9}} {d {1}} "
                 "{e {1 9 1}}}"),
              "{d {1}} {c {1 9}} {e {1 9 1}} {b {1 10}} {a {2}}");
}

TEST_F(DocNumbers, Errors) {
    ok("set bad \\{");  // a text that is not a list
    // bad holds a lone open brace, which the script hands over as one argument. In the last row
    // the first pair is sound, so the failure comes from the second, and no partial answer is
    // given.
    const std::pair<const char*, const char*> cases[] = {
        {"docNumber_compare 1", "wrong number of arguments"},
        {"docNumber_child 1 2 3", "wrong number of arguments"},
        {"docNumber_descendant", "wrong number of arguments"},
        {"docNumber_compare $bad 2", "Could not split left document number"},
        {"docNumber_child 1 $bad", "Could not split right document number"},
        {"docNumber_descendant $bad 1", "Could not split left document number"},
        {"Vek__Sort_DocNumber $bad {a 1}", "Could not split left argument"},
        {"Vek__Sort_DocNumber {a 1} $bad", "Could not split right argument"},
        {"Vek__Sort_DocNumber {a 1 2} {a 1}", "Expecting 2 binary lists"},
        {"Vek__Sort_DocNumber {a 1} {a}", "Expecting 2 binary lists"},
        {"Vek__Sort_DocNumber [list a $bad] {b 1}", "Could not split left document number"},
        {"Vek__Sort_DocNumber {a 1} [list b $bad]", "Could not split right document number"},
        {"Vek__Sort_DocNumber a", "wrong number of arguments"},
        {"Vek__GenericSortX $bad {a b}", "join: left string arg is not a list"},
        {"Vek__GenericSortX {a b} $bad", "join: right string arg is not a list"},
        {"Vek__GenericSortX {a} {a b}", "Expecting 2 populated lists"},
        {"Vek__GenericSortX {a b} {}", "Expecting 2 populated lists"},
        {"Vek__GenericSortX {a b}", "wrong number of arguments"},
        {"Vek__Slice {a b} -increasing 0", "wrong number of arguments"},
        {"Vek__Slice $bad x 0 1", "Could not split id list"},
        {"Vek__Slice [list {a b} $bad] x 0 5", "Could not split tmp list"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.first), c.second) << c.first;
}

// The text is compared as a whole, so ids order as text: apple 11, APPLE 20, apple 5. In the
// literal, the escape for byte e9 ends before t and before the blank because neither is a
// hexadecimal digit; a letter from a to f there would be taken into it.
TEST_F(DocNumbers, GenericSortFoldsCaseAndOrdersBytesUnsigned) {
    // Values equal but for letter case fall back on the docId that closes
    // the sort text; a byte above 127 sorts after every ASCII letter.
    EXPECT_EQ(ok("lsort -command Vek__GenericSortX {{20 {APPLE 20}} {3 {\xe9t\xe9 3}} "
                 "{11 {apple 11}} {4 {Banana 4}} {5 {apple 5}}}"),
              "{11 {apple 11}} {20 {APPLE 20}} {5 {apple 5}} {4 {Banana 4}} {3 {\xe9t\xe9 3}}");
    EXPECT_EQ(ok("Vek__GenericSortX {1 abc} {2 ABC}"), "0");
    EXPECT_LT(std::stoi(ok("Vek__GenericSortX {1 ab} {2 abc}")), 0);
    EXPECT_GT(std::stoi(ok("Vek__GenericSortX {1 b} {2 A}")), 0);
}

TEST_F(DocNumbers, SliceWindows) {
    ok("set pairs {{a {x a}} {b {x b}} {c {x c}} {d {x d}}}");
    struct Case {
        const char *order, *start, *count, *result;
    };
    // With -decreasing 1 10 the start counts from the end: d is passed over and the list runs out
    // after c b a. A negative count means up to the end, a negative start means 0, and junk reads
    // as 0, which as start and count gives a.
    const Case cases[] = {
        {"-increasing", "1", "2", "b c"},
        {"-decreasing", "0", "2", "d c"},
        {"-decreasing", "1", "10", "c b a"},
        {"x", "4", "2", ""},
        {"x", "0", "0", "a"},  // a count of 0 still takes the start element
        {"x", "-3", "1", "a"},
        {"x", "2", "-1", "c d"},
        {"x", "1abc", "2xyz", "b c"},
        {"x", "junk", "junk", "a"},
    };
    for (const auto& c : cases) {
        std::string script = std::string("Vek__Slice $pairs ") + c.order + " " + c.start + " " +
                             c.count;
        EXPECT_EQ(ok(script), c.result) << script;
    }
    // Start may equal the length, 4, and give an empty answer; one more is an error. An empty list
    // answers empty even for a start of 7.
    EXPECT_EQ(err("Vek__Slice $pairs x 5 1"), "Start is not valid");
    EXPECT_EQ(ok("Vek__Slice {} x 7 1"), "");
}

}  // namespace
