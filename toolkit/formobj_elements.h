// Reading one object's elements of a form-object table, and the label
// and button-value texts built from them.
#pragma once

#include <tcl.h>

#include <string>

class FormObjElements {
public:
    FormObjElements(Tcl_Interp* interp, const std::string& table, const std::string& obj)
        : interp_(interp), table_(table), obj_(obj) {}
    // An element the rendering needs: false, with the interpreter's
    // message, when it does not exist.
    bool need(const char* key, std::string& out) { return read(key, out, TCL_LEAVE_ERR_MSG); }
    // An optional element: false when it does not exist.
    bool have(const char* key, std::string& out) { return read(key, out, 0); }
    // An optional boolean: missing or not a boolean counts as false.
    bool flag(const char* key);
    Tcl_Interp* interp() const { return interp_; }

private:
    bool read(const char* key, std::string& out, int flags);
    Tcl_Interp* interp_;
    std::string table_;
    std::string obj_;
};

// The label text, with nlt (the command info) for a labelId; after tells
// that it follows the field.
std::string form_label_text(FormObjElements& el, const Tcl_CmdInfo& nlt, bool after);
// " value=" and the quoted, escaped button text.
std::string form_button_value(FormObjElements& el, const Tcl_CmdInfo& nlt);
