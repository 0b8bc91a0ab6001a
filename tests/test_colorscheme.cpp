// Colour schemes and colour names.
#include <gtest/gtest.h>

#include "script_test.h"
#include "support.h"

namespace {

class Colors : public zt::ScriptTest {
protected:
    void SetUp() override {
        ok("array set Vek_ColorTable {white #ffffff black #000000 navy #000080}");
        // Each scheme is a six-element list in the order image, background, text, links, alinks,
        // vlinks; the empty first element of plain means no image.
        ok("array set Vek_SchemeTable {plain {{} #ffffff #000000 #0000ff #ff0000 #800080}}");
    }
};

TEST_F(Colors, SetColorscheme) {
    struct Case {
        const char *args, *colors, *result;
    };
    // Expected lists are compared as strings, so bracing counts: colours given by options come
    // back as {#123456}, while a scheme's list comes back bare. -scheme replaces the other options
    // whether it stands before or after them. An unknown colour name leaves its slot empty and is
    // reported in the result, yet the -text after it still takes effect.
    const Case cases[] = {
        {"-bgcolor #123456", "{} {#123456} {} {} {} {}", ""},
        {"-image bg.gif -bgcolor white -text black -links navy -alinks #f00 -vlinks #0f0",
         "{bg.gif} {#ffffff} {#000000} {#000080} {#f00} {#0f0}", ""},
        {"-image {my bg.gif} -text", "{my bg.gif} {} {} {} {} {}", ""},
        {"-scheme plain -bgcolor #123456", "{} #ffffff #000000 #0000ff #ff0000 #800080", ""},
        {"-bgcolor #123456 -scheme plain", "{} #ffffff #000000 #0000ff #ff0000 #800080", ""},
        {"-bgcolor nosuch -text white", "{} {} {#ffffff} {} {} {}",
         "forum set_colorscheme color nosuch is not defined"},
        // A value that braces cannot hold is quoted so the list stays whole.
        {"-image \\{", "\\{ {} {} {} {} {}", ""},
    };
    for (const auto& c : cases) {
        // Without this, a call that stored nothing could pass on the list left by the previous
        // case.
        ok("unset -nocomplain Vek_ForumColors");
        EXPECT_EQ(ok(std::string("Vek__set_colorscheme ") + c.args), c.result) << c.args;
        EXPECT_EQ(ok("set Vek_ForumColors"), c.colors) << c.args;
        EXPECT_EQ(ok("llength $Vek_ForumColors"), "6") << c.args;
    }
    // Reads the list left by the last case above, so the \{ row must stay last in the table.
    EXPECT_EQ(ok("lindex [set Vek_ForumColors] 0"), "{");
}

TEST_F(Colors, Errors) {
    // A marker value: the -border call fails after a valid -bgcolor, and the marker must still
    // survive it.
    ok("set Vek_ForumColors kept");
    EXPECT_EQ(err("Vek__set_colorscheme"), "forum colors incorrect arguments");
    EXPECT_EQ(err("Vek__set_colorscheme -scheme nosuch"),
              "set_colorscheme: Unknown color scheme nosuch");
    EXPECT_EQ(err("Vek__set_colorscheme -bgcolor white -border 1"),
              "Unknown option -border for set_colorscheme");
    EXPECT_EQ(ok("set Vek_ForumColors"), "kept");
    EXPECT_EQ(err("get_color"), "get_color incorrect arguments");
    EXPECT_EQ(err("get_color a b"), "get_color incorrect arguments");
    EXPECT_EQ(err("get_colorscheme"), "wrong # args: should be \"get_colorscheme name\"");
}

TEST_F(Colors, Lookups) {
    EXPECT_EQ(ok("get_color white"), "#ffffff");
    EXPECT_EQ(ok("get_color #abc"), "#abc");
    // A leading # is enough for the word to be returned unchanged, with no check for hex digits.
    EXPECT_EQ(ok("get_color #nosuch"), "#nosuch");
    // An unknown name gives its message as an ordinary result, not as a Tcl error, hence ok and
    // not err.
    EXPECT_EQ(ok("get_color nosuch"), "forum set_colorscheme color nosuch is not defined");
    EXPECT_EQ(ok("get_colorscheme plain"), "{} #ffffff #000000 #0000ff #ff0000 #800080");
    EXPECT_EQ(ok("get_colorscheme nosuch"), "forum set_colorscheme scheme nosuch is not defined");
}

}  // namespace
