# Sample application: the administrator's work, run by the scripts of
# admin/ through butler.

# The script's own arguments: butler puts the script's name first in argv
# when it runs under a name that holds "butler".
proc sample::admin_args {} {
    global argv
    if {[string match *butler* [file tail [info nameofexecutable]]]} {
        return [lrange $argv 1 end]
    }
    return $argv
}

# The forum named first in the arguments, or the site's forum.
proc sample::admin_forum {arguments} {
    global Vek_ForumName
    if {[llength $arguments] && [lindex $arguments 0] ne ""} {
        return [check_forum_name [lindex $arguments 0]]
    }
    return $Vek_ForumName
}

# A new, empty forum: its directory, lock file and database with a first
# checkpoint, so that a recovery is possible from the start.
proc sample::admin_create {forum title} {
    set dir [forum_dir $forum]
    if {[file exists [db_file $forum]]} {
        error "the forum $forum exists already in $dir"
    }
    file mkdir $dir
    close [open [lock_file $forum] {WRONLY CREAT} 0660]
    with_lock $forum exclusive {
        set db Vek_DB.$forum
        bdb_open $db -file [db_file $forum] -mode rwcx
        set ::${forum}_current_docId ""
        olm_propertyX -name $forum put title $title
        $db checkpoint
        $db close
        rename $db ""
    }
    return "created the forum $forum ($title) in $dir"
}

proc sample::admin_checkpoint {forum} {
    with_db $forum rw {
        Vek_DB.$forum checkpoint
    }
    return "checkpoint of $forum written"
}

# Rebuilds the database from its checkpoint and journal, then writes the
# keys of any entry that a killed writer left without them.
proc sample::admin_recover {forum} {
    with_lock $forum exclusive {
        bdb_recover [db_file $forum]
    }
    with_db $forum rw {
        set repaired [repair_keys $forum]
        set entries [llength [Vek__Gather Vek_DB.$forum docId]]
    }
    return "recovered $forum: $entries entries, $repaired keys written again"
}
