# Sample application: userprop.tcl (nothing here yet).
