// The dispatcher program: start-up and its command-family initialiser.
#pragma once

#include <tcl.h>

// Installs the dispatcher's command families in interp; the Tcl code.
int install_dispatcher_families(Tcl_Interp* interp);

// Registers the dispatcher's Vek_TK_Commands_Init in interp; the Tcl code.
int register_tk_commands_init(Tcl_Interp* interp);

[[noreturn]] void dispatcher_main(int argc, char** argv);
