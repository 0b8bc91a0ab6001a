// The platform command family.
#include "toolkit/common.h"
#include "toolkit/platform_commands.h"
#include "toolkit/registration.h"

// Adds the platform commands to an interpreter by passing a static table of names and procedures
// to the shared registration routine, whose code is returned unchanged. A new command needs a
// table entry here and a declaration in the header.
int register_platform_commands(Tcl_Interp* interp) {
    static const znt::CommandEntry kCommands[] = {
        {"Vek__NCSA_Password", cmd_Vek__NCSA_Password},
        {"Vek__Platform_AcquireDBLock", cmd_Vek__Platform_AcquireDBLock},
        {"Vek__Platform_ReleaseDBLock", cmd_Vek__Platform_ReleaseDBLock},
        {"Vek__CopyFile", cmd_Vek__CopyFile},
        {"Vek__MakeDir", cmd_Vek__MakeDir},
        {"Vek__RemoveFile", cmd_Vek__RemoveFile},
        {"Vek__Base64Decode", cmd_Vek__Base64Decode},
        {"Vek__GetBenchMarkTimes", cmd_Vek__GetBenchMarkTimes},
        {"Vek__Kill", cmd_Vek__Kill},
    };
    return znt::register_commands(interp, kCommands);
}
