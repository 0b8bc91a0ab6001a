// Catalog texts through a catalog command, the class found in the calling
// frames, the debug switches, and the user's language code.
#include <gtest/gtest.h>

#include "script_test.h"
#include "support.h"

namespace {

// A catalog answering lookup as a database object does; it records the
// keys it was asked for.
const char kCatalog[] = R"(
proc catalog {sub key var} {
    global catalog_data
    lappend ::asked $key
    if {$sub ne "lookup"} {error "catalog: bad subcommand $sub"}
    upvar 1 $var text
    if {[info exists catalog_data($key)]} {
        set text $catalog_data($key)
        return [string length $text]
    }
    return -1
}
array set catalog_data {
    base//title       {Forum title}
    base/mail/title   {Mail title}
    /greeting         {hello}
    /title            {generic title}
    other//title      {Other %s title}
    base//bytes       "caf\xe9 \xa4\xa2 ok"
}
set Vek_NLCatalog catalog
proc inClass {class tag} {set Vek_BaseClass $class; nested $tag}
proc nested {tag} {deeper $tag}
proc deeper {tag} {nlt $tag dflt}
proc ownClass {tag} {set Vek_BaseClass other; nested $tag}
)";

// Loads the catalog script before each test. nlt calls the procedure named in Vek_NLCatalog with
// lookup, a key and a variable name; the procedure fills that variable through upvar and returns
// the length of the text, or -1 if the key is absent. inClass and ownClass set Vek_BaseClass two
// frames above deeper, the procedure that calls nlt, so a lookup has to climb to find the class.
class Nlt : public zt::ScriptTest {
protected:
    void SetUp() override { ok(kCatalog); }
};

TEST_F(Nlt, KeysAndFallback) {
    struct Case {
        const char *script, *result, *asked;
    };
    // The first key is the class, a slash and the tag, with an empty middle part if the tag has no
    // slash: title gives base//title, mail/title gives base/mail/title. If it is absent, a slash
    // and the tag alone are tried, such as /greeting, and then the default text is used. An empty
    // tag asks for no key.
    const Case cases[] = {
        {"nlt title x base", "Forum title", "base//title"},
        {"nlt mail/title x base", "Mail title", "base/mail/title"},
        {"nlt greeting x base", "hello", "base//greeting /greeting"},
        {"nlt mail/greeting x base", "x", "base/mail/greeting /mail/greeting"},
        {"nlt missing", "", "//missing /missing"},
        {"nlt missing {default text}", "default text", "//missing /missing"},
        {"nlt title", "generic title", "//title /title"},
        {"nlt {} dflt base", "dflt", ""},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that asked lists the keys of this call alone, in the order
        // they were tried.
        ok("set asked {}");
        EXPECT_EQ(ok(c.script), c.result) << c.script;
        EXPECT_EQ(ok("set asked"), c.asked) << c.script;
    }
    // The found text is left in the caller's scope.
    ok("nlt title x base");
    EXPECT_EQ(ok("set Vek_NLT_Text"), "Forum title");
}

TEST_F(Nlt, ClassFromCallingFrames) {
    EXPECT_EQ(ok("inClass base title"), "Forum title");
    EXPECT_EQ(ok("inClass base mail/title"), "Mail title");
    // The %s comes back as it stands: nlt does not format the text.
    EXPECT_EQ(ok("ownClass title"), "Other %s title");
    // A class given as an argument wins over the frames.
    EXPECT_EQ(ok("proc p {} {set Vek_BaseClass other; nlt title x base}; p"), "Forum title");
    // The global frame counts too.
    EXPECT_EQ(ok("set Vek_BaseClass base; nested title"), "Forum title");
    ok("unset Vek_BaseClass");
    EXPECT_EQ(ok("nested title"), "generic title");
}

TEST_F(Nlt, DebugSwitches) {
    ok("set Vek_DebugProperties(nlt) upcase");
    EXPECT_EQ(ok("nlt title x base"), "FORUM TITLE");
    // This text holds %s and keeps its own case; it is marked with ** and ## instead of being put
    // in capitals.
    EXPECT_EQ(ok("nlt title x other"), "**Other %s title##");
    EXPECT_EQ(ok("nlt greeting x base"), "hello");  // fallback key: unchanged
    // Only ASCII letters change: Latin-1 and EUC-JP bytes stay as they are.
    EXPECT_EQ(ok("string equal [nlt bytes x base] \"CAF\\xe9 \\xa4\\xa2 OK\""), "1");

    ok("set Vek_DebugProperties(nlt) picky");
    // The catalog does have /greeting, but picky reports the missing class key instead of falling
    // back to it.
    EXPECT_EQ(err("nlt greeting x base"), "nlt debug: base//greeting is not in the catalog");
    EXPECT_EQ(ok("nlt title x base"), "Forum title");

    ok("set Vek_NLCatalog {}");
    // The switches form a list, so two can be on at once. With no catalog named, musthavecat makes
    // the lookup an error; once the switches are gone, the same lookup gives the default text.
    ok("set Vek_DebugProperties(nlt) {picky musthavecat}");
    EXPECT_EQ(err("nlt title"), "nlt debug: must have a catalog");
    ok("unset Vek_DebugProperties");
    EXPECT_EQ(ok("nlt title {no catalog}"), "no catalog");
    EXPECT_EQ(ok("nlt title"), "");
}

TEST_F(Nlt, Errors) {
    EXPECT_EQ(err("nlt"),
              "wrong # of args: should be \"nlt translationTag ?defaultText? ?baseClass?\"");
    EXPECT_EQ(err("nlt a b c d"),
              "wrong # of args: should be \"nlt translationTag ?defaultText? ?baseClass?\"");
    ok("set Vek_NLCatalog nosuchcatalog");
    EXPECT_EQ(err("nlt title"), "Cannot access internal data for catalog: nosuchcatalog");
    // An error raised by the catalog command reaches the caller with its own message, unlike a
    // name that is no command at all.
    ok("proc broken {args} {error {catalog is down}}; set Vek_NLCatalog broken");
    EXPECT_EQ(err("nlt title x base"), "catalog is down");
    // A missing variable is an error, whereas the test above shows that an empty one leads to the
    // default text.
    ok("unset Vek_NLCatalog");
    EXPECT_EQ(err("nlt title"), "nlcat facility was not initialized.");
}

TEST_F(Nlt, LanguageCode) {
    EXPECT_EQ(ok("Vek_getNatLangCode"), "en");
    ok("set Vek_DefaultLanguageCode ja");
    EXPECT_EQ(ok("Vek_getNatLangCode ignored words"), "ja");
    // user_info goes before the variable. It raises an error for other questions, so fr also
    // proves that nativeLanguage was asked for.
    ok("proc user_info {what} {if {$what eq {nativeLanguage}} {return fr}; error no}");
    EXPECT_EQ(ok("Vek_getNatLangCode"), "fr");
    ok("proc user_info {what} {return {}}");
    // An empty answer is taken as it is. If user_info fails instead, the variable is used again,
    // as the last check shows.
    EXPECT_EQ(ok("Vek_getNatLangCode"), "");
    ok("proc user_info {what} {error {no user}}");
    EXPECT_EQ(ok("Vek_getNatLangCode"), "ja");
}

}  // namespace
