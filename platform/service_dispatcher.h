// The service's side of the service layer. A process that the layer
// started as a service connects with start_service_ctrl_dispatcher: it
// holds the service's lock for its life, runs the service main on the
// calling thread (the thread that set up the process, so it keeps what
// belongs to that thread) and hands control codes to the registered
// handler on a control thread of its own. Codes come through the
// service's control FIFO; SIGTERM and SIGINT arrive as shutdown.
#pragma once

#include "platform/service_manager.h"

namespace svc {

using ServiceMainFn = void (*)(int argc, char** argv);
using HandlerFn = void (*)(unsigned control);

struct ServiceTableEntry {
    const char* name;
    ServiceMainFn main;
};

// Runs the service and returns true when its main has returned. False,
// with the error in *error, when this process was not started as the
// service (1063) or cannot take the service's place (its lock is held:
// 1056; or the state directory is refused).
bool start_service_ctrl_dispatcher(const ServiceTableEntry& entry, int* error);

class StatusHandle;

// Registers the control handler of the running service; null, with the
// error in *error, when name is not the service being dispatched.
StatusHandle* register_service_ctrl_handler(const char* name, HandlerFn handler, int* error);

// Reports the status: it is written to the status file. Returns 0 or an
// error number. Once STOPPED is reported no more controls are delivered.
int set_service_status(StatusHandle* handle, const ServiceStatus& status);

}  // namespace svc
