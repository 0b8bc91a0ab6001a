// Form objects: definitions into <class>_formobj_table, their procedures,
// their HTML for every type, escaping and the messages.
#include <gtest/gtest.h>

#include <string>

#include "script_test.h"
#include "toolkit/formobj.h"

namespace {

// Scripts' side: a conflict check answering from ::taken, a handler that
// records its words, and a catalog for nlt that fails for keys holding
// "broken".
const char kScripts[] = R"(
set Vek_CurrentForumClass C
set taken {}
proc Vek__CheckObjectConflict {name} {expr {$name in $::taken}}
proc Vek__form_obj_handler {args} {set ::handled $args; return handled}
proc catalog {sub key var} {
    if {[string match *broken* $key]} {error "catalog is down"}
    upvar 1 $var text
    if {[info exists ::catalog_data($key)]} {
        set text $::catalog_data($key)
        return 1
    }
    return -1
}
array set catalog_data {
    //hello {Hello there}
    //say   {Say "hi" <now>}
}
set Vek_NLCatalog catalog
proc def {args} {Vek__define_form_object {*}$args}
)";

// One row of a rendering table. The setup runs on an empty table, render is appended to
// Vek_object_to_html as script text, so it may hold an object name and a value, and html has to
// match the whole result exactly.
struct RenderCase {
    const char* setup;   // definitions and element changes
    const char* render;  // the Vek_object_to_html words
    const char* html;
};

// Gives each test an interpreter with the stub procedures of kScripts and with C as the current
// class, so that definitions land in C_formobj_table. Tests change the stubs through ::taken and
// ::catalog_data or by redefining the procedures.
class FormObj : public zt::ScriptTest {
protected:
    void SetUp() override {
        // The forum family registers the command in every interpreter.
        ASSERT_EQ(ok("info commands Vek__define_form_object"), "Vek__define_form_object");
        // Has to follow the check above, since the def wrapper made here calls the command
        // directly. It expands its words, so def with no words reaches the command with none.
        ok(kScripts);
    }
    // Each case on a fresh table of class C.
    template <size_t N>
    void check_renders(const RenderCase (&cases)[N]) {
        // Just the table is dropped between cases. Object procedures, renamed commands and globals
        // carry over to the next row, so a row that replaces a command belongs at the end of its
        // list.
        for (const auto& c : cases) {
            ok("unset -nocomplain C_formobj_table");
            ok(c.setup);
            EXPECT_EQ(ok(std::string("Vek_object_to_html ") + c.render), c.html) << c.setup;
        }
    }
    // The elements of object obj in class C, sorted, as key value pairs.
    std::string elements(const std::string& obj) {
        // Cuts the object name and the comma off each key: for title the range starts at index 6,
        // so title,rows becomes rows. The name goes into a glob pattern and into script text
        // unquoted, so pass plain names here.
        return ok("set r {}; foreach k [lsort [array names C_formobj_table " + obj +
                  ",*]] {lappend r [string range $k " + std::to_string(obj.size() + 1) +
                  " end] $C_formobj_table($k)}; set r");
    }
};

// Pins every element that a definition writes, with two options given and the rest at their
// defaults. There is no onClick or onChange among them, and mapVar falls back to the object's own
// name.
TEST_F(FormObj, DefinitionWritesTheTable) {
    EXPECT_EQ(ok("def text textfield title -label Title -cols 40"), "");
    EXPECT_EQ(elements("title"),
              "columns 40 default {} label Title labelAfter 0 labelId {} labelPos adjacent "
              "labelRender bold mapVar title maxLength {} multiValued 0 options {} rows 1 "
              "selected 0 textWrap off type text");

    // The object's procedure hands its words to the handler.
    EXPECT_EQ(ok("title set x {y z}"), "handled");
    // The object's name comes first, ahead of the caller's words, and {y z} is still one word, so
    // the handler can tell which object was called and with what.
    EXPECT_EQ(ok("set handled"), "title set x {y z}");
    EXPECT_EQ(ok("info args title"), "args");
}

// Each row looks at a single element after one definition of the object o. Rows that give a pair
// of opposite options, or the same option twice, show that the last one wins.
TEST_F(FormObj, DefinitionOptions) {
    struct Case {
        const char* options;
        const char* key;
        const char* value;
    };
    // A value option at the very end has nothing to take and is passed over without an error:
    // -cols alone leaves the default of 60, and -rows 3 -rows keeps the 3. An empty -mapto is
    // stored as an empty string and does not fall back to the object's name.
    const Case cases[] = {
        {"-label {<i>L</i>}", "label", "<i>L</i>"},
        {"-labelid tag", "labelId", "tag"},
        {"-labelbreak", "labelPos", "break"},
        {"-labelbreak -labeladj", "labelPos", "adjacent"},
        {"-labelnormal", "labelRender", "normal"},
        {"-labelnormal -labelbold", "labelRender", "bold"},
        {"-labelafter", "labelAfter", "1"},
        {"-labelafter -labelbefore", "labelAfter", "0"},
        {"-rows 5", "rows", "5"},
        {"-cols 10 -cols 20", "columns", "20"},
        {"-default {a b}", "default", "a b"},
        {"-mapto field", "mapVar", "field"},
        {"-mapto {}", "mapVar", ""},
        {"-maxlength 30", "maxLength", "30"},
        {"-multi", "multiValued", "1"},
        {"-multi -single", "multiValued", "0"},
        {"-selected", "selected", "1"},
        {"-selected -deselected", "selected", "0"},
        {"-wrap virtual", "textWrap", "virtual"},
        {"-onClick go()", "onClick", "go()"},
        {"-onChange ch()", "onChange", "ch()"},
        {"-cols", "columns", "60"},          // a value option as the last word
        {"-rows 3 -rows", "rows", "3"},
    };
    // Needed because a definition leaves some elements of an earlier one in place: without it the
    // onClick of one row would still be there in the next.
    for (const auto& c : cases) {
        ok("unset -nocomplain C_formobj_table");
        ok(std::string("def text textfield o ") + c.options);
        EXPECT_EQ(ok(std::string("set C_formobj_table(o,") + c.key + ")"), c.value) << c.options;
    }

    // onClick and onChange only when not empty; a later definition leaves
    // an earlier one in place, while options is always reset.
    ok("unset C_formobj_table; def text textfield o -onClick {} -onChange {}");
    EXPECT_EQ(ok("array names C_formobj_table o,on*"), "");
    // Three steps on one object: set both events, put two options in by hand, then define it again
    // with an empty -onClick. Afterwards the events are the old ones, while type and options come
    // from the second definition.
    ok("def text textfield o -onClick a() -onChange b()");
    ok("set C_formobj_table(o,options) {x y}");
    ok("def checkbox checkbox o -onClick {}");
    EXPECT_EQ(ok("list $C_formobj_table(o,onClick) $C_formobj_table(o,onChange)"), "a() b()");
    EXPECT_EQ(ok("list $C_formobj_table(o,type) $C_formobj_table(o,options)"), "checkbox {}");

    // Any type word is accepted; the table follows the current class.
    ok("set Vek_CurrentForumClass D; def frob thing f");
    EXPECT_EQ(ok("set D_formobj_table(f,type)"), "frob");
    EXPECT_EQ(ok("info exists C_formobj_table(f,type)"), "0");
}

// Covers the refusals, then the longest words that pass, then how the conflict check's answer is
// read, and last what a failing write to the table leaves behind.
TEST_F(FormObj, DefinitionMessages) {
    struct Case {
        std::string script, result;
    };
    // Each length row is one character over its limit: 88 for a name of at most 87, 100 for a type
    // of at most 99, 152 for a label id of at most 151. Option names are matched by case, so
    // -Label and -onclick are unknown although -label and -onClick exist.
    const Case cases[] = {
        {"def", "Insufficient number of arguments for form object."},
        {"def text", "Insufficient number of arguments for form object."},
        {"def text textfield", "You must name the textfield"},
        {"def text textfield t -label x -bogus", "Unknown option -bogus for form object t"},
        {"def text textfield t -Label x", "Unknown option -Label for form object t"},
        {"def text textfield t -onclick x", "Unknown option -onclick for form object t"},
        {"set taken {t u}; def text textfield t",
         "Form object \"t\" (textfield) conflicts with another object or procedure"},
        {"def text textfield [string repeat n 88]",
         "Form object name \"" + std::string(88, 'n') + "\" is longer than 87 characters"},
        {"def [string repeat y 100] sub t",
         "Type of form object t \"" + std::string(100, 'y') + "\" is longer than 99 characters"},
        {"def text textfield t -labelid [string repeat i 152]",
         "Label id of form object t \"" + std::string(152, 'i') +
             "\" is longer than 151 characters"},
        {"unset Vek_CurrentForumClass; def text textfield t", "Current forum class not established"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err(c.script), c.result) << c.script;
        // Puts back what a row may have changed, the class and the taken names. The table is left
        // alone on purpose, because the check after the loop relies on seeing anything that a
        // refused definition wrote.
        ok("set Vek_CurrentForumClass C; set taken {}");
    }
    // No table and no procedure t after all these rows: the words are checked in full before the
    // first element is written, so a refused definition leaves nothing half made.
    EXPECT_EQ(ok("info exists C_formobj_table"), "0");
    EXPECT_EQ(ok("info procs t"), "");

    // Longest accepted words; a conflict check that fails or answers text
    // counts as no conflict.
    ok("def [string repeat y 99] sub [string repeat n 87] -labelid [string repeat i 151]");
    ok("proc Vek__CheckObjectConflict {name} {error {check failed}}; def text textfield a");
    // The answer counts by its leading decimal number, with blanks and a sign allowed before it.
    // Here +0x1 stops at the x and gives 0, so b is accepted, while -2 items further down gives
    // -2, which is not zero and so a conflict.
    ok("proc Vek__CheckObjectConflict {name} {return { +0x1}}; def text textfield b");
    // With the command gone altogether there is nobody to report a conflict, and the definition
    // goes ahead.
    ok("rename Vek__CheckObjectConflict {}; def text textfield c");
    ok("proc Vek__CheckObjectConflict {name} {return { -2 items}}");
    EXPECT_EQ(err("def text textfield d"),
              "Form object \"d\" (textfield) conflicts with another object or procedure");
    // The result text is read even when the check ends in an error: 7 is a conflict here, whereas
    // check failed above has no number in it and is none.
    ok("proc Vek__CheckObjectConflict {name} {error 7}");
    EXPECT_EQ(err("def text textfield e"),
              "Form object \"e\" (textfield) conflicts with another object or procedure");
    ok("rename Vek__CheckObjectConflict {}");

    // A refused write ends the definition; earlier elements stay written
    // (a write trace runs once the value is set).
    ok("trace add variable C_formobj_table write "
       "{apply {{n e op} {if {[string match *,rows $e]} {error refused}}}}");
    EXPECT_EQ(err("def text textfield w"), "can't set \"C_formobj_table(w,rows)\": refused");
    // This list fixes the order of writing: type and the label elements come before rows, while
    // columns, mapVar and the others come after it and are missing. The trace lets those first
    // writes pass, as it refuses just keys ending in ,rows.
    EXPECT_EQ(ok("lsort [array names C_formobj_table w,*]"),
              "w,label w,labelAfter w,labelId w,labelPos w,labelRender w,rows w,type");
    // A scalar under the table's name makes the very first write fail, which is why the message
    // names the type element.
    ok("set E_formobj_table scalar; set Vek_CurrentForumClass E");
    EXPECT_EQ(err("def text textfield s"), "can't set \"E_formobj_table(s,type)\": variable isn't array");
}

// Names that Tcl would read as a command call, a variable, an open brace, a separator, an
// expansion or a comment if they were pasted into a script. The object's procedure has to hand
// them on as a single word.
TEST_F(FormObj, HostileNamesStayOneWord) {
    const char* names[] = {"[error injected]", "a b", "$x", "{", "x;error injected", "{*}v", "#c", "a\\"};
    for (const char* n : names) {
        // Sets the variable n directly, so the name is not parsed as script text on its way in.
        // From there on the scripts refer to it as $n, which Tcl substitutes as one word whatever
        // it holds.
        set_bytes("n", n);
        ok("set handled {}; def text textfield $n");
        EXPECT_EQ(ok("$n go"), "handled") << n;
        // Compares with a list built by Tcl itself, so the quoting has to agree for each name. An
        // injected error command would already have made the call above fail.
        EXPECT_EQ(ok("expr {$handled eq [list $n go]}"), "1") << n;
        EXPECT_EQ(ok("set C_formobj_table($n,mapVar)"), n);
    }
}

// The label markup is written even for an empty label, hence the <b> </b> in front of so many
// results. A value given in the call replaces the default, and an empty one counts as given: with
// -default d, the call t {} shows no value at all.
TEST_F(FormObj, RendersEachType) {
    // Event elements hold the whole attribute with its leading blank and are copied as they stand;
    // text fields use four of the six set here and leave out onclick and onClick. Words such as
    // maybe do not count as true for labelAfter or selected. In a selection box an option is
    // label, value and state: an empty value is left out, a state other than selected or disabled
    // is ignored, and a {b}c, which is no valid list, gives a bare option. Size appears for 5
    // rows, not for the default 1 or for x.
    const RenderCase cases[] = {
        // text fields, labels around them
        {"def text textfield t", "t", "<b> </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t", "t a<b",
         "<b> </b><input type=text name=\"t\" size=60 value=\"a&#60;b\">"},
        {"def text textfield t -default d", "t {}", "<b> </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t -default d -cols 20 -mapto f -labelafter -label L", "t",
         "<input type=text name=\"f\" size=20 value=\"d\"> <b>L </b>"},
        {"def text textfield t -label L -labelbreak -labelnormal", "t",
         "L<br><input type=text name=\"t\" size=60>"},
        {"def text textfield t -label L; set C_formobj_table(t,labelAfter) maybe", "t",
         "<b>L </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t; foreach e {onblur onchange onfocus onselect onclick onClick} "
         "{set C_formobj_table(t,$e) \" $e=x()\"}",
         "t",
         "<b> </b><input type=text name=\"t\" size=60 onblur=x() onchange=x() onfocus=x() "
         "onselect=x()>"},
        // text boxes
        {"def textbox textbox b -rows 4 -cols 30 -default {x<y} -wrap virtual -label Body "
         "-labelbreak -labelnormal",
         "b", "Body<br><textarea name=\"b\" wrap=\"virtual\" rows=4 cols=30>x&#60;y</textarea>"},
        {"def textbox textbox b -default old -wrap {}", "b {new \"text\"}",
         "<b> </b><textarea name=\"b\" rows=1 cols=60>new &#34;text&#34;</textarea>"},
        // label fields: the value unescaped
        {"def labelfield labelfield l -label Name -default {<i>v</i>}", "l",
         "<b>Name </b> <i>v</i>"},
        {"def labelfield labelfield l -label Name -default v", "l {}", "<b>Name </b>"},
        // plain inputs
        {"def hidden hiddenfield h -default 5", "h",
         "<b> </b><input type=hidden name=\"h\" size=60 value=\"5\">"},
        {"def password passwordfield p -cols 8", "p",
         "<b> </b><input type=password name=\"p\" size=8>"},
        {"def file filefield f -mapto upload", "f",
         "<b> </b><input type=file name=\"upload\" size=60>"},
        // check boxes and radio buttons
        {"def checkbox checkbox c -selected -default yes", "c",
         "<b> </b><input type=checkbox name=\"c\" value=\"yes\" checked>"},
        {"def checkbox checkbox c; set C_formobj_table(c,selected) maybe", "c",
         "<b> </b><input type=checkbox name=\"c\">"},
        {"def radio radiobutton r -selected -label A -labelafter; "
         "set C_formobj_table(r,onclick) { onclick=\"p()\"}",
         "r 2", "<input type=radio name=\"r\" value=\"2\" checked onclick=\"p()\"> <b>A </b>"},
        // selection boxes
        {"def selectbox selectbox s -rows 5 -multi; set C_formobj_table(s,options) "
         "{{Red red selected} {Green {} disabled} Blue {} {a {b}c} {{<b>x</b>} {a\"b} other}}",
         "s",
         "<b> </b><select name=\"s\" multiple size=5>\n<option value=\"red\" selected>Red\n"
         "<option disabled>Green\n<option>Blue\n<option>\n<option value=\"a&#34;b\"><b>x</b>\n"
         "</select>"},
        {"def selectbox selectbox s; set C_formobj_table(s,options) {{One 1}}", "s",
         "<b> </b><select name=\"s\">\n<option value=\"1\">One\n</select>"},
        {"def selectbox selectbox s -rows x", "s", "<b> </b><select name=\"s\">\n</select>"},
        {"def selectbox selectbox s -rows { 2 }; set C_formobj_table(s,onchange) { onchange=c()}",
         "s", "<b> </b><select name=\"s\" size= 2  onchange=c()>\n</select>"},
        // buttons: no label text, the label as an escaped value
        {"def submit submitbutton go -label {Go >} -mapto {}", "go",
         "<input type=submit value=\"Go &#62;\">"},
        {"def submit submitbutton go; set C_formobj_table(go,target) _top; "
         "set C_formobj_table(go,onclick) { onclick=x()}",
         "go", "<input type=submit name=\"go\" onclick=x() target=\"_top\" value=\"\">"},
        {"def submit submitbutton go; set C_formobj_table(go,target) {}", "go ignored",
         "<input type=submit name=\"go\" value=\"\">"},
        {"def reset resetbutton r -label Clear", "r", "<input type=reset value=\"Clear\">"},
        {"def reset resetbutton r; unset C_formobj_table(r,label)", "r",
         "<input type=reset value=\"\">"},
    };
    check_renders(cases);
}

// A label id is looked up through nlt, with the label as the text to fall back on. With no base
// class set, the id hello is found under the key //hello.
TEST_F(FormObj, CatalogLabels) {
    // The catalog stub gives three outcomes: a text that replaces the label, -1 for an unknown
    // key, which leaves the label or nothing, and an error, which shows the id between question
    // marks. The text of say goes into a text field's label as it is, but is escaped as a button's
    // value. The last row replaces nlt for the rest of the test, so new rows go before it.
    const RenderCase cases[] = {
        {"def text textfield t -labelid hello -label ignored", "t",
         "<b>Hello there </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t -labelid missing -label Fallback", "t",
         "<b>Fallback </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t -labelid missing; unset C_formobj_table(t,label)", "t",
         "<b> </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t -labelid broken -label L", "t",
         "<b>?broken? </b><input type=text name=\"t\" size=60>"},
        {"def text textfield t -labelid say", "t",
         "<b>Say \"hi\" <now> </b><input type=text name=\"t\" size=60>"},
        {"def submit submitbutton go -labelid say", "go",
         "<input type=submit name=\"go\" value=\"Say &#34;hi&#34; &#60;now&#62;\">"},
        {"def reset resetbutton r -labelid {<broken>}", "r",
         "<input type=reset value=\"?&#60;broken&#62;?\">"},
        // nlt is whatever command bears the name, called with its words.
        {"def text textfield t -labelid x -label y; rename nlt real_nlt; "
         "proc nlt {args} {return [list [llength $args] {*}$args]}",
         "t", "<b>2 x y </b><input type=text name=\"t\" size=60>"},
    };
    check_renders(cases);
}

// Sends one hostile value through each way into an attribute or text box: default, value in the
// call, label of a button and value of an option.
TEST_F(FormObj, EscapesHostileValues) {
    const char hostile[] = "\"><script>alert('&x')</script>";
    // Quotes and angle brackets become numeric references; the ampersand and the apostrophe stay
    // as they are, so text that already holds a reference is not escaped twice.
    const char escaped[] = "&#34;&#62;&#60;script&#62;alert('&x')&#60;/script&#62;";
    EXPECT_EQ(html_escape(hostile), escaped);
    // The lengths are spelled out because a zero byte would end a plain C string. Four bytes go in
    // and eight come out: a, the zero byte, the five of &#34; and b.
    EXPECT_EQ(html_escape(std::string("a\0\"b", 4)), std::string("a\0&#34;b", 8));

    set_bytes("v", hostile);
    ok("def text textfield t -default $v; def hidden hiddenfield h; def checkbox checkbox c");
    ok("def textbox textbox b -default $v; def submit submitbutton s -label $v");
    ok("def selectbox selectbox sel; set C_formobj_table(sel,options) [list [list T $v]]");
    // The attribute as each input has to show it, with its leading blank. The text box is checked
    // apart, because there the value is content and has no quotes around it.
    const std::string value = std::string(" value=\"") + escaped + "\"";
    EXPECT_EQ(ok("Vek_object_to_html t"), "<b> </b><input type=text name=\"t\" size=60" + value + ">");
    EXPECT_EQ(ok("Vek_object_to_html h $v"),
              "<b> </b><input type=hidden name=\"h\" size=60" + value + ">");
    EXPECT_EQ(ok("Vek_object_to_html c $v"), "<b> </b><input type=checkbox name=\"c\"" + value + ">");
    EXPECT_EQ(ok("Vek_object_to_html b"),
              std::string("<b> </b><textarea name=\"b\" rows=1 cols=60>") + escaped + "</textarea>");
    EXPECT_EQ(ok("Vek_object_to_html s"), "<input type=submit name=\"s\"" + value + ">");
    EXPECT_EQ(ok("Vek_object_to_html sel"),
              "<b> </b><select name=\"sel\">\n<option" + value + ">T\n</select>");

    // Bytes beyond ASCII pass through unchanged.
    set_bytes("v", "caf\xe9 \xa4\xa2 <");
    EXPECT_EQ(ok_bytes("Vek_object_to_html t $v"),
              "<b> </b><input type=text name=\"t\" size=60 value=\"caf\xe9 \xa4\xa2 &#60;\">");
}

// Errors at rendering time, mostly from elements taken out of a table that was defined properly.
TEST_F(FormObj, RenderMessages) {
    // The type frob passed at definition and is refused just here. An absent element reads as no
    // such element in array, while class D has no table at all and gives no such variable. The row
    // that removes nlt is last because the loop does not bring it back.
    const zt::ScriptCase cases[] = {
        {"Vek_object_to_html", "wrong # args"},
        {"Vek_object_to_html t a b", "wrong # args"},
        {"Vek_object_to_html nope", "can't read \"C_formobj_table(nope,type)\": no such element in array"},
        {"Vek_object_to_html f", "Unknown compose_form option/object: frob (object is f)"},
        {"unset C_formobj_table(t,columns); Vek_object_to_html t",
         "can't read \"C_formobj_table(t,columns)\": no such element in array"},
        {"unset C_formobj_table(t,default); Vek_object_to_html t",
         "can't read \"C_formobj_table(t,default)\": no such element in array"},
        {"unset C_formobj_table(c,selected); Vek_object_to_html c",
         "can't read \"C_formobj_table(c,selected)\": no such element in array"},
        {"set C_formobj_table(s,options) \"{a\"; Vek_object_to_html s", "unmatched open brace in list"},
        {"set Vek_CurrentForumClass D; Vek_object_to_html t",
         "can't read \"D_formobj_table(t,type)\": no such variable"},
        {"rename nlt {}; Vek_object_to_html t", "the nlt command is required for this operation to complete"},
    };
    for (const auto& c : cases) {
        // Rebuilds the table and the class for every row, since rows remove elements or switch to
        // another class.
        ok("unset -nocomplain C_formobj_table; set Vek_CurrentForumClass C");
        ok("def text textfield t; def frob sub f; def checkbox checkbox c");
        ok("def selectbox selectbox s");
        EXPECT_EQ(err(c.script), c.result) << c.script;
    }

    // A missing default does not matter when the value is given; nothing
    // is rendered from a failing object.
    ok("proc nlt {args} {set ::asked 1}; set asked 0; unset C_formobj_table(t,default)");
    // The stub nlt would answer 1 as the label text. The expected blank label shows that an object
    // with an empty label id does not take its label from there.
    EXPECT_EQ(ok("Vek_object_to_html t v"), "<b> </b><input type=text name=\"t\" size=60 value=\"v\">");
    ok("set asked 0; unset C_formobj_table(t,mapVar)");
    err("Vek_object_to_html t v");
    EXPECT_EQ(ok("set asked"), "0");

    ok("unset Vek_CurrentForumClass");
    EXPECT_EQ(err("Vek_object_to_html t"), "can't read \"Vek_CurrentForumClass\": no such variable");
    // The note about the class name is added to the stack trace and not to the message, so it is
    // looked for in errorInfo, before another error can overwrite that variable.
    EXPECT_NE(ok("set errorInfo").find("\nClass name needed to access form objects."),
              std::string::npos);
}

}  // namespace
