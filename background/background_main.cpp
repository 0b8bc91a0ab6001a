// Start-up of the background service program and its command line.
#include <strings.h>

#include <cstdio>

#include "background/background.h"
#include "toolkit/registration.h"
#include "toolkit/startup.h"

namespace {

// Prepares one Tcl interpreter with commands, settings and scripts, then either offers the process
// to the service dispatcher or carries out -i or -u. The preparation comes first because the
// service thread and the stop path of -u both evaluate scripts through background_interp. Members
// load in table order, and the number beside each is the error number reported when it fails to
// load.
const PackageMember kMembers[] = {
    {"version.dat", 20}, {"toolbox.tcl", 21}, {"init.tcl", 22},
    {"background.tcl", 23}, {"broker.tcl", 24}, {"platform-nt.tcl", 25},
};

void install() {
    if (service_is_installed()) {
        printf("%s is already installed\n", kServiceDisplayName);
        return;
    }
    if (int e = install_service()) {
        printf("%s failed to install. Error %d\n", kServiceDisplayName, e);
        return;
    }
    if (int e = control_service(true)) printf("%s installed but not started, Error %d\n", kServiceDisplayName, e);
    else printf("%s installed and started\n", kServiceDisplayName);
}

void uninstall() {
    if (!service_is_installed()) {
        printf("%s is not installed\n", kServiceDisplayName);
        return;
    }
    // A failed stop is only printed; the removal below is tried all the same.
    if (int e = control_service(false)) printf("Could not stop %s. Error %d\n", kServiceDisplayName, e);
    else printf("%s stopped\n", kServiceDisplayName);
    // Output to a pipe is buffered, so without this flush the stop result could appear only after
    // the removal.
    fflush(stdout);
    if (int e = remove_service()) printf("Could not remove %s. Error %d\n", kServiceDisplayName, e);
    else printf("%s removed\n", kServiceDisplayName);
}

}  // namespace

int background_main(int argc, char** argv) {
    Tcl_Interp* interp = create_interp_with_args(argc, argv);
    if (register_platform_commands(interp) != TCL_OK || register_misc_commands(interp) != TCL_OK ||
        register_bdb_commands(interp) != TCL_OK)
        report_registration_error(interp);
    if (eval_boot_settings(interp) != TCL_OK) report_internal_error(interp, 10);
    if (eval_package_header(interp) != TCL_OK) report_internal_error(interp, 11);
    for (const PackageMember& m : kMembers) {
        if (load_package_member(interp, m.name) != TCL_OK) report_internal_error(interp, m.error_number);
    }
    background_interp = interp;

    // The exit status is 1 after the service has run and stopped, 0 when this process was not
    // started as the service.
    if (argc < 2) return run_service_dispatcher() ? 1 : 0;
    if (strcasecmp(argv[1], "-i") == 0) install();
    else if (strcasecmp(argv[1], "-u") == 0) uninstall();
    else printf("%s: -i for install/start or -u for stop/uninstall", argv[0]);
    fflush(stdout);
    return 0;
}
