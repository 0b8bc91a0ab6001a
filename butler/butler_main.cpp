// Butler start-up: command families, boot settings, the package header and
// members, then the script file named first on the command line or the
// interactive loop.
#include <cstdio>
#include <cstring>

#include "butler/butler.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"
#include "toolkit/startup.h"

namespace {

const PackageMember kMembers[] = {
    {"version.dat", 20},     {"forum.tcl", 21},       {"olm.tcl", 22},
    {"userprop.tcl", 23},    {"html-mgr.tcl", 24},    {"platform-nt.tcl", 25},
    {"toolbox.tcl", 26},     {"text-index.tcl", 27},  {"acl-mgr.tcl", 28},
    {"init.tcl", 29},        {"background.tcl", 30},  {"butler-i18n.tcl", 31},
    {"userprofile.tcl", 32}, {"web.tcl", 33},         {"vek-butler.tcl", 34},
    {"archive.tcl", 35},     {nullptr, 40},
};

// Puts the script name back into argv when the program runs under a name
// containing "butler".
const char kArgvScript[] =
    "if {[string match *butler* [file tail [info nameofexecutable]]]} "
    "{set argv [linsert $argv 0 $argv0]; incr argc;  set argv0 [info nameofexecutable]}";

// Output that scripts left in Tcl's channel buffers goes out before the
// butler's own reports on the C streams.
void flush_std_channels() {
    for (int which : {TCL_STDOUT, TCL_STDERR}) {
        if (Tcl_Channel chan = Tcl_GetStdChannel(which)) Tcl_Flush(chan);
    }
}

[[noreturn]] void fail_startup(Tcl_Interp* interp, int number) {
    flush_std_channels();
    report_internal_error(interp, number);
}

[[noreturn]] void report_script_failure(Tcl_Interp* interp) {
    flush_std_channels();
    if (const char* info = znt::get_global(interp, "errorInfo")) {
        fputs("ERROR detected by butler: ", stderr);
        write_text(stderr, info);
        fputc('\n', stderr);
    } else {
        const char* result = Tcl_GetStringResult(interp);
        fputs("ERROR detected by butler: ", stdout);
        write_text(stdout, *result ? result : "(unknown)");
        fputc('\n', stdout);
    }
    fflush(stdout);
    fflush(stderr);
    Tcl_Exit(1);
}

}  // namespace

void butler_main(int argc, char** argv) {
    Tcl_Interp* interp = create_interp_with_args(argc, argv);
    if (install_butler_families(interp) != TCL_OK) report_registration_error(interp);
    Tcl_ResetResult(interp);

    if (eval_boot_settings(interp) != TCL_OK) fail_startup(interp, 10);
    if (eval_package_header(interp) != TCL_OK) fail_startup(interp, 11);
    for (const PackageMember& m : kMembers) {
        if (load_package_member(interp, m.name) != TCL_OK) fail_startup(interp, m.error_number);
    }
    register_index_binding_again(interp);

    if (argc < 2) run_interactive_loop(interp);

    Tcl_EvalEx(interp, kArgvScript, -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);
    Tcl_Obj* path = znt::bytes_obj(argv[1], strlen(argv[1]));
    Tcl_IncrRefCount(path);
    int code = Tcl_FSEvalFile(interp, path);
    Tcl_DecrRefCount(path);
    if (code != TCL_OK) report_script_failure(interp);
    Tcl_Exit(0);
}
