// Start-up pieces shared by the three programs: the boot settings script
// (znt.rc), the package header script (zntbase.tpl) and the numbered
// internal error report.
#pragma once

#include <tcl.h>

// Evaluates the boot settings script at global level; returns the Tcl code.
int eval_boot_settings(Tcl_Interp* interp);

// Evaluates the package header script at global level; returns the Tcl code.
int eval_package_header(Tcl_Interp* interp);

// A member of a program's package list with its start-up error number;
// a null name stands for the local extensions.
struct PackageMember {
    const char* name;
    int error_number;
};

// Evaluates `znt_package_load zntbase <member>` at global level; a null
// member means `znt_package_load -localextensions`.
int load_package_member(Tcl_Interp* interp, const char* member);

// Writes "ZNT Internal error %d: %s\n" with the interpreter's result to the
// standard error stream and ends the process with exit status 1.
[[noreturn]] void report_internal_error(Tcl_Interp* interp, int number);

// Writes "ZNT Internal error: " with the interpreter's result (the message
// of a command family that could not be registered) to the standard error
// stream and ends the process with exit status 1.
[[noreturn]] void report_registration_error(Tcl_Interp* interp);

// Writes Tcl text to a C stream as bytes.
void write_text(FILE* stream, const char* text);
