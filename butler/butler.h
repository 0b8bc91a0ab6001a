// The butler program: start-up, its command-family initialiser, the script
// file run and the interactive loop.
#pragma once

#include <tcl.h>

// Registers the butler's Vek_TK_Commands_Init in interp and installs the
// command families there; the Tcl code.
int install_butler_families(Tcl_Interp* interp);

// Runs the index binding's registration once more, after the packages;
// its result is ignored.
void register_index_binding_again(Tcl_Interp* interp);

// Reads commands from the standard input channel and evaluates them until
// end of input, then evaluates `exit 0`.
[[noreturn]] void run_interactive_loop(Tcl_Interp* interp);

[[noreturn]] void butler_main(int argc, char** argv);
