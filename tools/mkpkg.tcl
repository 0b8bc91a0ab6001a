# mkpkg.tcl <member-dir> <out.tpl> ?version?
# Builds a package file: a four-line header (version, header size, a
# name/value list, the loader script on one line) and then every file of
# <member-dir> as a member (see pkgloader.tcl for the member format).
if {[llength $argv] < 2} {
    puts stderr "usage: mkpkg.tcl member-dir out.tpl ?version?"
    exit 2
}
lassign $argv dir out version
if {$version eq ""} {set version "ZNT-1.0"}

set f [open [file join [file dirname [info script]] pkgloader.tcl]]
set loader {}
foreach line [split [read $f] \n] {
    set line [string trim $line]
    if {$line eq "" || [string index $line 0] eq "#"} continue
    lappend loader $line
}
close $f
set line4 [join $loader "; "]
set line3 [list name zntbase members [llength [glob -nocomplain -types f -directory $dir *]]]
set size [expr {[string length $version] + [string length $line3] + [string length $line4] + 3}]
set size [expr {$size + [string length [expr {$size + 3}]] + 1}]

set o [open $out.tmp w]
fconfigure $o -translation binary
puts $o $version
puts $o $size
puts $o $line3
puts $o $line4
foreach file [lsort [glob -nocomplain -types f -directory $dir *]] {
    set m [open $file]
    fconfigure $m -translation binary
    set data [read $m]
    close $m
    puts $o "[file tail $file] [string length $data]"
    puts $o $data
}
close $o
file rename -force $out.tmp $out
