// Install, start, stop and removal of the service ("-i" and "-u").
#include "background/background.h"
#include "platform/service_errors.h"
#include "platform/service_events.h"
#include "platform/service_manager.h"
#include "platform/service_registry.h"
#include "platform/service_state.h"
#include "toolkit/common.h"

using svc::EventType;

// Installs, starts, stops and removes the service through the service manager, and sets the kill
// event. Each operation opens a manager of its own, so none depends on a handle left by another. A
// stop also evaluates a script, so background_interp must be set before it is asked for. A kill
// event that cannot be opened is passed over silently, because callers get no result from setting
// it.
void signal_kill_event() {
    std::string dir;
    if (svc::prepare_state_dir(svc::default_state_dir(), dir) != 0) return;
    svc::NamedEvent event;
    if (event.open(dir, kKillEventName) == 0) event.set();
}

bool service_is_installed() {
    svc::Manager manager;
    return manager.open() == 0 && manager.open_service(kServiceName) == 0;
}

int install_service() {
    svc::Manager manager;
    if (int e = manager.open()) return e;
    std::string path;
    if (int e = svc::executable_path(path)) return e;
    svc::ServiceConfig config;
    config.name = kServiceName;
    config.display_name = kServiceDisplayName;
    config.binary_path = path;
    if (int e = manager.create_service(config)) return e;
    if (int e = svc::reg_create_key(manager.dir(), kEventSourceKey)) return e;
    if (int e = svc::reg_set_value(manager.dir(), kEventSourceKey, "EventMessageFile", svc::RegType::sz, path))
        return e;
    // In the Windows event log 7 is 1 + 2 + 4: error, warning and information events.
    if (int e = svc::reg_set_value(manager.dir(), kEventSourceKey, "TypesSupported", svc::RegType::dword, "7"))
        return e;
    report_service_event(EventType::information, 100, kServiceDisplayName);
    return 0;
}

int control_service(bool start) {
    svc::Manager manager;
    if (int e = manager.open()) return e;
    if (int e = manager.open_service(kServiceName)) return e;
    if (start) return manager.start_service(kServiceName);

    svc::ServiceStatus status;
    int e = manager.control_service(kServiceName, svc::kControlStop, &status);
    // A service that is not running counts as stopped, and neither the script nor the kill event
    // is used.
    if (e == svc::kErrorServiceNotActive) return 0;
    Tcl_Interp* interp = background_interp;
    Tcl_ResetResult(interp);
    // Reached after other stop errors too; a script failure is only reported, and the caller still
    // gets the result of the stop request.
    if (znt::call(interp, {"StopBroker"}, TCL_EVAL_GLOBAL) != TCL_OK)
        report_service_event(EventType::error, 109, interp);
    signal_kill_event();
    return e;
}

int remove_service() {
    svc::Manager manager;
    if (int e = manager.open()) return e;
    int e = manager.open_service(kServiceName);
    if (e == 0) {
        e = manager.delete_service(kServiceName);
        if (e == 0) report_service_event(EventType::information, 101, kServiceDisplayName);
        else report_service_event(EventType::error, 102, kServiceDisplayName);
    }
    // Done even when the service could not be opened or deleted; the result returned speaks of the
    // service alone.
    svc::reg_delete_key(manager.dir(), kEventSourceKey);
    return e;
}
