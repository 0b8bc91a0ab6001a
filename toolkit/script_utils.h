// Script utilities of the utility command table: llsort and parseargs.
#pragma once

#include <tcl.h>

int cmd_llsort(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_parseargs(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
