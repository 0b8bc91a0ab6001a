// compose_form: whole forms in the response buffer, options, items, values
// from the caller's variables, escaping, the messages and what stays in
// the buffer after a failure.
#include <gtest/gtest.h>

#include <string>

#include "script_test.h"

namespace {

// A class with two text fields and a check box, defined through the forum
// family, and an mlink_url that records its words.
const char kScripts[] = R"TCL(
forum class C {Class C}
forum textfield title -label Title
forum textfield body -label Body -default dflt
forum checkbox ok -label OK -selected
proc mlink_url {args} {set ::mref_words $args; return /x}
proc Vek__ComposeFormEmbed {script} {return "E($script)"}
proc start {} {set ::Vek_ResponseLength 0; set ::Vek_ResponseBuffer {}}
)TCL";

const std::string kTag = "<form method=\"POST\" action=\"/x\" >\n";
const std::string kMultipartTag =
    "<form enctype=\"multipart/form-data\" method=\"POST\" action=\"/x\" >\n";
const std::string kEnd = "</form>\n";
const std::string kTitle = "<b>Title </b><input type=text name=\"title\" size=60>";

struct Case {
    const char* script;
    std::string buffer;
};

struct ErrCase {
    const char* script;
    const char* message;
    const char* info;    // a line the error information must hold, or null
    std::string buffer;  // what stays in the buffer
};

class ComposeForm : public zt::ScriptTest {
protected:
    void SetUp() override { ok(kScripts); }
    // The buffer after the script, which starts a fresh response; the
    // length always counts the buffer's bytes.
    std::string composed(const std::string& script, bool fails = false) {
        ok("start");
        if (fails) {
            err(script);
        } else {
            EXPECT_EQ(ok(script), "") << script;
        }
        std::string buffer = get_bytes("Vek_ResponseBuffer");
        EXPECT_EQ(ok("set Vek_ResponseLength"), std::to_string(buffer.size())) << script;
        return buffer;
    }
    void expect_cases(std::initializer_list<Case> cases) {
        for (const Case& c : cases) EXPECT_EQ(composed(c.script), c.buffer) << c.script;
    }
    void expect_errors(std::initializer_list<ErrCase> cases) {
        for (const ErrCase& c : cases) {
            ok("start");
            EXPECT_EQ(err(c.script), c.message) << c.script;
            if (c.info) {
                EXPECT_NE(ok("set errorInfo").find(c.info), std::string::npos)
                    << c.script << ": " << ok("set errorInfo");
            }
            EXPECT_EQ(get_bytes("Vek_ResponseBuffer"), c.buffer) << c.script;
        }
    }
};

TEST_F(ComposeForm, WholeForm) {
    ok("set bodyVar hello");
    EXPECT_EQ(composed("compose_form -multipart {view 12} title -break {body bodyVar}"),
              kMultipartTag + kTitle + "<br>\n" +
                  "<b>Body </b><input type=text name=\"body\" size=60 value=\"hello\">" + kEnd);
    EXPECT_EQ(ok("set mref_words"), "view 12");
    // Without a variable the object's default is shown; an empty second
    // element is no variable.
    EXPECT_EQ(composed("compose_form m {body {}} ok"),
              kTag + "<b>Body </b><input type=text name=\"body\" size=60 value=\"dflt\">" +
                  "<b>OK </b><input type=checkbox name=\"ok\" checked>" + kEnd);
    EXPECT_EQ(ok("set mref_words"), "m");
}

TEST_F(ComposeForm, Options) {
    expect_cases({
        {"compose_form m", kTag + kEnd},
        {"compose_form -opaque {name=f} m",
         "<form method=\"POST\" action=\"/x\" name=f>\n" + kEnd},
        {"compose_form -foo m", kTag + kEnd},
        {"compose_form -type simple m", kTag + kEnd},
        {"compose_form -type multipart m", kMultipartTag + kEnd},
        {"compose_form -multipart -type simple m", kMultipartTag + kEnd},
        {"compose_form {} -opaque {} {} m {}", kTag + kEnd},
        // A value word is taken whatever it looks like.
        {"compose_form -opaque -multipart m",
         "<form method=\"POST\" action=\"/x\" -multipart>\n" + kEnd},
    });
    // -opaque last leaves no mref: only the mref error.
    EXPECT_EQ(err("compose_form -opaque"), "compose_form: no mref supplied");
}

TEST_F(ComposeForm, Items) {
    ok("set v {a<b}; set Vek_NonBreakingSpace {&nbsp;}");
    expect_cases({
        {"compose_form m -break -para", kTag + "<br>\n<p>\n" + kEnd},
        {"compose_form m -html {<i>raw</i>}", kTag + "<i>raw</i>\n" + kEnd},
        {"compose_form m -space -spaces 2 -nl", kTag + " &nbsp;&nbsp;\n\n" + kEnd},
        {"compose_form m -spaces 0 -spaces x", kTag + "\n\n" + kEnd},
        {"compose_form m -insvar v -insexp {string length $v}", kTag + "a<b3" + kEnd},
        {"compose_form m -embed {some script}", kTag + "E(some script)" + kEnd},
        {"compose_form m {} -space {}", kTag + " " + kEnd},
    });
    // Value words of items may look like items.
    ok("set -para P");
    EXPECT_EQ(composed("compose_form m -html -break -insvar -para"), kTag + "-break\nP" + kEnd);

    // -spaces runs the native procedure whatever now bears the name.
    ok("rename spaces {}; proc spaces args {return WRONG}; set Vek_NonBreakingSpace _");
    EXPECT_EQ(composed("compose_form m -spaces 3"), kTag + "___\n" + kEnd);
}

// Variables and scripts are the caller's; bytes are counted as bytes.
TEST_F(ComposeForm, CallerScopeAndBytes) {
    ok("set local G; set val G");
    ok(R"(proc page {} {
        set local L
        set val "caf\xe9 \u20ac"
        compose_form m -insvar local -insexp {set local} {body val}
    })");
    EXPECT_EQ(composed("page"),
              kTag + "LL<b>Body </b><input type=text name=\"body\" size=60 value=\"caf\xe9 ?\">" +
                  kEnd);
    // mlink_url runs in the caller's frame too.
    ok("proc mlink_url {args} {return [uplevel 1 {set local}]}");
    EXPECT_EQ(composed("page").find("<form method=\"POST\" action=\"L\" >\nLL<b>"), 0u);
}

TEST_F(ComposeForm, HostileValuesEscaped) {
    ok(R"(set bodyVar {"><script>x</script>})");
    ok(R"(proc mlink_url {args} {set ::mref_words $args; return {/x?a="<b>"&c=1}})");
    EXPECT_EQ(composed("compose_form {view {[error boom]} $x} {body bodyVar}"),
              "<form method=\"POST\" action=\"/x?a=&#34;&#60;b&#62;&#34;&c=1\" >\n"
              "<b>Body </b><input type=text name=\"body\" size=60 "
              "value=\"&#34;&#62;&#60;script&#62;x&#60;/script&#62;\">" +
                  kEnd);
    // The mref words reach mlink_url as they are, never evaluated.
    EXPECT_EQ(ok("lindex $mref_words 1"), "[error boom]");
    EXPECT_EQ(ok("lindex $mref_words 2"), "$x");
    // An item word is a list, not a script.
    EXPECT_EQ(err("compose_form m {[error boom]}"),
              "compose_form: unknown form object \"[error boom]\"");
}

TEST_F(ComposeForm, Messages) {
    const std::string notag;
    expect_errors({
        {"compose_form -type", "compose_form -type requires a value", nullptr, notag},
        {"compose_form -type fancy m", "compose_form: -type fancy is not supported.", nullptr,
         notag},
        {"::compose_form -type", "::compose_form -type requires a value", nullptr, notag},
        {"compose_form", "compose_form: no mref supplied", nullptr, notag},
        {"compose_form -multipart {} -foo", "compose_form: no mref supplied", nullptr, notag},
        {"compose_form \"a {b\"", "unmatched open brace in list", nullptr, notag},
        {"compose_form m -html", "compose_form: -html needs a value", nullptr, kTag},
        {"compose_form m -insexp", "compose_form: -insexp needs an expression", nullptr, kTag},
        {"compose_form m -insvar", "compose_form: -insvar needs a variable", nullptr, kTag},
        {"compose_form m -embed", "compose_form: -embed needs a script", nullptr, kTag},
        {"::compose_form m -break -spaces", "::compose_form: -spaces needs a value", nullptr,
         kTag + "<br>\n"},
        {"compose_form m title nosuch", "compose_form: unknown form object \"nosuch\"",
         nullptr, kTag + kTitle},
        {"compose_form m {nosuch v}", "compose_form: unknown form object \"nosuch v\"", nullptr,
         kTag},
        {"compose_form m {title missing}",
         "compose_form: default value variable for object title does not exist", nullptr,
         kTag},
        {"compose_form m {a {b}c}", "list element in braces followed by \"c\" instead of space",
         "\n from compose_form object", kTag},
        {"compose_form m -insvar nosuch", "compose_form: -insvar nosuch (variable does not exist)",
         nullptr, kTag},
        {"compose_form m -space -insexp {error bad}", "bad", "\nfrom compose_form -insexp",
         kTag + " "},
        {"compose_form m -insexp {unset ::Vek_ResponseLength}",
         "Attempt to emit content before begin_response", "\nfrom compose_form -insexp", kTag},
    });

    ok("proc Vek__ComposeFormEmbed {script} {error {embed down}}");
    ok("Vek__define_form_object frob x frob");
    ok("unset C_formobj_table(title,mapVar)");
    expect_errors({
        {"compose_form m -embed {x y}", "embed down", "\nfrom compose_form -embed", kTag},
        {"compose_form m frob", "Unknown compose_form option/object: frob (object is frob)",
         "\n from compose_form", kTag},
        {"compose_form m title",
         "can't read \"C_formobj_table(title,mapVar)\": no such element in array",
         "\n from compose_form", kTag},
    });

    // Emits that fail after their value was read.
    ok("trace add variable v read {apply {args {unset ::Vek_ResponseLength}}}; set v 1");
    expect_errors({
        {"compose_form m -insvar v", "Attempt to emit content before begin_response",
         "\ncalled from compose_form", kTag},
        {"compose_form m {body v}", "Attempt to emit content before begin_response",
         "\ncalled from compose_form", kTag},
    });

    ok("proc mlink_url {args} {error \"no link for $args\"}");
    expect_errors({{"compose_form {a b}", "no link for a b", nullptr, notag}});
}

TEST_F(ComposeForm, MissingStateAndCommands) {
    // Before begin_response nothing is appended.
    ok("unset -nocomplain Vek_ResponseLength Vek_ResponseBuffer");
    EXPECT_EQ(err("compose_form m -break"), "Attempt to emit content before begin_response");
    EXPECT_EQ(ok("info exists Vek_ResponseBuffer"), "0");

    ok("start; set class $Vek_CurrentForumClass; unset Vek_CurrentForumClass");
    EXPECT_EQ(err("compose_form m"), "can't read \"Vek_CurrentForumClass\": no such variable");
    EXPECT_NE(ok("set errorInfo").find("\nClass name needed to access form objects."),
              std::string::npos);
    ok("set Vek_CurrentForumClass $class");

    ok("rename emitln saved_emitln");
    EXPECT_EQ(err("compose_form m"),
              "the emitln command is required for this operation to complete");
    ok("rename emit saved_emit");
    EXPECT_EQ(err("compose_form m"), "the emit command is required for this operation to complete");
    EXPECT_EQ(get_bytes("Vek_ResponseBuffer"), "");
}

// emit and emitln are the commands bearing those names when the call
// starts, invoked directly with their name and one text.
TEST_F(ComposeForm, EmitCommandsOfTheCall) {
    ok(R"(
        rename emit native_emit
        proc emit {args} {lappend ::seen [list emit {*}$args]; native_emit {*}$args}
    )");
    EXPECT_EQ(composed("compose_form m -space -insexp {set x 1}"), kTag + " 1" + kEnd);
    EXPECT_EQ(ok("set seen"), "{emit { }} {emit 1}");

    // Renamed while the call runs: still the same command.
    EXPECT_EQ(composed("compose_form m -insexp {rename emit other_emit; set x A} -space"),
              kTag + "A " + kEnd);

    // Deleted or replaced while the call runs: a clear error, never the
    // procedure of a command that is gone.
    ok("rename other_emit emit");
    const char* deletes[] = {"rename emit {}", "proc emit args {}"};
    for (const char* d : deletes) {
        ok("start");
        EXPECT_EQ(err(std::string("compose_form m -space -insexp {") + d + "; set x A}"),
                  "the emit command is required for this operation to complete");
        EXPECT_NE(ok("set errorInfo").find("\nfrom compose_form -insexp"), std::string::npos);
        EXPECT_EQ(get_bytes("Vek_ResponseBuffer"), kTag + " ");
        ok("proc emit {args} {native_emit {*}$args}");
    }
    ok("rename emit {}; rename native_emit emit");
    ok("start");
    EXPECT_EQ(err("compose_form m -insexp {proc emitln args {}; set x A}"),
              "the emitln command is required for this operation to complete");
    EXPECT_NE(ok("set errorInfo").find("\ncalled from compose_form"), std::string::npos);
    EXPECT_EQ(get_bytes("Vek_ResponseBuffer"), kTag + "A");
}

}  // namespace
