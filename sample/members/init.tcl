# Sample application: init.tcl (nothing here yet).
