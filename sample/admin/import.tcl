# butler admin/import.tcl ?-v? file ?forum?
# Imports the entries of file as new threads: JSON lines or tab-separated
# lines (see archive.tcl). With -v each stored entry is listed.
set arguments [sample::admin_args]
set verbose 0
if {[lindex $arguments 0] eq "-v"} {
    set verbose 1
    set arguments [lrange $arguments 1 end]
}
if {![llength $arguments] || [string match -* [lindex $arguments 0]] || [llength $arguments] > 2} {
    error "usage: butler admin/import.tcl ?-v? file ?forum?"
}
puts [sample::admin_import [sample::admin_forum [lrange $arguments 1 end]] [lindex $arguments 0] $verbose]
