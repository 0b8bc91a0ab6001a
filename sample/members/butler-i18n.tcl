# Sample application: butler-i18n.tcl. The admin scripts speak English only.
