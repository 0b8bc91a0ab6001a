/*
 * Ends through Tcl_Exit, so Tcl's exit handlers run before the process ends.
 */
#include "background/background.h"

int main(int argc, char** argv) { Tcl_Exit(background_main(argc, argv)); }
