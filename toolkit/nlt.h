// Catalog texts and the user's language code.
#pragma once

#include <tcl.h>

// Registered by the utility command table.
int cmd_nlt(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_Vek_getNatLangCode(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
