// Form objects: their definition into <class>_formobj_table and their HTML.
#pragma once

#include <tcl.h>

#include <string>

// Registered by the forum family.
int cmd_Vek__define_form_object(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// Registered by the HTML composition family.
int cmd_Vek_object_to_html(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Leaves the HTML of form object obj of the current class as the result;
// value, when not null, stands in for the object's default value.
int render_form_object(Tcl_Interp* interp, const std::string& obj, Tcl_Obj* value);

// Escapes only the double quote, less-than and greater-than signs.
std::string html_escape(const std::string& text);
