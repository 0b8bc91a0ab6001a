# Sample application: toolbox.tcl (nothing here yet).
