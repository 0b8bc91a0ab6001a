// Vek__Kill: ends a process by its identifier.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

int cmd_Vek__Kill(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "Usage: killproc ProcessID");
    const char* text = Tcl_GetString(objv[1]);
    char* end = nullptr;
    errno = 0;
    long id = std::strtol(text, &end, 10);
    // Only one real process: 0 and negative numbers would name process
    // groups, or every process this user may signal.
    if (end == text || errno == ERANGE || id <= 0 || id > INT_MAX) {
        return znt::error(interp, "Error in Open Process");
    }
    pid_t pid = static_cast<pid_t>(id);
    if (kill(pid, 0) != 0) return znt::error(interp, "Error in Open Process");
    if (kill(pid, SIGKILL) != 0) return znt::error(interp, "Error in Terminate Process");
    std::printf("Process# %.0lx terminated successfully!\n", static_cast<unsigned long>(pid));
    std::fflush(stdout);
    znt::set_result(interp, "Terminated Successfully");
    return TCL_OK;
}
