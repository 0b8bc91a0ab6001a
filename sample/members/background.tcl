# Sample application: background.tcl (nothing here yet).
