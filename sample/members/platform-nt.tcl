# Sample application: platform-nt.tcl (nothing here yet).
