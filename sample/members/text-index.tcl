# Sample application: the text index of the forum.
#
# The index binding declares its type here ("text-index definetype HQ4
# hq4_create hq4_open") and asks for the filter of each document type
# ("text-index getfilter HQ4 entry"). Indexing and searching go through
# sample::index_available, sample::update_index and sample::index_search
# only; while the programs have no index binding (no HQ4 type and no
# hq4_open), they do nothing and the search page says so.
array set ::sample_index_types {}

proc text-index {action args} {
    switch -- $action {
        definetype {
            lassign $args type create open
            set ::sample_index_types($type) [list $create $open]
            return
        }
        getfilter {
            lassign $args type doctype
            if {$type eq "HQ4" && $doctype eq "entry"} {
                return sample::index_filter
            }
            error "text-index: no filter for $type documents of type \"$doctype\""
        }
        default {
            error "text-index: unknown action \"$action\""
        }
    }
}

proc sample::index_available {} {
    global sample_index_types
    expr {[info exists sample_index_types(HQ4)]
          && [llength [info commands [lindex $sample_index_types(HQ4) 1]]]}
}

# The day number of the index binding for a time in seconds.
proc sample::day_number {seconds} {
    lassign [civil_from_days [expr {$seconds / 86400}]] y m d
    expr {(($y - 1900) * 12 + $m - 1) * 31 + $d - 1}
}

# The filter of forum entries. path is "<forum>/<docId>"; the entry's
# attributes wait in sample::staged(<docId>). Its words follow the docid
# word at firstloc: the title, the author and the message, each marked as
# a field of that name. The document data that a search answers is the
# title, percent-encoded so that it stays one word of the answer's list.
# Returns the number of locations used.
proc sample::index_filter {path index firstloc} {
    variable staged
    set entry $staged([lindex [split $path /] end])
    set loc [expr {$firstloc + 1}]
    foreach field {title author body} {
        set n [$index addword [dict get $entry $field] $loc]
        $index field $field $loc [expr {$loc + $n}]
        incr loc $n
    }
    # Dates the index cannot hold (before 1970, after 2036) are left out.
    catch {$index setdate [day_number [dict get $entry date]]}
    $index setdata [string range [url_encode [dict get $entry title]] 0 999]
    expr {$loc - $firstloc}
}

# Indexes the entries that were posted since the last update (every entry
# when rebuild is true, into a new index directory that then replaces the
# old one) and brings the index up to date on disk. The forum's property
# index.done holds the highest docId indexed. Returns a line for the log.
proc sample::update_index {forum {rebuild 0}} {
    if {![index_available]} {
        return "search is not available yet: no index update"
    }
    require_forum $forum
    # One update at a time, whether incremental or a rebuild.
    set lockfile [file join [forum_dir $forum] index.lock]
    close [open $lockfile {WRONLY CREAT} 0660]
    set lock [Vek__Platform_AcquireDBLock $lockfile exclusive]
    set code [catch {update_index_locked $forum $rebuild} message options]
    Vek__Platform_ReleaseDBLock $lock
    dict incr options -level
    return -options $options $message
}

proc sample::update_index_locked {forum rebuild} {
    variable staged
    set open [lindex $::sample_index_types(HQ4) 1]
    set index Vek_Index.$forum
    set dir [index_dir $forum]
    set target $dir
    if {$rebuild} {
        set target $dir.new
        file delete -force $target
    }
    file mkdir $target
    with_db $forum r {
        set done [expr {$rebuild ? 0 : [scan "[olm_propertyX -name $forum get index.done] 0" %d]}]
        set top [top_docid $forum]
    }
    $open $index $target rw
    set code [catch {
        for {set first [expr {$done + 1}]} {$first <= $top} {incr first 500} {
            array unset staged
            with_db $forum r {
                for {set id $first} {$id < $first + 500 && $id <= $top} {incr id} {
                    if {[entry_info exists $id]} {
                        set staged($id) [read_entry $forum $id]
                    }
                }
            }
            foreach id [lsort -integer [array names staged]] {
                $index document $forum/$id entry $id
            }
        }
        $index update
    } message options]
    array unset staged
    rename $index ""
    if {$code} {
        return -options $options $message
    }
    if {$rebuild} {
        file delete -force $dir.old
        if {[file exists $dir]} {
            file rename $dir $dir.old
        }
        file rename $target $dir
        file delete -force $dir.old
    }
    # Nothing new: no write, so an idle round leaves the journal empty.
    if {$rebuild || $top != $done} {
        with_db $forum rw {
            olm_propertyX -name $forum put index.done $top
        }
    }
    if {$top == 0} {
        return "no entries in $forum to index"
    }
    if {$top == $done} {
        return "the index of $forum is up to date (entries 1 to $top)"
    }
    return "indexed entries [expr {$done + 1}] to $top"
}

# The hits of a search: a list of {docId title date relevance}, best first.
proc sample::index_search {forum words boolean limit} {
    if {![index_available]} {
        error "search is not available yet"
    }
    set dir [index_dir $forum]
    if {![file isfile [file join $dir dataset]]} {
        error "The forum has no text index yet; an administrator builds it with butler admin/rebuild-index.tcl."
    }
    set open [lindex $::sample_index_types(HQ4) 1]
    set index Vek_Search.$forum
    # Opened for this one search, so that an update is never kept waiting
    # for the read lock by an idle dispatcher.
    $open $index $dir r
    set options [list -limit $limit]
    if {[string trim $boolean] ne ""} {
        lappend options -boolean $boolean
    }
    set code [catch {$index search $words {*}$options} result]
    rename $index ""
    if {$code} {
        error $result
    }
    set hits {}
    foreach hit $result {
        lassign $hit record relevance
        lassign $record id data date
        lappend hits [list $id [url_decode $data] $date $relevance]
    }
    return $hits
}
