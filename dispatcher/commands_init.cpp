/*
 * Puts the request stream and index command families into a Tcl interpreter and gives scripts a
 * command that does the same on demand. Start-up calls the installer on its own interpreter; a
 * script reaches it through Vek_TK_Commands_Init, which can aim it at a slave. That command is
 * registered separately, so a slave gets the families without it.
 */
#include <string>

#include "dispatcher/dispatcher.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

int install_dispatcher_families(Tcl_Interp* interp) {
    return install_command_families(interp, register_request_stream_command, register_index_commands);
}

namespace {

// Vek_TK_Commands_Init ?slave?: installs the families in the invoking
// interpreter or in the named slave (not this command itself).
int cmd_Vek_TK_Commands_Init(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_Interp* target = interp;
    if (objc > 1) {
        target = Tcl_GetSlave(interp, Tcl_GetString(objv[1]));
        if (!target) return znt::error(interp, "Unknown slave interpreter");
    }
    if (install_dispatcher_families(target) != TCL_OK) {
        // The message was left in the slave's result, so it is moved to the interpreter whose
        // script made the call.
        if (target != interp) Tcl_TransferResult(target, TCL_ERROR, interp);
        return TCL_ERROR;
    }
    if (target != interp) Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int register_tk_commands_init(Tcl_Interp* interp) {
    return znt::create_command(interp, "Vek_TK_Commands_Init", cmd_Vek_TK_Commands_Init);
}
