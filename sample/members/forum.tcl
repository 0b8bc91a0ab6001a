# Sample application: forum entries in the forum database.
#
# Keys (the entry commands read them): "AtopDocId" the highest docId;
# "B<docId>" the entry record, the pickled values of the class's
# attributes in their order; the number key of Vek__DocNumberKey, whose
# value is the docId; the level key {D <level> <order>}, also the docId,
# where <order> sorts newer entries first; "E<name>" the forum's properties.
# DocIds are 1, 2, 3, ...; a thread's document number is {<docId>} and a
# reply's the parent's number and its place among the parent's replies.
# Every procedure here runs inside sample::with_db.

namespace eval sample {}

# The class whose attributes make up the records.
set sample::class discussion

# Number keys: "C" and each number as " %09d", so that byte order is
# document-number order with every subtree contiguous.
proc Vek__DocNumberKey {docNumber} {
    set key C
    foreach n $docNumber {
        if {![string is digit -strict $n] || [string length $n] > 9} {
            error "bad document number: $docNumber"
        }
        append key [format " %09d" [scan $n %d]]
    }
    return $key
}

proc sample::level_key {level docId} {
    list D $level [format %09d [expr {999999999 - $docId}]]
}

# The value of one attribute, as the class table has it.
proc sample::attribute_limit {attr} {
    upvar #0 ${::sample::class}_class_table table
    if {[info exists table($attr,maxbytes)]} {
        return $table($attr,maxbytes)
    }
    return 0
}

proc sample::top_docid {forum} {
    if {[Vek_DB.$forum lookup AtopDocId top] < 0} {
        return 0
    }
    return $top
}

proc sample::entry_exists {forum docId} {
    expr {[string is digit -strict $docId] && [string length $docId] < 10 && [entry_info exists $docId]}
}

# Stores a new entry; fields is a dict of the attributes other than
# docNumber (title author date body). Returns the new docId.
proc sample::add_entry {forum parent fields} {
    set db Vek_DB.$forum
    set id [expr {[top_docid $forum] + 1}]
    if {$parent eq ""} {
        set number [list $id]
    } else {
        set number [aval_raw -name $forum -bypasscache docNumber $parent]
        lappend number [expr {[llength [Vek__Gather $db docNumber childOf $parent]] + 1}]
    }
    dict set fields docNumber $number
    set record {}
    foreach attr [set ::${::sample::class}_class_ids] {
        lappend record [pickle [dict get $fields $attr]]
    }
    # The top id first: a writer killed between these puts leaves at worst
    # an unused id or a record whose keys repair_keys writes again.
    $db put AtopDocId $id
    $db put B$id $record
    $db put [Vek__DocNumberKey $number] $id
    $db put [level_key [expr {[llength $number] - 1}] $id] $id
    return $id
}

# The attributes of an entry as a dict, unpickled.
proc sample::read_entry {forum docId} {
    set entry [dict create docId $docId]
    foreach attr [set ::${::sample::class}_class_ids] {
        dict set entry $attr [aval -name $forum $attr $docId]
    }
    dict set entry docNumber [aval_raw -name $forum docNumber $docId]
    dict set entry docLevel [aval -name $forum docLevel $docId]
    return $entry
}

# Up to count threads, newest first, starting with the thread from (or
# the newest when from is empty); returns {docIds nextFrom}.
proc sample::thread_page {forum from count} {
    set db Vek_DB.$forum
    set start [list D 0]
    if {$from ne ""} {
        set start [level_key 0 $from]
    }
    set ids {}
    set next ""
    set n [$db get start $start key value]
    while {$n >= 0 && [lindex $key 0] eq "D" && [lindex $key 1] eq "0"} {
        if {[llength $ids] == $count} {
            set next $value
            break
        }
        lappend ids $value
        set n [$db get next key value]
    }
    return [list $ids $next]
}

# Writes again the number and level keys of every record that lacks them
# and raises the top id to the highest record; returns how many keys were
# written. Used after a recovery, when a writer may have been killed
# between the puts of one entry.
proc sample::repair_keys {forum} {
    set db Vek_DB.$forum
    set top [top_docid $forum]
    set repaired 0
    set records {}
    set n [$db get start B key value]
    while {$n >= 0 && [string index $key 0] eq "B"} {
        lappend records [string range $key 1 end] [lindex $value 0]
        set n [$db get next key value]
    }
    foreach {id number} $records {
        set nkey [Vek__DocNumberKey $number]
        if {[$db lookup $nkey found] < 0 || $found ne $id} {
            $db put $nkey $id
            incr repaired
        }
        set lkey [level_key [expr {[llength $number] - 1}] $id]
        if {[$db lookup $lkey found] < 0} {
            $db put $lkey $id
            incr repaired
        }
        if {$id > $top} {
            set top $id
            $db put AtopDocId $id
        }
    }
    return $repaired
}

# Form objects and the class: the class file is a member of the package.
proc Vek__CheckObjectConflict {name} {
    global Vek_CurrentForumClass
    set defined [info exists ::${Vek_CurrentForumClass}_formobj_table($name,type)]
    expr {[llength [info commands ::$name]] && !$defined}
}

# The procedure of each form object: "html ?value?" renders it.
proc Vek__form_obj_handler {object op args} {
    switch -- $op {
        html { return [Vek_object_to_html $object {*}$args] }
        default { error "form object $object: unknown operation \"$op\"" }
    }
}

znt_package_load zntbase discussion.class

# The title a reply to an entry titled title starts with: "Re: " once,
# within the title's limit and not cut inside a UTF-8 sequence.
proc sample::reply_title {title} {
    if {![string match "Re: *" $title]} {
        set title "Re: $title"
    }
    set limit [attribute_limit title]
    if {$limit && [string length $title] > $limit} {
        set title [string range $title 0 [expr {$limit - 1}]]
        regsub {[\xc0-\xff][\x80-\xbf]*$} $title "" title
    }
    return $title
}

# Checks and tidies the fields of a post (a dict of title, author, body);
# returns the tidied dict and a list of problems, empty when it may be
# stored. Text is kept byte for byte, except that the title and the name
# lose their outer blanks and any control character becomes a blank.
proc sample::check_post {values} {
    set problems {}
    foreach {name label} {title "The title" author "Your name" body "The message"} {
        set text [dict get $values $name]
        if {[string first \0 $text] >= 0} {
            lappend problems "$label holds a NUL byte."
            set text [string map {\0 {}} $text]
        }
        if {$name ne "body"} {
            regsub -all {[\x01-\x1f\x7f]} $text " " text
            set text [string trim $text]
        }
        set limit [attribute_limit $name]
        if {$limit && [string length $text] > $limit} {
            lappend problems "$label is longer than $limit bytes."
        }
        dict set values $name $text
    }
    if {[dict get $values title] eq ""} {
        lappend problems "Give the entry a title."
    }
    if {[string trim [dict get $values body]] eq ""} {
        lappend problems "Write a message."
    }
    if {[dict get $values author] eq ""} {
        dict set values author anonymous
    }
    set parent [dict get $values parent]
    if {$parent ne "" && ![string is digit -strict $parent]} {
        lappend problems "The entry to reply to is not a number."
    }
    list $values $problems
}
