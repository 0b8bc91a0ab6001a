# Sample application: butler-i18n.tcl (nothing here yet).
