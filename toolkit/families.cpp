#include "toolkit/registration.h"

void install_command_families(Tcl_Interp* interp, RegisterFn request_stream,
                              RegisterFn index_binding) {
    // Each family is registered at its own place in this order; families
    // not built yet are left out.
    // 1 bdb
    register_bdb_commands(interp);

    // 2 colour schemes
    register_colorscheme_commands(interp);

    // 3 charset
    register_charset_command(interp);

    // 4 flindex
    register_flindex_command(interp);

    // 5 forum
    register_forum_commands(interp);

    // 6 html
    register_html_commands(interp);

    // 7 misc
    register_misc_commands(interp);

    // 8 interp
    register_interp_commands(interp);

    // 9 request stream
    if (request_stream) request_stream(interp);

    // 10 entries
    register_entry_commands(interp);

    // 11 platform
    register_platform_commands(interp);

    // 12 index binding
    if (index_binding) index_binding(interp);
}
