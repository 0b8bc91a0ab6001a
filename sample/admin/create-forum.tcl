# butler admin/create-forum.tcl ?forum? ?title?
# Creates an empty forum (by default the site's, Vek_ForumName).
set arguments [sample::admin_args]
set title [lindex $arguments 1]
if {$title eq ""} {
    set title $Vek_ForumTitle
}
puts [sample::admin_create [sample::admin_forum $arguments] $title]
