# Member loader of a package file; mkpkg.tcl joins it into header line 4.
# Members follow the header, each as a line "<name> <size>" and then
# exactly <size> bytes and a line feed. The local extensions are the
# *.tcl files of <base>/local, in name order.
proc znt_package_load {package {member {}}} {
    global Vek__PkgChan Vek__PkgIndex Vek_BaseDirectory
    if {$package eq "-localextensions"} {
        set dir [file join $Vek_BaseDirectory local]
        foreach file [lsort [glob -nocomplain -types f -directory $dir *.tcl]] {
            uplevel #0 [list source $file]
        }
        return
    }
    if {$package ne "zntbase"} {
        error "unknown package \"$package\""
    }
    if {![info exists Vek__PkgIndex]} {
        array set Vek__PkgIndex {}
        while {[gets $Vek__PkgChan line] >= 0} {
            if {$line eq ""} continue
            lassign $line name size
            set Vek__PkgIndex($name) [list [tell $Vek__PkgChan] $size]
            seek $Vek__PkgChan [expr {$size + 1}] current
        }
    }
    if {![info exists Vek__PkgIndex($member)]} {
        error "package zntbase has no member \"$member\""
    }
    lassign $Vek__PkgIndex($member) offset size
    seek $Vek__PkgChan $offset
    set script [read $Vek__PkgChan $size]
    uplevel #0 $script
}
