# Sample application: vek-butler.tcl (nothing here yet).
