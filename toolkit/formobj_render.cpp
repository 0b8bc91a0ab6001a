// The form-object renderer and Vek_object_to_html.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/formobj.h"
#include "toolkit/formobj_elements.h"

namespace {

const char q = '"';

// One value for each way of building a field, not for each type: hidden, password and file share
// input, while checkbox and radio share check.
enum class Kind { textbox, text, labelfield, input, check, selectbox, submit, reset };

struct TypeRow {
    const char* type;
    Kind kind;
    const char* tag;  // opening text of the field
};
// Where the opening text ends in "name=", the case in render_form_object must start with the
// quoted name. The submit and reset rows stop earlier because a button's name is optional or
// absent.
const TypeRow kTypes[] = {
    {"textbox", Kind::textbox, "<textarea name="},
    {"text", Kind::text, "<input type=text name="},
    {"labelfield", Kind::labelfield, ""},
    {"hidden", Kind::input, "<input type=hidden name="},
    {"password", Kind::input, "<input type=password name="},
    {"file", Kind::input, "<input type=file name="},
    {"checkbox", Kind::check, "<input type=checkbox name="},
    {"radio", Kind::check, "<input type=radio name="},
    {"selectbox", Kind::selectbox, "<select name="},
    {"submit", Kind::submit, "<input type=submit"},
    {"reset", Kind::reset, "<input type=reset"},
};

// Event elements appended unchanged, each when it exists.
std::string events(FormObjElements& el, std::initializer_list<const char*> keys) {
    std::string out, v;
    for (const char* k : keys) {
        // Nothing is put around the element's text, so it has to bring its own leading space and
        // attribute name.
        if (el.have(k, v)) out += v;
    }
    return out;
}

std::string value_attribute(const std::string& value) {
    // An empty value leaves the attribute out altogether.
    return value.empty() ? std::string() : " value=\"" + html_escape(value) + "\"";
}

// Adds the quotes and nothing else; select_choices escapes its values before calling it.
std::string quoted(const std::string& text) { return q + text + q; }

// The choices of a selection box, one line each; false with the message
// when the options element is not a list.
bool select_choices(Tcl_Interp* interp, const std::string& options, std::string& out) {
    Tcl_Obj* list = Tcl_NewStringObj(options.data(), static_cast<int>(options.size()));
    // The element arrays fetched below belong to this list, so the reference is held until the
    // last choice has been written.
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** choices = nullptr;
    bool ok = Tcl_ListObjGetElements(interp, list, &n, &choices) == TCL_OK;
    for (int i = 0; ok && i < n; ++i) {
        int m = 0;
        Tcl_Obj** parts = nullptr;
        // A choice that is not itself a list is skipped without a message, and the remaining ones
        // are still written.
        if (Tcl_ListObjGetElements(nullptr, choices[i], &m, &parts) != TCL_OK) continue;
        out += "<option";
        // A choice is a list of shown text, value and state. "Red r selected" shows Red, sends r
        // and is preselected; with an empty or absent value no value attribute is written.
        if (m >= 2 && Tcl_GetCharLength(parts[1]) > 0) {
            out += " value=" + quoted(html_escape(Tcl_GetString(parts[1])));
        }
        if (m >= 3) {
            // The state must match one of the two words exactly; other texts are ignored.
            const char* state = Tcl_GetString(parts[2]);
            if (std::strcmp(state, "selected") == 0) out += " selected";
            if (std::strcmp(state, "disabled") == 0) out += " disabled";
        }
        out += ">";
        // An empty choice has no parts and gives an option without text.
        if (m >= 1) out += Tcl_GetString(parts[0]);
        out += "\n";
    }
    Tcl_DecrRefCount(list);
    return ok;
}

// Text that is not an integer gives false without leaving a message, so "3" passes while "1" and
// "many" do not.
bool is_integer_above_one(const std::string& text) {
    int n = 0;
    return Tcl_GetInt(nullptr, text.c_str(), &n) == TCL_OK && n > 1;
}

}  // namespace

int render_form_object(Tcl_Interp* interp, const std::string& obj, Tcl_Obj* value) {
    Tcl_Obj* cls = Tcl_GetVar2Ex(interp, "Vek_CurrentForumClass", nullptr,
                                 TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!cls) {
        Tcl_AddErrorInfo(interp, "\nClass name needed to access form objects.");
        return TCL_ERROR;
    }
    // The table name is fixed here for the whole rendering, so a later change of the current class
    // does not affect the reads through el.
    FormObjElements el(interp, std::string(Tcl_GetString(cls)) + "_formobj_table", obj);

    Tcl_CmdInfo nlt;
    // Checked for each object, even one without a labelId, because the label and button routines
    // receive this record and may call nlt through it.
    if (!Tcl_GetCommandInfo(interp, "nlt", &nlt)) {
        Tcl_ResetResult(interp);
        return znt::error(interp, "the nlt command is required for this operation to complete");
    }

    std::string type;
    if (!el.need("type", type)) return TCL_ERROR;
    const TypeRow* row = nullptr;
    for (const TypeRow& r : kTypes) {
        // The type words in the table are distinct, so at most one row matches and the loop needs
        // no early exit.
        if (type == r.type) row = &r;
    }
    if (!row) {
        return znt::error(interp, "Unknown compose_form option/object: " + type + " (object is " +
                                      obj + ")");
    }

    // Every element the row needs is read before anything runs nlt.
    std::string name, cols, rows, wrap, options, text;
    const Kind kind = row->kind;
    // These four switches state which elements are mandatory for each kind. A label field shows
    // only its label and value, and a reset button sends nothing, so neither needs a name.
    bool needName = kind != Kind::labelfield && kind != Kind::reset;
    bool needCols = kind == Kind::textbox || kind == Kind::text || kind == Kind::input;
    bool needRows = kind == Kind::textbox || kind == Kind::selectbox;
    bool needValue = kind != Kind::selectbox && kind != Kind::submit && kind != Kind::reset;
    if (needName && !el.need("mapVar", name)) return TCL_ERROR;
    if (kind == Kind::textbox && !el.need("textWrap", wrap)) return TCL_ERROR;
    if (needRows && !el.need("rows", rows)) return TCL_ERROR;
    if (needCols && !el.need("columns", cols)) return TCL_ERROR;
    std::string val;
    if (needValue) {
        if (value) {
            // A given value, even an empty one, replaces the default, and the default element is
            // then not read, so it may be missing.
            val = Tcl_GetString(value);
        } else if (!el.need("default", val)) {
            return TCL_ERROR;
        }
    }
    bool on = false;
    if (kind == Kind::check || kind == Kind::selectbox) {
        const char* key = kind == Kind::check ? "selected" : "multiValued";
        // Unlike el.flag, this insists that the element exists; only a text that is not boolean
        // counts as off.
        if (!el.need(key, text)) return TCL_ERROR;
        int b = 0;
        on = Tcl_GetBoolean(nullptr, text.c_str(), &b) == TCL_OK && b;
    }
    std::string choices;
    if (kind == Kind::selectbox) {
        if (!el.need("options", options)) return TCL_ERROR;
        // The choices are built this early so that a malformed options list fails before nlt has
        // been called.
        if (!select_choices(interp, options, choices)) return TCL_ERROR;
    }

    std::string html, before, after;
    // Buttons carry their label as the value attribute, so they get no separate label text.
    if (kind != Kind::submit && kind != Kind::reset) {
        // The label goes into one of the two strings and the other stays empty, so both can be
        // added around the field without a further test.
        bool labelAfter = el.flag("labelAfter");
        (labelAfter ? after : before) = form_label_text(el, nlt, labelAfter);
    }
    html += before;
    html += row->tag;
    switch (kind) {
    case Kind::textbox:
        html += quoted(name);
        // With "off", the default of the definition, or an empty text, no wrap attribute is
        // written.
        if (wrap != "off" && !wrap.empty()) html += " wrap=" + quoted(wrap);
        html += " rows=" + rows + " cols=" + cols;
        html += events(el, {"onblur", "onchange", "onfocus", "onselect"});
        // The tag is closed only after the events, because they are attributes of the opening tag.
        html += ">" + html_escape(val) + "</textarea>";
        break;
    case Kind::text:
        html += quoted(name) + " size=" + cols + value_attribute(val);
        html += events(el, {"onblur", "onchange", "onfocus", "onselect"}) + ">";
        break;
    case Kind::labelfield:
        if (!val.empty()) html += " " + val;
        break;
    case Kind::input:
        html += quoted(name) + " size=" + cols + value_attribute(val) + ">";
        break;
    case Kind::check:
        html += quoted(name) + value_attribute(val);
        if (on) html += " checked";
        html += events(el, {"onclick"}) + ">";
        break;
    case Kind::selectbox:
        html += quoted(name);
        if (on) html += " multiple";
        // The default of one row writes no size, while rows set to 5 gives size=5.
        if (is_integer_above_one(rows)) html += " size=" + rows;
        html += events(el, {"onblur", "onchange", "onfocus"}) + ">\n";
        html += choices + "</select>";
        break;
    case Kind::submit: {
        // The mapVar element must exist for a submit button but may be empty, which leaves the
        // button without a name.
        if (!name.empty()) html += " name=" + quoted(name);
        html += events(el, {"onclick"});
        std::string target;
        if (el.have("target", target) && !target.empty()) html += " target=" + quoted(target);
        // form_button_value brings its own leading space and quotes, so it can follow the other
        // attributes directly.
        html += form_button_value(el, nlt) + ">";
        break;
    }
    case Kind::reset:
        html += events(el, {"onclick"}) + form_button_value(el, nlt) + ">";
        break;
    }
    html += after;
    // Set at the very end, since the catalog lookup clears the interpreter's result each time it
    // runs.
    znt::set_result(interp, html);
    return TCL_OK;
}

// Vek_object_to_html obj ?value?
int cmd_Vek_object_to_html(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // objc counts the command word, so two words mean the stored default is used and three mean
    // the last one replaces it.
    if (objc != 2 && objc != 3) return znt::error(interp, "wrong # args");
    return render_form_object(interp, Tcl_GetString(objv[1]), objc == 3 ? objv[2] : nullptr);
}
