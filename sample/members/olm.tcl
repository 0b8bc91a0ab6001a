# Sample application: olm.tcl (nothing here yet).
