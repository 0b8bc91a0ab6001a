// Dispatcher start-up: null descriptors and channels, boot settings, the
// per-process log, command families, packages, timings and the dispatcher
// script.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dispatcher/dispatcher.h"
#include "platform/clicks.h"
#include "platform/nulldev.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"
#include "toolkit/startup.h"

namespace {

// Labels run parallel to the timers in dispatcher_main: slot 0 is taken after the interpreter
// exists, slot 1 after the commands, slots 2 to 14 after the package members from forum.tcl on,
// and slot 15 at the end. A new member needs a label at its place here and larger arrays.
const char* const kTimerLabels[16] = {
    "101-Tcl_Initialization",       "110-CommandsInstalled",     "120-forum.tcl-Loaded",
    "121-olm.tcl-Loaded",           "122-userprop.tcl-Loaded",   "123-html-mgr.tcl-Loaded",
    "124-platform-nt.tcl-Loaded",   "125-toolbox.tcl-Loaded",    "126-text-index.tcl-Loaded",
    "127-acl-mgr.tcl-Loaded",       "128-init.tcl-Loaded",       "129-background.tcl-Loaded",
    "130-userprofile.tcl-Loaded",   "133-web.tcl-Loaded",        "140-extension-packages-Loaded",
    "150-HQ4_Initialized",
};

// Members load in this order, and the number is what a failure of that member is reported with.
// The last entry has a null name and matches the extension-packages label.
const PackageMember kMembers[] = {
    {"version.dat", 20},   {"forum.tcl", 21},       {"olm.tcl", 22},        {"userprop.tcl", 23},
    {"html-mgr.tcl", 24},  {"platform-nt.tcl", 25}, {"toolbox.tcl", 26},    {"text-index.tcl", 27},
    {"acl-mgr.tcl", 28},   {"init.tcl", 29},        {"background.tcl", 30}, {"userprofile.tcl", 31},
    {"web.tcl", 34},       {nullptr, 40},
};

void append(Tcl_DString* ds, const std::string& text) {
    Tcl_DStringAppend(ds, text.data(), static_cast<int>(text.size()));
}

// The first argument is a plain prefix, not a printf format: a percent sign in it is copied as it
// stands.
std::string fmt(const char* format, const std::string& value) {
    return std::string(format) + value + "\n";
}

// Points descriptor 2 at path (truncating). False when it cannot be opened.
bool redirect_stderr(const std::string& path) {
    // Close-on-exec applies to this descriptor alone; the copy that dup2 makes on 2 does not
    // inherit it, so child programs keep the log as their stderr.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    // Text still buffered for the old destination must leave before descriptor 2 changes under it.
    fflush(stderr);
    int ok = dup2(fd, 2);
    close(fd);
    return ok >= 0;
}

// Tries the logs directory below the base if it is writable, otherwise the base itself, then a
// fixed file in the working directory. With process id 812 the name ends in znt-webserver-812.log.
// If neither file opens, a notice goes to stdout and the process ends. The caller must have
// checked that Vek_BaseDirectory is set.
void open_log(Tcl_Interp* interp) {
    std::string base = znt::to_bytes(znt::get_global(interp, "Vek_BaseDirectory"));
    std::string path = base;
    if (access((base + "/logs").c_str(), W_OK) == 0) path += "/logs";
    path += "/znt-webserver-" + std::to_string(getpid()) + ".log";
    if (redirect_stderr(path)) return;
    if (redirect_stderr("znt-init-bug.txt")) {
        fputs("Got here by forced open.\n", stderr);
        return;
    }
    fputs("Zentara Dispatcher could not perform\n"
          "basic initialization of the exception channel.\n"
          "\n"
          "A common cause of this error is a misconfiguration\n"
          "of file protections.  The web server must have full\n"
          "access to the Zentara directories.\n",
          stdout);
    fflush(stdout);
    exit(0);
}

// Writes the interpreter's current result as one delimited block to the log, so it must run before
// anything resets that result. Vek_TxStack is preferred as the trace, and errorInfo is used when
// it is unset.
void write_error_block(Tcl_Interp* interp) {
    char stamp[80] = "";
    time_t now = time(nullptr);
    struct tm tmv;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &tmv)) {
        // After a return of 0 the buffer's content is unspecified, so it is made an empty string
        // again.
        if (strftime(stamp, sizeof stamp, "%d/%b/%Y:%T", &tmv) == 0) stamp[0] = '\0';
    }
    fprintf(stderr, "##++ [%s]\n", stamp);
    fputs("Error: ", stderr);
    write_text(stderr, Tcl_GetStringResult(interp));
    fputc('\n', stderr);
    if (const char* stack = znt::get_global(interp, "Vek_TxStack")) {
        fputs("TxStack: ", stderr);
        write_text(stderr, stack);
        fputc('\n', stderr);
    } else if (const char* info = znt::get_global(interp, "errorInfo")) {
        fputs("Stack: ", stderr);
        write_text(stderr, info);
        fputc('\n', stderr);
    }
    fprintf(stderr, "##-- [%s]\n\n", stamp);
    fflush(stderr);
}

}  // namespace

// The order matters: the log's place is known only after the boot settings have run, so messages
// up to then collect in transcript, and a boot error is kept back until the log is open and the
// commands are installed.
void dispatcher_main(int argc, char** argv) {
    unsigned long timers[16] = {0};
    Tcl_DString transcript;
    Tcl_DStringInit(&transcript);
    append(&transcript, "!! Bootstrapping ZNT Dispatcher\n");

    // Hold descriptors 0 and 1 on the null device when they are free.
    for (;;) {
        // open returns the lowest free number, so each pass fills a gap until a number of 2 or
        // more comes back, which stays open too. With 0 and 2 in use, the first pass takes 1 and
        // the second gets 3 and stops.
        int fd = open(kNullDevice, O_WRONLY | O_CREAT, 0666);
        if (fd < 0) break;
        append(&transcript, "Grabbed file descriptor " + std::to_string(fd) + "\n");
        if (fd >= 2) break;
    }

    Tcl_Interp* interp = create_interp_with_args(argc, argv);
    timers[0] = znt_clicks();
    append(&transcript, "\nInitialized Tcl Interpreter\n\n");

    static const char* const kModes[3] = {"r", "w", "w"};
    static const char* const kBootLabels[3] = {"boot null in name = ", "boot null out name = ",
                                               "boot null err name = "};
    static const int kStd[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    Tcl_Channel nulls[3];
    for (int i = 0; i < 3; ++i) {
        nulls[i] = Tcl_OpenFileChannel(interp, kNullDevice, kModes[i], 0660);
        if (!nulls[i]) {
            fprintf(stderr, "cannot open %s as a channel\n", kNullDevice);
            exit(1);
        }
        Tcl_RegisterChannel(interp, nulls[i]);
        append(&transcript, fmt(kBootLabels[i], Tcl_GetChannelName(nulls[i])));
    }
    // This changes Tcl's own standard channels, so script output to stdout or stderr goes to the
    // null device. C's stderr is separate and still writes to descriptor 2.
    for (int i = 0; i < 3; ++i) Tcl_SetStdChannel(nulls[i], kStd[i]);
    static const char* const kStdNames[3] = {"stdin", "stdout", "stderr"};
    for (int i = 0; i < 3; ++i) {
        Tcl_Channel chan = Tcl_GetChannel(interp, kStdNames[i], nullptr);
        append(&transcript, fmt((std::string("master ") + kStdNames[i] + " name = ").c_str(),
                                chan ? Tcl_GetChannelName(chan) : ""));
    }
    Tcl_ResetResult(interp);

    int boot_code = eval_boot_settings(interp);
    // Copied now, because the calls that follow can overwrite the interpreter's result.
    std::string boot_error = boot_code == TCL_OK ? "" : Tcl_GetStringResult(interp);

    if (!znt::get_global(interp, "Vek_BaseDirectory")) {
        fputs("Base directory not set.  Cannot initialize.\n", stderr);
        exit(1);
    }
    open_log(interp);

    append(&transcript, "\n\n");
    // Descriptor 2 is the log from here on, so the collected start-up messages can be written at
    // last.
    write_text(stderr, Tcl_DStringValue(&transcript));
    fflush(stderr);
    Tcl_DStringFree(&transcript);

    if (install_dispatcher_families(interp) != TCL_OK || register_tk_commands_init(interp) != TCL_OK)
        report_registration_error(interp);
    timers[1] = znt_clicks();

    if (boot_code != TCL_OK) {
        // Puts the saved boot message back as the result, since installing the commands may have
        // replaced it.
        znt::set_result(interp, boot_error);
        report_internal_error(interp, 10);
    }
    if (eval_package_header(interp) != TCL_OK) report_internal_error(interp, 11);

    // The first member, version.dat, is loaded without a reading; the other 13 fill slots 2 to 14
    // and leave slot 15 for the end of initialisation.
    int slot = 2;
    bool first = true;
    for (const PackageMember& m : kMembers) {
        if (load_package_member(interp, m.name) != TCL_OK) report_internal_error(interp, m.error_number);
        if (!first) timers[slot++] = znt_clicks();
        first = false;
    }

    // Now that the scripts define text-index, the index type's declaration
    // reaches them; its result is ignored.
    register_index_commands(interp);
    timers[15] = znt_clicks();

    // The values are raw click readings, not durations; the time a step took is the difference
    // between two neighbouring labels.
    for (int i = 0; i < 16; ++i) {
        znt::set_global(interp, "Vek__TxTimers", std::to_string(timers[i]), kTimerLabels[i]);
    }

    Tcl_ResetResult(interp);
    // Returning from this script ends the dispatcher, after an error as well; the error is logged
    // first.
    if (load_package_member(interp, "vek-dispatcher.tcl") != TCL_OK) write_error_block(interp);
    fflush(stderr);
    Tcl_Exit(0);
}
