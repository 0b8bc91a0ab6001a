// Text routines of the form-object renderer: HTML escape, label text and
// button values.
#include "toolkit/formobj.h"
#include "toolkit/formobj_elements.h"

#include <vector>

// The ampersand passes unchanged, so character references already in the text survive. The
// replacements contain none of the three escaped characters, so escaping a text twice gives the
// same result as escaping it once.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&#34;"; break;
        case '<': out += "&#60;"; break;
        case '>': out += "&#62;"; break;
        default: out += c;
        }
    }
    return out;
}

// Joins object and key as the definition does, for example "city,rows". When the element is
// missing, out keeps its old content, and flags alone decides whether the interpreter gets a
// message.
bool FormObjElements::read(const char* key, std::string& out, int flags) {
    std::string element = obj_ + "," + key;
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_, table_.c_str(), element.c_str(), TCL_GLOBAL_ONLY | flags);
    if (!v) return false;
    int len = 0;
    const char* s = Tcl_GetStringFromObj(v, &len);
    out.assign(s, static_cast<size_t>(len));
    return true;
}

bool FormObjElements::flag(const char* key) {
    std::string text;
    int b = 0;
    // The null interpreter keeps a text that is not boolean from leaving a message, and b is
    // looked at only after the conversion succeeded.
    return have(key, text) && Tcl_GetBoolean(nullptr, text.c_str(), &b) == TCL_OK && b;
}

namespace {

// nlt labelId ?label?, invoked through its command procedure; false when
// there is no labelId. *ok tells whether nlt succeeded.
bool catalog_label(FormObjElements& el, const Tcl_CmdInfo& nlt, std::string& id,
                   std::string& text, bool* ok) {
    // The definition stores an empty labelId when none was given, so empty has to count as missing
    // for the callers to fall back to the plain label.
    if (!el.have("labelId", id) || id.empty()) return false;
    std::string label;
    std::vector<Tcl_Obj*> words = {Tcl_NewStringObj("nlt", -1),
                                   Tcl_NewStringObj(id.data(), static_cast<int>(id.size()))};
    if (el.have("label", label)) {
        words.push_back(Tcl_NewStringObj(label.data(), static_cast<int>(label.size())));
    }
    // The command procedure is called directly, so this function must hold the references itself
    // while nlt uses the words.
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    Tcl_Interp* interp = el.interp();
    Tcl_ResetResult(interp);
    *ok = nlt.objProc(nlt.objClientData, interp, static_cast<int>(words.size()), words.data()) ==
          TCL_OK;
    // The text is copied before the reset below wipes the result. After a failure the message is
    // dropped, and the callers show the id between question marks: greeting becomes ?greeting?.
    if (*ok) text = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    return true;
}

}  // namespace

std::string form_label_text(FormObjElements& el, const Tcl_CmdInfo& nlt, bool after) {
    std::string out;
    // A label that follows its field needs this space to keep the two apart.
    if (after) out += ' ';
    std::string render, pos, id, text;
    bool bold = el.have("labelRender", render) && render == "bold";
    if (bold) out += "<b>";
    bool ok = false;
    if (catalog_label(el, nlt, id, text, &ok)) {
        out += ok ? text : "?" + id + "?";
    } else if (el.have("label", text)) {
        out += text;
    }
    // The separator is added inside the bold part, and a missing labelPos gives a space just as
    // "adjacent" does.
    out += el.have("labelPos", pos) && pos == "break" ? "<br>" : " ";
    if (bold) out += "</b>";
    return out;
}

// Picks its text in the same order as form_label_text, catalog first and plain label second, but
// escapes it, since a double quote would otherwise end the attribute early.
std::string form_button_value(FormObjElements& el, const Tcl_CmdInfo& nlt) {
    std::string out = " value=\"";
    std::string id, text;
    bool ok = false;
    if (catalog_label(el, nlt, id, text, &ok)) {
        out += ok ? html_escape(text) : "?" + html_escape(id) + "?";
    } else if (el.have("label", text)) {
        out += html_escape(text);
    }
    return out + "\"";
}
