# Sample application: archive.tcl (nothing here yet).
