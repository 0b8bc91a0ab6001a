# Sample application: forum.tcl (nothing here yet).
