# Sample application: the forum database under its lock file.
#
# The 1.85 database keeps pages in each process's memory, so two processes
# that write one file at the same time corrupt it, and a process that
# keeps a database open does not see what others wrote. Every use of a
# forum database here therefore opens it for one piece of work only,
# holding the forum's lock file: shared to read, exclusive to write.

# Runs script in the caller's scope holding the forum's lock ("shared" or
# "exclusive"); the lock is released however the script ends.
proc sample::with_lock {forum type script} {
    require_forum $forum
    set lock [Vek__Platform_AcquireDBLock [lock_file $forum] $type]
    set code [catch {uplevel 1 $script} result options]
    Vek__Platform_ReleaseDBLock $lock
    dict incr options -level
    return -options $options $result
}

# Runs script in the caller's scope with the forum's database open as
# Vek_DB.<forum> (mode "r" under the shared lock, "rw" under the exclusive
# one) and Vek_CurrentForum naming the forum. The database is closed (which
# syncs it) and its command deleted before the lock is released.
proc sample::with_db {forum mode script} {
    global Vek_CurrentForum
    set type [expr {$mode eq "r" ? "shared" : "exclusive"}]
    set db Vek_DB.$forum
    require_forum $forum
    set lock [Vek__Platform_AcquireDBLock [lock_file $forum] $type]
    set code [catch {
        bdb_open $db -file [db_file $forum] -mode $mode
        set Vek_CurrentForum $forum
        # A fresh entry cache: another process may have changed any entry.
        unset -nocomplain ::${forum}_current_docEntry
        set ::${forum}_current_docId ""
        if {[info exists ::sample::class]} {
            set ::${forum}_info(classAttributes) [set ::${::sample::class}_class_ids]
        }
        uplevel 1 $script
    } result options]
    if {[llength [info commands $db]]} {
        if {[catch {$db close} message] && !$code} {
            set code 1
            set result $message
            set options [dict create -code 1 -errorinfo $message]
        }
        rename $db ""
    }
    unset -nocomplain ::${forum}_current_docId ::${forum}_current_docEntry
    Vek__Platform_ReleaseDBLock $lock
    dict incr options -level
    return -options $options $result
}
