# Sample application: importing entries from a text file, one entry a
# line, as new threads. Two forms are read:
#   JSON lines, one object a line with "title", "body", "author", "date"
#     (yyyy-mm-dd) and "docid" (kept only in messages);
#   tab-separated lines: docid, yyyy-mm-dd, author, title, body.
# The corpus builder of the benchmarks writes both (large.jsonl holds the
# original text, large.tsv its words).

# One JSON object of strings (and plain values) as a dict of bytes.
proc sample::json_object {line} {
    set text [encoding convertfrom utf-8 $line]
    set result {}
    set re {\A\s*[\{,]\s*"((?:[^"\\]|\\.)*)"\s*:\s*(?:"((?:[^"\\]|\\.)*)"|([-+.0-9eEa-z]+))\s*}
    set at 0
    while {[regexp -start $at -indices $re $text all name string plain]} {
        set key [subst -nocommands -novariables [string range $text {*}$name]]
        if {[lindex $string 0] >= 0} {
            set value [subst -nocommands -novariables [string range $text {*}$string]]
        } else {
            set value [string range $text {*}$plain]
        }
        dict set result [encoding convertto utf-8 $key] [encoding convertto utf-8 $value]
        set at [expr {[lindex $all 1] + 1}]
    }
    if {![regexp -start $at {\A\s*\}\s*\Z} $text]} {
        error "not a JSON object of plain values"
    }
    return $result
}

proc sample::import_line {line} {
    if {[string index [string trimleft $line] 0] eq "\{"} {
        set object [json_object $line]
        set entry {}
        foreach name {title body author date docid} {
            dict set entry $name [field $object $name]
        }
    } else {
        set parts [split $line \t]
        if {[llength $parts] != 5} {
            error "expected 5 tab-separated fields, found [llength $parts]"
        }
        lassign $parts docid date author title body
        set entry [dict create docid $docid date $date author $author title $title body $body]
    }
    dict set entry date [parse_date [dict get $entry date]]
    dict set entry parent ""
    if {[string trim [dict get $entry title]] eq ""} {
        dict set entry title "(no title)"
    }
    lassign [check_post $entry] entry problems
    # Imported messages may be empty.
    set problems [lsearch -all -inline -not -exact $problems "Write a message."]
    if {[llength $problems]} {
        error [join $problems " "]
    }
    return $entry
}

# Imports every line of file into the forum, holding its lock throughout;
# a line that cannot be read is reported on the error stream and skipped.
# With verbose, prints "<docId> <source docid>" for each stored entry.
proc sample::admin_import {forum file {verbose 0}} {
    set f [open $file]
    fconfigure $f -translation binary
    set stored 0
    set skipped 0
    set lineno 0
    with_db $forum rw {
        while {[gets $f line] >= 0} {
            incr lineno
            set line [string trimright $line \r]
            # A byte order mark before the first line is not part of it.
            if {$lineno == 1 && [string range $line 0 2] eq "\xef\xbb\xbf"} {
                set line [string range $line 3 end]
            }
            if {[string trim $line] eq ""} continue
            if {[catch {import_line $line} entry]} {
                puts stderr "$file:$lineno: skipped: $entry"
                incr skipped
                continue
            }
            set id [add_entry $forum "" [dict filter $entry key title author date body]]
            incr stored
            if {$verbose} {
                puts "$id [dict get $entry docid]"
                flush stdout
            }
        }
    }
    close $f
    return "imported $stored entries into $forum ($skipped lines skipped)"
}
