// Registration routines of the command families, one per family.
#pragma once

#include <tcl.h>

using RegisterFn = int (*)(Tcl_Interp*);

int register_bdb_commands(Tcl_Interp* interp);
int register_colorscheme_commands(Tcl_Interp* interp);
int register_charset_command(Tcl_Interp* interp);
int register_flindex_command(Tcl_Interp* interp);
int register_forum_commands(Tcl_Interp* interp);
int register_html_commands(Tcl_Interp* interp);
int register_misc_commands(Tcl_Interp* interp);
int register_interp_commands(Tcl_Interp* interp);
int register_entry_commands(Tcl_Interp* interp);
int register_platform_commands(Tcl_Interp* interp);
// Outside the toolkit: the request stream (dispatcher) and the index binding (hq4tcl).
int register_request_stream_command(Tcl_Interp* interp);
int register_index_commands(Tcl_Interp* interp);

// Installs the command families in their order. The request stream is
// given only by the dispatcher; the index binding by the programs that
// have it. Either may be null. TCL_ERROR with the message of the first
// family that could not be registered; the index binding's own code (its
// declaration to the scripts) is ignored and its result left in place.
int install_command_families(Tcl_Interp* interp, RegisterFn request_stream,
                             RegisterFn index_binding);

// Creates the master interpreter from the command line.
Tcl_Interp* create_interp_with_args(int argc, char** argv);
