// The background service program: start-up and command line, the
// service main and its control handler, install and removal, and the
// reports to the event log.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "platform/service_eventlog.h"

inline constexpr const char* kServiceName = "ZNTBackground";
inline constexpr const char* kServiceDisplayName = "ZNT Background";
inline constexpr const char* kKillEventName = "ZNTKillEvent";
inline constexpr const char* kEventSourceKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZNTBackground";

// Milliseconds in a minute of the background period; the setting
// ZNT_BACKGROUND_MINUTE_MS shortens it (for tests), default 60000.
uint32_t background_minute_ms();
// The period of an interval in minutes, as an unsigned 32-bit count (a
// negative interval wraps to a long period).
uint32_t background_period(int interval, uint32_t minute_ms);

// The master interpreter, used by the service thread once the service
// runs, and by the stop path of "-u".
extern Tcl_Interp* background_interp;

int background_main(int argc, char** argv);

// True when the service ran and stopped; false when this process was not
// started as the service.
bool run_service_dispatcher();
void service_main(int argc, char** argv);
void service_control_handler(unsigned control);

// Each answers 0 or the error number.
bool service_is_installed();
int install_service();
int remove_service();
int control_service(bool start);

// Sets the named event "ZNTKillEvent".
void signal_kill_event();

// Text of a message identifier (100 to 110), null for others.
const char* background_message(unsigned id);
// Writes one event under the event source, registering it on first use;
// does nothing when it cannot be registered. insertion is bytes.
void report_service_event(svc::EventType type, unsigned id, const char* insertion = nullptr);
// The same with the interpreter's result as the insertion string.
void report_service_event(svc::EventType type, unsigned id, Tcl_Interp* interp);
