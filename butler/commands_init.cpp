/*
 * Installs the butler's commands in an interpreter, both at start-up and when a script asks for
 * it. Both paths go through install_families, so an interpreter that receives the families also
 * has the command to pass them on to its own slaves. A failed step ends the installation and
 * leaves earlier registrations in place.
 */
#include <string>

#include "butler/butler.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

int cmd_Vek_TK_Commands_Init(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

int install_families(Tcl_Interp* target) {
    if (znt::create_command(target, "Vek_TK_Commands_Init", cmd_Vek_TK_Commands_Init) != TCL_OK)
        return TCL_ERROR;
    return install_command_families(target, nullptr, register_index_commands);
}

// Vek_TK_Commands_Init ?slave?: installs itself and the families in the
// invoking interpreter or in the named slave.
int cmd_Vek_TK_Commands_Init(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_Interp* target = interp;
    if (objc > 1) {
        const char* name = Tcl_GetString(objv[1]);
        target = znt::find_slave(interp, name);
        if (!target) return znt::error(interp, std::string("Unknown slave interpreter:\"") + name + "\"");
    }
    if (install_families(target) != TCL_OK) {
        // The error message sits in the slave's result, where the calling script would not see it.
        if (target != interp) Tcl_TransferResult(target, TCL_ERROR, interp);
        return TCL_ERROR;
    }
    if (target != interp) Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int install_butler_families(Tcl_Interp* interp) { return install_families(interp); }

void register_index_binding_again(Tcl_Interp* interp) {
    register_index_commands(interp);
    Tcl_ResetResult(interp);
}
