// The response buffer (emit, emitln), spaces and URL patterns.
#include <gtest/gtest.h>

#include "script_test.h"

namespace {

using Html = zt::ScriptTest;

// Runs the emit, emitln, spaces and xlate_HREF script commands in an interpreter and compares
// their results, their error texts and the global variables they leave behind. The emit tests
// watch a buffer and a length that have to move together. The Href tests start from globals that
// SetUp assigns, since xlate_HREF refuses to work without them. Scripts inside one test share an
// interpreter, so what one sets stays for the next.
TEST_F(Html, EmitAppendsAndCounts) {
    ok("set Vek_ResponseLength 10");
    // Words are joined with nothing between them, and their size is added to the length already
    // there: 10 + 3 = 13, although the buffer holds only three bytes.
    ok("emit a bc");
    EXPECT_EQ(ok("set Vek_ResponseBuffer"), "abc");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "13");
    EXPECT_EQ(ok("emitln"), "");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "14");
    EXPECT_EQ(ok("emit"), "");
    // One byte for x, three for "y z" and one for the newline take the length from 14 to 19.
    EXPECT_EQ(ok("emitln x {y z}"), "");
    EXPECT_EQ(ok("set Vek_ResponseBuffer"), "abc\nxy z\n");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "19");
    // Variables are global whatever the caller's scope.
    ok("proc page {} {set Vek_ResponseLength 0; set Vek_ResponseBuffer local; emit !}");
    ok("page");
    EXPECT_EQ(ok("list $Vek_ResponseBuffer $Vek_ResponseLength"), "{abc\nxy z\n!} 20");
    // The length is read by the leading-digits rule.
    ok("set Vek_ResponseLength { 7 bytes}; emit ab");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "9");
    ok("set Vek_ResponseLength none; emit ab");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "2");
}

// The length always matches the bytes that the buffer is written as.
TEST_F(Html, LengthIsBytesWritten) {
    const char* texts[] = {
        "plain", "\\xe9t\\xe9",                    // Latin-1 bytes
        "\\xc3\\xa9\\xe2\\x82\\xac",               // UTF-8 bytes of two characters
        "\\x00nul\\x00", "\\xff\\x80\\x7f",
        "\\u20ac\\u3042",                          // characters beyond one byte
    };
    // Both start from nothing, so that the running length can be compared with the size of the
    // whole buffer after each text.
    ok("set Vek_ResponseLength 0; unset -nocomplain Vek_ResponseBuffer");
    for (const char* t : texts) {
        ok(std::string("emit \"") + t + "\"; emitln \"" + t + "\"");
        std::string buffer = get_bytes("Vek_ResponseBuffer");
        EXPECT_EQ(ok("set Vek_ResponseLength"), std::to_string(buffer.size())) << t;
    }
    EXPECT_EQ(get_bytes("Vek_ResponseBuffer").substr(0, 11), "plainplain\n");
}

TEST_F(Html, EmitFailures) {
    EXPECT_EQ(err("emit x"), "Attempt to emit content before begin_response");
    EXPECT_EQ(err("emitln"), "Attempt to emit content before begin_response");
    EXPECT_EQ(ok("info exists Vek_ResponseBuffer"), "0");

    // An array buffer: the interpreter's message, length untouched.
    ok("set Vek_ResponseLength 5; set Vek_ResponseBuffer(x) 1");
    EXPECT_EQ(err("emit abc"), "can't set \"Vek_ResponseBuffer\": variable is array");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "5");
    ok("unset Vek_ResponseBuffer");

    // A write refused on the second word keeps the first in the buffer.
    ok("set n 0; proc guard {args} {if {[incr ::n] == 2} {error refused}}");
    ok("set Vek_ResponseBuffer {}; trace add variable Vek_ResponseBuffer write guard");
    // A write trace runs after the value is stored, so "onetwo" stays although the second write is
    // refused. The third word is not reached, and the length keeps its earlier 5 because a failed
    // emit counts none of its words.
    EXPECT_EQ(err("emit one two three"), "can't set \"Vek_ResponseBuffer\": refused");
    EXPECT_EQ(ok("set Vek_ResponseBuffer"), "onetwo");
    EXPECT_EQ(ok("set Vek_ResponseLength"), "5");
}

TEST_F(Html, Spaces) {
    // The count is read by leading digits: 2abc is 2, x is 0, and zero or less gives an empty
    // result. The rows that change Vek_NonBreakingSpace come last because the new value stays for
    // later rows.
    const zt::ScriptCase cases[] = {
        {"spaces 3", "&nbsp;&nbsp;&nbsp;"},
        {"spaces 0", ""},
        {"spaces -2", ""},
        {"spaces x", ""},
        {"spaces 2abc extra words", "&nbsp;&nbsp;"},
        {"set Vek_NonBreakingSpace {. }; spaces 2", ". . "},
        {"set Vek_NonBreakingSpace {}; spaces 5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    EXPECT_EQ(err("spaces"), "wrong # of args: should be \"spaces N\"");
    EXPECT_EQ(err("::spaces"), "wrong # of args: should be \"::spaces N\"");
    // Three bytes repeated 2000000000 times are past a signed 32-bit size; an error is required,
    // its wording left open.
    EXPECT_NE(err("set Vek_NonBreakingSpace abc; spaces 2000000000"), "");
}

class Href : public zt::ScriptTest {
protected:
    void SetUp() override {
        ok("set Vek_CurrentForum {my forum}; set Vek_AnonDispatcherPath /znt/disp;"
           "set Vek_BasePath /znt; set Vek_FilePathA /files/a; set Vek_FilePathB /files/b;"
           "set Vek_PlatformId Linux");
    }
};

TEST_F(Href, Patterns) {
    // One trailing slash is dropped, so %b/ gives /znt and %b// gives /znt/. An argument that was
    // not passed is empty: {%3-%2} a b gives -b. Unknown codes are copied as they stand. On the
    // two NT platforms %s and %S add a "?" that %A does not, and a "?" already in the pattern is
    // not doubled. The platform must match exactly, hence the rows with a trailing space and with
    // small letters.
    struct Case {
        const char* platform;
        const char* script;
        const char* result;
    } cases[] = {
        {"Linux", "xlate_HREF {%A/view %1} {my forum}", "/znt/disp/view%20my%20forum"},
        {"Linux", "xlate_HREF %b/", "/znt"},
        {"Linux", "xlate_HREF {}", ""},
        {"Linux", "xlate_HREF %b//", "/znt/"},
        {"Linux", "xlate_HREF %S/%w", "/znt/disp/my%20forum"},
        {"Linux", "xlate_HREF %s", "/znt/disp"},
        {"Linux", "xlate_HREF %v|%V", "/files/a|/files/b"},
        {"Linux", "xlate_HREF {%3-%2} a b", "-b"},
        {"Linux", "xlate_HREF %9 1 2 3 4 5 6 7 8 nine ten", "nine"},
        {"Linux", "xlate_HREF 50%", "50%"},
        {"Linux", "xlate_HREF {%% %0 %a%B%H%W %x}", "%%%20%0%20%a%B%H%W%20%x"},
        {"Linux", "xlate_HREF {a% b}", "a% b"},
        {"Linux", "xlate_HREF a?b=%1&c=d e", "a?b=e&c=d"},
        {"Linux", "xlate_HREF {?q=%1} {a b c}", "?q=a%20b%20c"},
        {"NT MSIS", "xlate_HREF %s", "/znt/disp?"},
        {"NT MSIS", "xlate_HREF %s/", "/znt/disp?"},
        {"NT MSIS", "xlate_HREF %s?x=1", "/znt/disp?x=1"},
        {"NT MSIS", "xlate_HREF %b", "/znt"},
        {"NT MSIS", "xlate_HREF %A/%1 a?b", "/znt/disp/a?b"},
        {"NT Purveyor", "xlate_HREF %A%S", "/znt/disp/znt/disp?"},
        {"NT MSIS ", "xlate_HREF %s", "/znt/disp"},
        {"nt msis", "xlate_HREF %s", "/znt/disp"},
    };
    for (const auto& c : cases) {
        ok(std::string("set Vek_PlatformId {") + c.platform + "}");
        EXPECT_EQ(ok(c.script), c.result) << c.platform << ": " << c.script;
    }
}

TEST_F(Href, HelpPathAndLanguage) {
    ok("proc Vek_getNatLangCode {} {return ja}");
    EXPECT_EQ(ok("xlate_HREF %h/index.html"), "/znt/help/ja/index.html");
    // An error in the language procedure is not passed on; the path falls back to en.
    ok("proc Vek_getNatLangCode {} {error broken}");
    EXPECT_EQ(ok("xlate_HREF %h"), "/znt/help/en");
}

TEST_F(Href, InsertedValuesAreSafeInAttributes) {
    // A percent sign in an inserted value is kept, so %41 is not encoded a second time. Other
    // characters become their byte in hex: the double quote, 0x22, turns into %22.
    const zt::ScriptCase cases[] = {
        // Already valid URLs are left alone.
        {"xlate_HREF %1 {http://h.example/a/b?c=d&e=%41#frag}",
         "http://h.example/a/b?c=d&e=%41#frag"},
        {"xlate_HREF %1 {a'b~c;d,e(f)}", "a'b~c;d,e(f)"},
        // What could end the attribute or the tag is encoded.
        {"xlate_HREF %1 {x\"><script>}", "x%22%3E%3Cscript%3E"},
        {"xlate_HREF %1 \"a\\nb\\tc\\x01\\x7f\\x00\"", "a%0Ab%09c%01%7F%00"},
        {"set Vek_CurrentForum {f\"<>}; xlate_HREF %w", "f%22%3C%3E"},
        {"set Vek_BasePath {/b\"}; xlate_HREF %b", "/b%22"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
    // Latin-1 and UTF-8 bytes pass unchanged.
    EXPECT_EQ(ok_bytes("xlate_HREF %1 \\xe9\\xc3\\xa9"), "\xe9\xc3\xa9");
}

TEST_F(Href, Failures) {
    const char* globals[] = {"Vek_CurrentForum", "Vek_AnonDispatcherPath", "Vek_BasePath",
                             "Vek_FilePathA", "Vek_FilePathB", "Vek_PlatformId"};
    const char* messages[] = {"CurrentForum", "DispatcherPath", "BasePath",
                              "FilePathA", "FilePathB", "PlatformId"};
    for (int i = 0; i < 6; ++i) {
        // The fixture's interpreter already has every global, so each round needs a new one that
        // lacks only globals[i]; the two arrays must stay in the same order.
        zt::Interp fresh;
        for (int j = 0; j < 6; ++j) {
            if (j != i) fresh.eval(std::string("set ") + globals[j] + " x");
        }
        // Required whatever the pattern uses.
        EXPECT_EQ(fresh.eval("xlate_HREF %b"), std::string("xlate_HREF requires ") + messages[i]);
        EXPECT_EQ(fresh.code(), TCL_ERROR);
    }
    // With nothing set, the first name in the order of checks is reported, even for an empty
    // pattern.
    zt::Interp none;
    EXPECT_EQ(none.eval("xlate_HREF {}"), "xlate_HREF requires CurrentForum");
    EXPECT_EQ(err("xlate_HREF"), "xlate_HREF: missing required pattern argument");
}

}  // namespace
