# Sample application: settings. znt.rc may set any of them; what it
# leaves unset gets the default here. Loaded by all three programs.
namespace eval sample {}

proc sample::default {name value} {
    upvar #0 $name var
    if {![info exists var]} {
        set var $value
    }
}

# The one forum that the site serves and that the admin scripts and the
# background job work on when they are given no forum name.
sample::default Vek_ForumName lounge
# The title a new forum gets when create-forum.tcl is given none.
sample::default Vek_ForumTitle "The Lounge"
# The admin scripts and the butler that the background job runs them with.
sample::default Vek_AdminDirectory [file join $Vek_BaseDirectory admin]
sample::default Vek_ButlerProgram [file join $Vek__ExeDirectory butler]
