// Utility commands: strings and lists, the log, word splitting, locales,
// MD5 digests and try.
#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "script_test.h"
#include "toolkit/misc_commands.h"

namespace {

using Misc = zt::ScriptTest;

using Case = zt::ScriptCase;

// Runs each script of a table and compares its result as text; ok takes the scripts that must
// succeed and err those that must fail. The NUL bytes are written as \\x00 so that Tcl makes them,
// not the C++ literal. Since a\x00b and a\x00c agree up to the NUL, strequal must compare the full
// length to tell them apart. A blank and 0 are not null: isnull gives 1 for the empty text only.
TEST_F(Misc, StringsAndLists) {
    const Case cases[] = {
        {"lreverse {a b c}", "c b a"},
        {"lreverse {}", ""},
        {"lreverse {a {b c} d}", "d {b c} a"},
        {"isnull {}", "1"},
        {"isnull { }", "0"},
        {"isnull 0", "0"},
        {"strequal abc abc", "1"},
        {"strequal abc Abc", "0"},
        {"strequal abc abcd", "0"},
        {"strequal a\\x00b a\\x00c", "0"},
        {"strequal a\\x00b a\\x00b", "1"},
        {"strequal {} {}", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    // Ours replace the interpreter's own lreverse.
    EXPECT_EQ(err("lreverse a b"), "wrong # of args to lreverse");
    // The backslash lets the quoted word parse, so the command receives the text a {b. The error
    // therefore comes from reading the list and not from parsing the script.
    EXPECT_EQ(err("lreverse \"a \\{b\""), "unmatched open brace in list");
    const Case usage[] = {
        {"isnull", "wrong # of args"},        {"isnull a b", "wrong # of args"},
        {"strequal a", "wrong # of args"},    {"strequal a b c", "wrong # of args"},
        {"strcollate a", "wrong # of args"},  {"setlocale C C", "wrong # of args"},
        {"md5_digest", "wrong # of args"},    {"md5_digest a b", "wrong # of args"},
    };
    for (const auto& c : usage) EXPECT_EQ(err(c.script), c.result) << c.script;
}

TEST_F(Misc, LogWritesToStandardError) {
    testing::internal::CaptureStderr();
    ok("znt_log hello");
    ok("znt_log -other {second only}");
    ok("znt_log -stamp \"stamped \\xe9\"");
    std::string log = testing::internal::GetCapturedStderr();
    // regex_match must cover the whole captured text, so a stray extra line fails too. The time
    // changes from run to run and is matched by its shape alone. The last character is expected as
    // the single byte E9, not as UTF-8.
    std::regex shape("hello\nsecond only\n### \\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d "
                     "stamped \xe9\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
    EXPECT_EQ(err("znt_log"), "znt_log: invalid # of args");
    EXPECT_EQ(err("znt_log -stamp a b"), "znt_log: invalid # of args");
}

// The programs start in the C locale.
class Locale : public zt::ScriptTest {
protected:
    // setlocale changes the whole process, not one interpreter. Setting C before and after each
    // test keeps a test that stops half-way from passing its locale on to the next.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Locale, SetlocaleAndCollation) {
    EXPECT_EQ(ok("setlocale"), "C");
    // An unknown locale gives an empty result instead of an error, and the query after it shows
    // that the current locale has not changed.
    EXPECT_EQ(ok("setlocale no_SUCH.locale"), "");
    EXPECT_EQ(ok("setlocale"), "C");
    EXPECT_EQ(ok("strcollate same same"), "0");
    EXPECT_EQ(ok("strcollate a b"), "-1");
    EXPECT_EQ(ok("strcollate b a"), "1");
    // In C the byte order holds: a-umlaut after b, and B before a.
    EXPECT_EQ(ok("strcollate \\xe4 b"), "1");
    EXPECT_EQ(ok("strcollate B a"), "-1");
    // Texts that differ after a NUL byte are not equal.
    EXPECT_EQ(ok("strcollate a\\x00b a\\x00c"), "-1");
    EXPECT_EQ(ok("strcollate a\\x00b a"), "1");

    // An ASSERT, because the collation results below hold in this locale only and would mislead
    // without it.
    ASSERT_EQ(ok("setlocale de_DE.ISO-8859-1"), "de_DE.ISO-8859-1")
        << "the set-up generates this locale";
    EXPECT_EQ(ok("setlocale"), "de_DE.ISO-8859-1");
    // This and the next check give the reverse of the results in C: a-umlaut now sorts before b,
    // and B after a.
    EXPECT_EQ(ok("strcollate \\xe4 b"), "-1");
    EXPECT_EQ(ok("strcollate B a"), "1");
    EXPECT_EQ(ok("strcollate \\xe4 \\xe4"), "0");
    EXPECT_EQ(ok("setlocale C"), "C");
}

class Words : public zt::ScriptTest {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        // The splitter calls this procedure once per word. It appends to one flat global list, so
        // three elements in a row, subcommand, word and location, stand for one call.
        ok("proc idx {sub word loc} {lappend ::got $sub $word $loc}");
    }
    // Runs the splitter; answers "count: sub word loc ...".
    std::string split(const std::string& text_and_first) {
        // Emptying got keeps the calls of an earlier split out of this answer. The argument is
        // pasted into the script as source, so Tcl still reads the braces, quotes and escapes in
        // it.
        ok("set got {}");
        std::string n = ok("ISO8859-1_blob_to_lcwords " + text_and_first);
        return n + ": " + ok("set got");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Words, SplitsIntoLowerCaseWords) {
    std::string w49(49, 'a'), w50(50, 'b');
    // Locations count words, not characters: {Hello, World} from 10 gives hello 10 and world 11.
    // The start value is read up to the first character that is not a digit, so 7abc starts at 7
    // and none at 0.
    const Case cases[] = {
        {"{Hello, World} idx 10", "2: addword hello 10 addword world 11"},
        {"{  A1 b2\tC3.} idx 0", "3: addword a1 0 addword b2 1 addword c3 2"},
        {"{} idx 5", "0: "},
        {"{...  ,,} idx 5", "0: "},
        {"{x} idx 7abc", "1: addword x 7"},
        {"{x y} idx none", "2: addword x 0 addword y 1"},
        // The counter wraps at the end of its range instead of overflowing.
        {"{x y} idx 9223372036854775807", "2: addword x 9223372036854775807 addword y -9223372036854775808"},
        // A control byte drops the part of the word before it.
        {"\"ab\\x01cd ef\" idx 1", "2: addword cd 1 addword ef 2"},
        {"\"ab\\x01 cd\" idx 1", "1: addword cd 1"},
        // Bytes with no class in the C locale act the same.
        {"\"caf\\xe9 bar\" idx 1", "1: addword bar 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.script), c.result) << c.script;

    // A word of 50 letters or more is skipped and takes no location.
    EXPECT_EQ(split("{" + w49 + " " + w50 + " " + w50 + "cc end} idx 1"),
              "2: addword " + w49 + " 1 addword end 2");
    EXPECT_EQ(err("ISO8859-1_blob_to_lcwords a idx"),
              "wrong # of args to ISO8859-1_blob_to_lcwords");
}

TEST_F(Words, FollowsTheLocaleAndIgnoresIndexErrors) {
    ASSERT_EQ(ok("setlocale en_US.ISO-8859-1"), "en_US.ISO-8859-1");
    ok("set got {}");
    // In this locale C9 and DC are letters with lower-case forms, so both words stay whole and
    // come out with E9 and FC. In C, the table above expects such a byte to cut the word.
    EXPECT_EQ(ok("ISO8859-1_blob_to_lcwords \"CAF\\xc9 \\xdcber\" idx 1"), "2");
    // The literal is split after \xfc because a hex escape in C++ takes in the hex digits that
    // follow it, and b and e are hex digits.
    EXPECT_EQ(ok_bytes("set got"), "addword caf\xe9 1 addword \xfc" "ber 2");
    // Errors of the index object are ignored; the count stands.
    ok("proc bad {args} {error nope}");
    EXPECT_EQ(ok("ISO8859-1_blob_to_lcwords {a b c} bad 0"), "3");
    EXPECT_EQ(ok("ISO8859-1_blob_to_lcwords {a b} no_such_command 0"), "2");
}

TEST_F(Misc, Md5Digest) {
    // RFC 1321 test suite.
    const Case cases[] = {
        {"md5_digest {}", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_digest a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5_digest abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_digest {message digest}", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5_digest abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5_digest ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5_digest [string repeat 1234567890 8]", "57edf4a22be3c955ac49da2e2107b67a"},
        // Bytes: a high byte is one byte, and a NUL byte counts.
        {"md5_digest \\xe9", "3406877694691ddd1dfb0aca54681407"},
        {"md5_digest a\\x00b", "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    // The C function is also called directly. Its result is allocated for the caller, who must
    // release it with free.
    char* hex = md5_hex_digest("abc");
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    free(hex);
}

TEST_F(Misc, Try) {
    // Only errors are caught. break, continue and return keep their effect on the loop or
    // procedure around the try: with break at 2 the list holds just 1, with continue it holds 1 3.
    // The else part passes on continue and return in the same way. A caught error without an else
    // part gives an empty result.
    const Case cases[] = {
        {"try {error boom}", ""},
        {"try {set x 5}", "5"},
        {"try {error boom} else {set y 2}", "2"},
        {"try {set x 1} else {set y 2}", "1"},
        {"try {error boom} else {}", ""},
        {"set r {}; foreach i {1 2 3} {try {if {$i == 2} break}; lappend r $i}; set r", "1"},
        {"set r {}; foreach i {1 2 3} {try {if {$i == 2} continue}; lappend r $i}; set r",
         "1 3"},
        {"set r {}; foreach i {1 2 3} {try {error x} else {continue}; lappend r $i}; set r", ""},
        {"proc p {} {try {return 7}; return 8}; p", "7"},
        {"proc q {} {try {error x} else {return 9}; return 8}; q", "9"},
        // The body runs in the caller's scope.
        {"proc s {} {set v 1; try {incr v}; return $v}; s", "2"},
        // Ours replace the interpreter's own try.
        {"try {error boom} on error {m} {set m}", "syntax error: should be \"try { body }  "
                                                  "?else { else-body }?\""},
    };
    for (const auto& c : cases) {
        std::string r = in.eval(c.script);
        EXPECT_EQ(r, c.result) << c.script;
    }
    // An error in the else part is not caught and becomes the error of the whole command.
    EXPECT_EQ(err("try {error boom} else {error second}"), "second");
    ok("try {error inner-message}");
    // A caught error still leaves its trace in errorInfo, so a script can find out what was
    // suppressed.
    EXPECT_NE(ok("set ::errorInfo").find("inner-message"), std::string::npos);
    // These lack the body, have another word where else belongs, carry one word too many, or end
    // at else.
    const char* bad[] = {"try", "try a b", "try a other b", "try a else b c", "try a else"};
    for (const char* b : bad) {
        EXPECT_EQ(err(b), "syntax error: should be \"try { body }  ?else { else-body }?\"") << b;
    }
}

}  // namespace
