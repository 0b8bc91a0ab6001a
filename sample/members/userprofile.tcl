# Sample application: userprofile.tcl (nothing here yet).
