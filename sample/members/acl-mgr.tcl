# Sample application: acl-mgr.tcl (nothing here yet).
