// The service main, on the service thread, and its control handler.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "background/background.h"
#include "platform/service_dispatcher.h"
#include "platform/service_errors.h"
#include "platform/service_events.h"
#include "toolkit/common.h"

using svc::EventType;

// Runs the service: the dispatcher calls service_main, which registers the control handler,
// evaluates the start-up scripts and then checks the background processes once per period until a
// stop or a failure. The handler evaluates no script; it updates the shared status and sets the
// stop event that the loop waits on. Status, handle, event pointer and early-stop flag are shared
// under g_mu. background_interp must be filled before the dispatcher is started.
Tcl_Interp* background_interp = nullptr;

uint32_t background_minute_ms() {
    const char* text = getenv("ZNT_BACKGROUND_MINUTE_MS");
    if (text && *text) {
        char* end = nullptr;
        unsigned long ms = strtoul(text, &end, 10);
        // Takes only a whole decimal number from 1 to 60000: "250" gives 250, while "250ms", "0"
        // and "70000" fall back to 60000.
        if (*end == '\0' && ms > 0 && ms <= 60000) return static_cast<uint32_t>(ms);
    }
    return 60000;
}

uint32_t background_period(int interval, uint32_t minute_ms) {
    // The cast comes before the product, so overflow wraps modulo 2^32 instead of being undefined:
    // 5 * 60000 is 300000, and -1 * 60000 becomes 4294907296.
    return static_cast<uint32_t>(interval) * minute_ms;
}

namespace {

// Shared by the service thread and the control handler.
std::mutex g_mu;
svc::ServiceStatus g_status;
// Null until service_main has registered the handler.
svc::StatusHandle* g_handle = nullptr;
std::unique_ptr<svc::Event> g_stop_event;
bool g_stop_requested = false;  // a stop that came before the stop event

// The caller must hold g_mu; the mutex is not recursive, so locking again here would hang.
void report_status_locked() { svc::set_service_status(g_handle, g_status); }

void report_status(unsigned state) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_status.current_state = state;
    report_status_locked();
}

// Only stores the codes; they go out with the next status report, normally the final stopped one.
void set_exit_codes(unsigned win32, unsigned specific) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_status.win32_exit_code = win32;
    g_status.service_specific_exit_code = specific;
}

// Evaluates a command, given by its words, at global level.
int eval_global(Tcl_Interp* interp, const char* const* words, int count) {
    std::vector<Tcl_Obj*> objs;
    for (int i = 0; i < count; ++i) objs.push_back(Tcl_NewStringObj(words[i], -1));
    // Clears old text, so that a later event report does not carry the result of an earlier
    // command.
    Tcl_ResetResult(interp);
    return znt::call(interp, objs, TCL_EVAL_GLOBAL);
}

// The interval in minutes after `background_init startup`; false, with
// the interpreter's result left for the report, when it is not usable.
bool read_interval(Tcl_Interp* interp, int& interval) {
    static const char* const kInit[] = {"background_init", "startup"};
    if (eval_global(interp, kInit, 2) != TCL_OK) return false;
    // TCL_LEAVE_ERR_MSG puts the reason for a missing variable into the result, which event 110
    // then shows.
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, "Vek_BackgroundInterval", nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!value || Tcl_GetIntFromObj(interp, value, &interval) != TCL_OK) return false;
    // Zero is refused because its period would be 0 milliseconds and leave no pause between
    // checks; negative values pass and wrap to a long period.
    return interval != 0;
}

}  // namespace

bool run_service_dispatcher() {
    return svc::start_service_ctrl_dispatcher({kServiceName, service_main}, nullptr);
}

void service_main(int, char**) {
    Tcl_Interp* interp = background_interp;
    int error = 0;
    svc::StatusHandle* handle = svc::register_service_ctrl_handler(kServiceName, service_control_handler, &error);
    if (!handle) {
        report_service_event(EventType::error, 103);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_handle = handle;
        g_status = svc::ServiceStatus{};
        g_status.service_type = svc::kServiceWin32OwnProcess;
        g_status.controls_accepted = svc::kAcceptStop;
        g_status.wait_hint = 10;
        g_status.current_state = svc::kServiceStartPending;
        report_status_locked();
    }
    std::unique_ptr<svc::Event> event(new (std::nothrow) svc::Event);
    if (!event) {
        set_exit_codes(ENOMEM, 0);
    } else {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_stop_event = std::move(event);
            // A stop that came earlier found no event and only left the flag; handing it on here
            // makes the first wait return at once.
            if (g_stop_requested) g_stop_event->set();
        }
        int interval = 0;
        if (!read_interval(interp, interval)) {
            report_service_event(EventType::error, 110, interp);
            // The Win32 code says that the second code is the service's own: 1 for failed
            // initialization, 2 below for a failed check.
            set_exit_codes(svc::kErrorServiceSpecificError, 1);
        } else {
            uint32_t period = background_period(interval, background_minute_ms());
            static const char* const kBridge[] = {"Vek_StartBridge"};
            // The result is not looked at, so a failure here does not keep the service from
            // running.
            eval_global(interp, kBridge, 1);
            report_status(svc::kServiceRunning);
            report_service_event(EventType::information, 104);
            static const char* const kCheck[] = {"check_background_processes"};
            for (;;) {
                // A timeout is the normal case and falls through to the check, so the first check
                // comes one full period after start. A stop that arrives during a check is seen at
                // the next wait.
                svc::WaitResult r = g_stop_event->wait(period);
                if (r == svc::WaitResult::signalled) break;
                if (r == svc::WaitResult::failed) {
                    set_exit_codes(errno, 0);
                    break;
                }
                if (eval_global(interp, kCheck, 1) != TCL_OK) {
                    report_service_event(EventType::error, 108, interp);
                    set_exit_codes(svc::kErrorServiceSpecificError, 2);
                    break;
                }
            }
        }
    }
    // Cleanup.
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // The handler tests and sets the event under the same lock, so it cannot touch the event
        // while it is being destroyed.
        g_stop_event.reset();
    }
    static const char* const kStop[] = {"StopBroker"};
    // Reached after a failed start-up as well as after a normal stop, since only a failed handler
    // registration returns early.
    if (eval_global(interp, kStop, 1) != TCL_OK) report_service_event(EventType::error, 109, interp);
    signal_kill_event();
    // Comes after the cleanup, because it tells the service manager that the work is over, and
    // carries the exit codes stored before.
    report_status(svc::kServiceStopped);
    report_service_event(EventType::information, 107);
}

void service_control_handler(unsigned control) {
    switch (control) {
        case svc::kControlStop:
        case svc::kControlShutdown: {
            std::lock_guard<std::mutex> lock(g_mu);
            g_status.current_state = svc::kServiceStopPending;
            report_status_locked();
            // Before the stop event exists the stop is kept for it; once it
            // is closed the service is stopping already.
            if (g_stop_event) g_stop_event->set();
            else g_stop_requested = true;
            break;
        }
        case svc::kControlInterrogate: {
            std::lock_guard<std::mutex> lock(g_mu);
            report_status_locked();
            break;
        }
        default: {
            {
                std::lock_guard<std::mutex> lock(g_mu);
                // Answers with the unchanged status; the lock is released before the event is
                // written, so that logging does not hold up other status changes.
                report_status_locked();
            }
            report_service_event(EventType::error, 105);
        }
    }
}
