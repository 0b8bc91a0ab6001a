// The service database and the controller's side of the service layer:
// services are recorded under the state directory, started as detached
// processes, controlled through their control FIFO and queried through
// the lock their running process holds and the status file it writes.
#pragma once

#include <sys/types.h>

#include <string>

namespace svc {

enum : unsigned {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

enum : unsigned {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4,
    kControlShutdown = 5,
};

constexpr unsigned kAcceptStop = 1;
constexpr unsigned kServiceWin32OwnProcess = 0x10;

struct ServiceStatus {
    unsigned service_type = kServiceWin32OwnProcess;
    unsigned current_state = kServiceStopped;
    unsigned controls_accepted = 0;
    unsigned win32_exit_code = 0;
    unsigned service_specific_exit_code = 0;
    unsigned check_point = 0;
    unsigned wait_hint = 0;
};

// "STOPPED", "START_PENDING", "RUNNING", ...; state_from_name reverses it
// (0 for an unknown word).
const char* state_name(unsigned state);
unsigned state_from_name(const std::string& name);

struct ServiceConfig {
    std::string name;
    std::string display_name;
    std::string binary_path;
    std::string start_type = "auto";
    std::string error_control = "normal";
    std::string account;  // the installing user; filled in by create_service
    uid_t uid = 0;
};

// The status file: "key value" lines of the status, the pid of the
// service process and the number of controls its handler has had.
std::string format_status_file(const ServiceStatus& status, pid_t pid, unsigned long handled);
void parse_status_file(const std::string& text, ServiceStatus& status, unsigned long& handled);

// Full path of the running executable; returns 0 or errno.
int executable_path(std::string& out);

// Every call returns 0 or an error number.
class Manager {
public:
    int open();                             // the default state directory
    int open_at(const std::string& dir);
    const std::string& dir() const { return dir_; }

    int create_service(const ServiceConfig& config);
    int open_service(const std::string& name, ServiceConfig* config = nullptr) const;
    int delete_service(const std::string& name);
    int start_service(const std::string& name);
    // Sends a control code and waits until the service's handler has had
    // it; answers the status after it.
    int control_service(const std::string& name, unsigned control, ServiceStatus* status);
    int query_service_status(const std::string& name, ServiceStatus* status) const;
    // The process that runs the service, 0 when none does.
    pid_t running_pid(const std::string& name) const;

private:
    std::string dir_;
};

}  // namespace svc
