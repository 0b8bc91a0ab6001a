// try: evaluates a body and swallows its error, or hands it to an else-body.
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

int cmd_try(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (!(objc == 2 || (objc == 4 && std::strcmp(Tcl_GetString(objv[2]), "else") == 0))) {
        return znt::error(interp, std::string("syntax error: should be \"") +
                                      Tcl_GetString(objv[0]) +
                                      " { body }  ?else { else-body }?\"");
    }
    int code = Tcl_EvalObjEx(interp, objv[1], 0);
    if (code != TCL_ERROR) return code;
    // Resetting keeps the body's error information in ::errorInfo.
    Tcl_ResetResult(interp);
    if (objc == 2) return TCL_OK;
    return Tcl_EvalObjEx(interp, objv[3], 0);
}
