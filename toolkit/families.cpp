#include "toolkit/registration.h"

void install_command_families(Tcl_Interp* interp, RegisterFn request_stream,
                              RegisterFn index_binding) {
    // Families join this list at their own place as they are built:
    // bdb, colour schemes, charset, flindex, forum, html, misc, interp,
    // request stream, entries, platform, index binding.
    register_interp_commands(interp);
    if (request_stream) request_stream(interp);
    if (index_binding) index_binding(interp);
}
