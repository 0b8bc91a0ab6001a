/*
 * Runs the startup scripts of the master interpreter and reports fatal startup errors.
 * eval_boot_settings must come before eval_package_header, because it sets the base directory in
 * which the header script opens zntbase.tpl. Both scripts run at global level and leave their
 * results or errors in the interpreter, from which the report functions print before ending the
 * process with status 1.
 */
#include "toolkit/startup.h"

#include <cstdio>
#include <cstdlib>

#include "toolkit/common.h"

namespace {

// Each settings line is read as a Tcl list: "name a b" sets name to the list "a b". The
// executable's directory becomes the base directory only if no line has set one.
const char kBootSettingsScript[] = R"TCL(
set Vek__ExeDirectory [file dirname [info nameofexecutable]]
set Vek__BootRCFile [file join $Vek__ExeDirectory znt.rc]
if {[file readable $Vek__BootRCFile]} {
    set rcFile [open $Vek__BootRCFile r]
    while {[gets $rcFile rcLine] >= 0} {
        set rcLine [string trim $rcLine]
        if {$rcLine eq "" || [string index $rcLine 0] eq "#"} continue
        set [lindex $rcLine 0] [lrange $rcLine 1 end]
    }
    close $rcFile
    unset rcFile rcLine
}
if {![info exists Vek_BaseDirectory]} {
    set Vek_BaseDirectory $Vek__ExeDirectory
}
)TCL";

// The channel stays open, positioned just behind the four header lines. Binary translation keeps
// its bytes and offsets unconverted. The third line holds name and value pairs, and the fourth is
// run as a global script.
const char kPackageHeaderScript[] = R"TCL(
apply {{} {
    global Vek__PkgChan Vek_TPL_zntbase Vek_BaseDirectory
    set chan [open [file join $Vek_BaseDirectory zntbase.tpl] r]
    fconfigure $chan -translation binary
    set Vek__PkgChan $chan
    set Vek_TPL_zntbase(_channel) $chan
    set lines {}
    for {set i 1} {$i <= 4} {incr i} {
        if {[gets $chan line] < 0} {
            error "zntbase.tpl: header line $i is missing"
        }
        lappend lines $line
    }
    set Vek_TPL_zntbase(_version) [lindex $lines 0]
    set Vek_TPL_zntbase(_headersize) [lindex $lines 1]
    array set Vek_TPL_zntbase [lindex $lines 2]
    uplevel #0 [lindex $lines 3]
}}
)TCL";

}  // namespace

int eval_boot_settings(Tcl_Interp* interp) {
    return Tcl_EvalEx(interp, kBootSettingsScript, -1, TCL_EVAL_GLOBAL);
}

int eval_package_header(Tcl_Interp* interp) {
    return Tcl_EvalEx(interp, kPackageHeaderScript, -1, TCL_EVAL_GLOBAL);
}

int load_package_member(Tcl_Interp* interp, const char* member) {
    // A null member selects the local extensions instead of a member of zntbase.
    if (member == nullptr) return znt::call(interp, {"znt_package_load", "-localextensions"}, TCL_EVAL_GLOBAL);
    return znt::call(interp, {"znt_package_load", "zntbase", member}, TCL_EVAL_GLOBAL);
}

void write_text(FILE* stream, const char* text) {
    std::string bytes = znt::to_bytes(text);
    fwrite(bytes.data(), 1, bytes.size(), stream);
}

void report_registration_error(Tcl_Interp* interp) {
    fputs("ZNT Internal error: ", stderr);
    write_text(stderr, Tcl_GetStringResult(interp));
    fputc('\n', stderr);
    fflush(stderr);
    exit(1);
}

void report_internal_error(Tcl_Interp* interp, int number) {
    fprintf(stderr, "ZNT Internal error %d: ", number);
    write_text(stderr, Tcl_GetStringResult(interp));
    fputc('\n', stderr);
    fflush(stderr);
    exit(1);
}
