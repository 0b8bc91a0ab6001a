#include "toolkit/registration.h"

int install_command_families(Tcl_Interp* interp, RegisterFn request_stream,
                             RegisterFn index_binding) {
    // Each family at its own place in this order; the two that not every
    // program has are skipped when not given.
    const RegisterFn families[] = {
        register_bdb_commands,           // 1
        register_colorscheme_commands,   // 2
        register_charset_command,        // 3
        register_flindex_command,        // 4
        register_forum_commands,         // 5
        register_html_commands,          // 6
        register_misc_commands,          // 7
        register_interp_commands,        // 8
        request_stream,                  // 9
        register_entry_commands,         // 10
        register_platform_commands,      // 11
    };
    for (RegisterFn family : families)
        if (family && family(interp) != TCL_OK) return TCL_ERROR;
    // 12: its code is that of the index type's declaration to the scripts,
    // which fails until they define text-index; it is ignored, and its
    // result stays in the interpreter.
    if (index_binding) index_binding(interp);
    return TCL_OK;
}
