# Sample application: html-mgr.tcl (nothing here yet).
