# Sample application: small helpers of all three programs: names, paths,
# dates and the job log.

namespace eval sample {}

# Forum names become parts of command, variable and file names.
proc sample::check_forum_name {forum} {
    if {![regexp {^[a-z][a-z0-9_]{0,30}$} $forum]} {
        error "bad forum name \"$forum\": use a lower-case letter, then up to 30 letters, digits or _"
    }
    return $forum
}

# Where a forum's files live: <base>/forums/<forum>/ holds the database
# entries.db (with its journal and checkpoints), its lock file
# entries.lock and the text index directory index/.
proc sample::forum_dir {forum} {
    global Vek_BaseDirectory
    file join $Vek_BaseDirectory forums [check_forum_name $forum]
}
proc sample::db_file {forum} { file join [forum_dir $forum] entries.db }
proc sample::lock_file {forum} { file join [forum_dir $forum] entries.lock }
proc sample::index_dir {forum} { file join [forum_dir $forum] index }

proc sample::forum_exists {forum} {
    expr {[file isfile [db_file $forum]] && [file isfile [lock_file $forum]]}
}

# An error that names the forum when it has not been created.
proc sample::require_forum {forum} {
    if {![file isfile [lock_file $forum]]} {
        error "there is no forum $forum in [forum_dir $forum]; butler admin/create-forum.tcl $forum creates it"
    }
}

# Dates are kept as seconds since 1970 (UTC); the interpreter has no clock
# library here, so the calendar arithmetic is done by hand.
proc sample::days_from_civil {y m d} {
    if {$m <= 2} {
        incr y -1
    }
    set era [expr {$y / 400}]
    set yoe [expr {$y - $era * 400}]
    set doy [expr {(153 * ($m > 2 ? $m - 3 : $m + 9) + 2) / 5 + $d - 1}]
    set doe [expr {$yoe * 365 + $yoe / 4 - $yoe / 100 + $doy}]
    expr {$era * 146097 + $doe - 719468}
}

proc sample::civil_from_days {days} {
    set z [expr {$days + 719468}]
    set era [expr {$z / 146097}]
    set doe [expr {$z - $era * 146097}]
    set yoe [expr {($doe - $doe / 1460 + $doe / 36524 - $doe / 146096) / 365}]
    set doy [expr {$doe - (365 * $yoe + $yoe / 4 - $yoe / 100)}]
    set mp [expr {(5 * $doy + 2) / 153}]
    set d [expr {$doy - (153 * $mp + 2) / 5 + 1}]
    set m [expr {$mp < 10 ? $mp + 3 : $mp - 9}]
    set y [expr {$yoe + $era * 400 + ($m <= 2)}]
    list $y $m $d
}

# "yyyy-mm-dd" to seconds at noon UTC that day; an error for anything else.
proc sample::parse_date {text} {
    if {[scan $text {%4d-%2d-%2d%c} y m d extra] != 3 || $m < 1 || $m > 12 || $d < 1 || $d > 31} {
        error "bad date \"$text\": expected yyyy-mm-dd"
    }
    set days [days_from_civil $y $m $d]
    if {[civil_from_days $days] ne [list $y $m $d]} {
        error "bad date \"$text\": there is no such day"
    }
    expr {$days * 86400 + 43200}
}

proc sample::format_time {seconds} {
    set days [expr {$seconds / 86400}]
    set rest [expr {$seconds - $days * 86400}]
    lassign [civil_from_days $days] y m d
    format {%04d-%02d-%02d %02d:%02d} $y $m $d [expr {$rest / 3600}] [expr {$rest % 3600 / 60}]
}

# One line in <base>/logs/background.log (or the base directory when there
# is no logs directory): the background job's own record of its work.
proc sample::job_log {message} {
    global Vek_BaseDirectory
    set dir [file join $Vek_BaseDirectory logs]
    if {![file isdirectory $dir]} {
        set dir $Vek_BaseDirectory
    }
    set f [open [file join $dir background.log] {WRONLY APPEND CREAT} 0660]
    puts $f "[format_time [clock seconds]] [pid] $message"
    close $f
}

# A value of a dict, or the empty string when it has none.
proc sample::field {values name} {
    if {[dict exists $values $name]} {
        return [dict get $values $name]
    }
    return ""
}

# "+" and "%XX" of a form-encoded text, decoded to bytes.
proc sample::url_decode {text} {
    set text [string map {+ { }} $text]
    set out ""
    while {[regexp -indices {%([0-9A-Fa-f]{2})} $text all hex]} {
        append out [string range $text 0 [expr {[lindex $all 0] - 1}]]
        append out [binary format H2 [string range $text {*}$hex]]
        set text [string range $text [expr {[lindex $all 1] + 1}] end]
    }
    append out $text
}

# Bytes as "%XX" except letters, digits and "._~-".
proc sample::url_encode {text} {
    set out ""
    foreach byte [split $text ""] {
        if {[string match {[A-Za-z0-9._~-]} $byte]} {
            append out $byte
        } else {
            append out [format %%%02X [scan $byte %c]]
        }
    }
    return $out
}
