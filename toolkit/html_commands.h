// Command procedures of the HTML composition family.
#pragma once

#include <tcl.h>

// Declares command procedures with the signature Tcl expects of object commands, so that a
// registration table can list them by address.
int cmd_emit(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_emitln(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_spaces(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_xlate_HREF(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
