// znt_log: a line on the standard error stream, optionally time-stamped.
#include <cstdio>
#include <ctime>
#include <string>

#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

// Writes its last argument as one line to stderr, preceded by the local time when the first of two
// arguments is -stamp, and leaves an empty result.
int cmd_znt_log(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2 && objc != 3) {
        return znt::error(interp, std::string(Tcl_GetString(objv[0])) + ": invalid # of args");
    }
    if (objc == 3 && std::string(Tcl_GetString(objv[1])) == "-stamp") {
        char stamp[80];
        time_t now = time(nullptr);
        struct tm local;
        // If one of these steps fails, the message still goes out, only without its stamp.
        if (now != static_cast<time_t>(-1) && localtime_r(&now, &local) &&
            strftime(stamp, sizeof stamp, "### %d/%b/%Y:%H:%M:%S ", &local) > 0) {
            fputs(stamp, stderr);
        }
    }
    std::string message = znt::to_bytes(objv[objc - 1]);
    message += '\n';
    // Writing by length keeps NUL bytes inside the message.
    fwrite(message.data(), 1, message.size(), stderr);
    fflush(stderr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
