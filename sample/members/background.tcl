# Sample application: the background service's periodic work. Each round
# checkpoints the forum database when its journal holds changes (so a
# recovery replays little) and brings the text index up to date by running
# admin/update-index.tcl through butler, since this service has no index
# binding of its own. What it does goes to logs/background.log.

proc background_init {what} {
    sample::default ::Vek_BackgroundInterval 5
    sample::job_log "background_init $what: every $::Vek_BackgroundInterval minutes, forum $::Vek_ForumName"
    return
}

proc check_background_processes {} {
    global Vek_ForumName
    set forum $Vek_ForumName
    if {![sample::forum_exists $forum]} {
        sample::job_log "no forum $forum yet"
        return
    }
    set journal [sample::db_file $forum].journal
    if {[file exists $journal] && [file size $journal] > 0} {
        set size [file size $journal]
        # A failed checkpoint stops the service; its log says why.
        if {[catch {sample::with_db $forum rw { Vek_DB.$forum checkpoint }} message options]} {
            sample::job_log "checkpoint of $forum failed, the service stops: $message (after a crash, butler admin/recover.tcl $forum)"
            return -options $options $message
        }
        sample::job_log "checkpoint of $forum after $size bytes of journal"
    }
    sample::job_log [sample::run_admin update-index.tcl $forum]
}

# Runs an admin script through butler; its output, or why it did not run.
# A failing script is logged, not raised: the service goes on.
proc sample::run_admin {script args} {
    global Vek_ButlerProgram Vek_AdminDirectory
    set path [file join $Vek_AdminDirectory $script]
    if {![file executable $Vek_ButlerProgram]} {
        return "$script not run: no butler at $Vek_ButlerProgram"
    }
    if {![file isfile $path]} {
        return "$script not run: no $path"
    }
    if {[catch {exec $Vek_ButlerProgram $path {*}$args 2>@1} output]} {
        return "$script failed: $output"
    }
    return "$script: $output"
}
