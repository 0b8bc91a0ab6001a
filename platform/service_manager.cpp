/*
 * Installs, removes, starts, queries and controls services through files in a state directory. A
 * record file says that a service exists, a lock held by its process says that it runs, and a
 * status file holds what it last reported. Starting forks a detached process and waits for its
 * answer on a pipe; controlling writes a code to the service's FIFO and watches the status file
 * until the count of handled controls rises. open or open_at must succeed first: while dir_ is
 * empty the other methods return EBADF, or 0 for running_pid.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/replace_file.h"
#include "platform/service_errors.h"
#include "platform/service_state.h"

extern char** environ;

namespace svc {

namespace {

// The index is the state number, so the order is fixed: 4 gives RUNNING.
const char* const kStateNames[] = {"",         "STOPPED",          "START_PENDING", "STOP_PENDING",
                                   "RUNNING",  "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};

// How long a start waits for the service to connect, and a control for
// the handler to have it.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kControlTimeout = std::chrono::seconds(30);

unsigned to_unsigned(const std::string& s) { return static_cast<unsigned>(strtoul(s.c_str(), nullptr, 10)); }

}  // namespace

const char* state_name(unsigned state) { return state < 8 ? kStateNames[state] : ""; }

unsigned state_from_name(const std::string& name) {
    // Begins at 1, so an empty name does not match entry 0; an unknown name gives 0, which
    // parse_status_file turns into stopped.
    for (unsigned i = 1; i < 8; ++i)
        if (name == kStateNames[i]) return i;
    return 0;
}

std::string format_status_file(const ServiceStatus& st, pid_t pid, unsigned long handled) {
    return format_pairs({{"state", state_name(st.current_state)},
                         {"win32_exit_code", std::to_string(st.win32_exit_code)},
                         {"service_specific_exit_code", std::to_string(st.service_specific_exit_code)},
                         {"controls_accepted", std::to_string(st.controls_accepted)},
                         {"check_point", std::to_string(st.check_point)},
                         {"wait_hint", std::to_string(st.wait_hint)},
                         {"service_type", std::to_string(st.service_type)},
                         {"pid", std::to_string(pid)},
                         {"controls_handled", std::to_string(handled)}});
}

void parse_status_file(const std::string& text, ServiceStatus& st, unsigned long& handled) {
    auto pairs = parse_pairs(text);
    st = ServiceStatus{};
    unsigned state = state_from_name(pair_value(pairs, "state"));
    st.current_state = state ? state : kServiceStopped;
    st.win32_exit_code = to_unsigned(pair_value(pairs, "win32_exit_code"));
    st.service_specific_exit_code = to_unsigned(pair_value(pairs, "service_specific_exit_code"));
    st.controls_accepted = to_unsigned(pair_value(pairs, "controls_accepted"));
    st.check_point = to_unsigned(pair_value(pairs, "check_point"));
    st.wait_hint = to_unsigned(pair_value(pairs, "wait_hint"));
    handled = strtoul(pair_value(pairs, "controls_handled").c_str(), nullptr, 10);
}

int executable_path(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return errno;
    // readlink cuts off silently and adds no terminator, so a full buffer is taken as a path that
    // did not fit.
    if (static_cast<size_t>(n) >= sizeof buf) return ENAMETOOLONG;
    out.assign(buf, static_cast<size_t>(n));
    return 0;
}

int Manager::open() { return open_at(default_state_dir()); }

int Manager::open_at(const std::string& dir) { return prepare_state_dir(dir, dir_); }

// Writes the record under a temporary name and then links it to the final one, so a reader finds
// either no record or a whole one.
int Manager::create_service(const ServiceConfig& config) {
    if (dir_.empty()) return EBADF;
    ServicePaths paths;
    if (int e = service_paths(dir_, config.name, paths)) return e;
    // The service runs as the user who installs it.
    uid_t uid = geteuid();
    struct passwd* pw = getpwuid(uid);
    std::string record = format_pairs({{"name", config.name},
                                       {"display_name", config.display_name},
                                       {"binary_path", config.binary_path},
                                       {"type", "own_process"},
                                       {"start_type", config.start_type},
                                       {"error_control", config.error_control},
                                       {"account", pw ? pw->pw_name : std::to_string(uid)},
                                       {"uid", std::to_string(uid)}});
    std::string tmp = paths.record + ".new." + std::to_string(getpid());
    if (int e = replace_file(tmp, record)) return e;
    // A link does not replace an existing record: two installers cannot
    // both succeed.
    int e = link(tmp.c_str(), paths.record.c_str()) == 0 ? 0 : errno;
    // The record lives on through its second link; the temporary name goes on success and failure
    // alike.
    unlink(tmp.c_str());
    // The new name itself must reach the disk too, or a crash could lose the service after success
    // was reported.
    if (e == 0 && !sync_directory(directory_of(paths.record))) e = errno;
    return e == EEXIST ? kErrorServiceExists : e;
}

// Also serves the other methods as their existence test, for which they pass no config.
int Manager::open_service(const std::string& name, ServiceConfig* config) const {
    if (dir_.empty()) return EBADF;
    ServicePaths paths;
    if (int e = service_paths(dir_, name, paths)) return e;
    std::string text;
    int e = read_whole_file(paths.record, text);
    if (e == ENOENT) return kErrorServiceDoesNotExist;
    if (e) return e;
    if (config) {
        auto pairs = parse_pairs(text);
        config->name = pair_value(pairs, "name");
        config->display_name = pair_value(pairs, "display_name");
        config->binary_path = pair_value(pairs, "binary_path");
        config->start_type = pair_value(pairs, "start_type");
        config->error_control = pair_value(pairs, "error_control");
        config->account = pair_value(pairs, "account");
        config->uid = static_cast<uid_t>(strtoul(pair_value(pairs, "uid").c_str(), nullptr, 10));
    }
    return 0;
}

int Manager::delete_service(const std::string& name) {
    if (int e = open_service(name)) return e;
    ServicePaths paths;
    if (int e = service_paths(dir_, name, paths)) return e;
    // Removes the record alone; a running process keeps its lock and goes on. ENOENT means that
    // another caller deleted the record after the check above.
    if (unlink(paths.record.c_str()) != 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
    return 0;
}

pid_t Manager::running_pid(const std::string& name) const {
    ServicePaths paths;
    if (dir_.empty() || service_paths(dir_, name, paths)) return 0;
    int fd = ::open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    pid_t pid = 0;
    // F_GETLK takes no lock; it reports the one that would stand in the way, with its owner's pid.
    // The system drops the lock when the process ends, even by a crash, so no stale entry needs
    // clearing.
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) pid = fl.l_pid;
    close(fd);
    return pid;
}

int Manager::query_service_status(const std::string& name, ServiceStatus* status) const {
    if (int e = open_service(name)) return e;
    ServicePaths paths;
    if (int e = service_paths(dir_, name, paths)) return e;
    ServiceStatus st;
    unsigned long handled = 0;
    std::string text;
    // If the status file cannot be read, as before a first run, st keeps its defaults.
    if (read_whole_file(paths.status, text) == 0) parse_status_file(text, st, handled);
    // A service whose process is gone is stopped, whatever it last said.
    if (running_pid(name) == 0) st.current_state = kServiceStopped;
    if (status) *status = st;
    return 0;
}

namespace {

// Environment of a started service: this one without the layer's own
// variables, then the service name, the notify descriptor and the state
// directory.
std::vector<std::string> service_environment(const std::string& name, const std::string& dir) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string var = *e;
        std::string key = var.substr(0, var.find('='));
        // Inherited copies are dropped, not merely followed by new ones, because getenv would
        // return the first of two entries with one name.
        if (key == kServiceStartVariable || key == kServiceNotifyVariable || key == kStateDirVariable)
            continue;
        env.push_back(var);
    }
    env.push_back(std::string(kServiceStartVariable) + "=" + name);
    env.push_back(std::string(kServiceNotifyVariable) + "=3");
    env.push_back(std::string(kStateDirVariable) + "=" + dir);
    return env;
}

// In the detached grandchild: descriptors 0 to 2 on the null device, the
// notify pipe as 3, nothing else open, then the service executable. Only
// async-signal-safe calls.
[[noreturn]] void exec_service(int notify_fd, const char* path, char* const argv[], char* const envp[]) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    // dup2 clears close-on-exec on its copy but does nothing when both numbers are equal, so the
    // flag must then be cleared by hand.
    if (notify_fd == 3) fcntl(3, F_SETFD, 0);
    else dup2(notify_fd, 3);
    if (close_range(4, ~0U, 0) != 0) {
        // Fallback for kernels without close_range, up to descriptor 1023.
        for (int fd = 4; fd < 1024; ++fd) close(fd);
    }
    if (chdir("/") != 0) {}
    execve(path, argv, envp);
    // Reached only when execve failed. errno is saved before write can change it and goes to the
    // starter as 'E' plus the raw int, 5 bytes with a 4-byte int.
    int e = errno;
    char msg[1 + sizeof e];
    msg[0] = 'E';
    memcpy(msg + 1, &e, sizeof e);
    if (write(3, msg, sizeof msg) < 0) {}
    _exit(127);
}

}  // namespace

int Manager::start_service(const std::string& name) {
    ServiceConfig config;
    if (int e = open_service(name, &config)) return e;
    if (running_pid(name) != 0) return kErrorServiceAlreadyRunning;
    if (config.uid != geteuid()) return kErrorServiceLogonFailed;

    // The environment and arguments are built before fork, as the child should not allocate
    // memory. envp and argv point into env and path, which must not change until the exec.
    std::vector<std::string> env = service_environment(name, dir_);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string path = config.binary_path;
    char* argv[] = {&path[0], nullptr};

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(pipefd[0]);
        close(pipefd[1]);
        return e;
    }
    if (child == 0) {
        // Detach: a new session, and a grandchild that init adopts.
        setsid();
        pid_t grandchild = fork();
        // The middle process ends at once, so waitpid below returns soon and leaves no zombie.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        exec_service(pipefd[1], path.c_str(), argv, envp.data());
    }
    // The parent's write end must close, or the read below would not see end of file when the
    // service dies.
    close(pipefd[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}

    // 'C' when the service has connected; 'E' and an errno when the exec
    // failed; end of file when the process ended first.
    int result = kErrorServiceRequestTimeout;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string got;
    for (;;) {
        // Worked out anew on each turn, so signals and partial reads do not stretch the 30
        // seconds.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        struct pollfd pfd = {pipefd[0], POLLIN, 0};
        int r = poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[16];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (!got.empty() && got[0] == 'C') {
            result = 0;
            break;
        }
        if (n <= 0) {
            result = kErrorProcessAborted;
            // A missing program file arrives as 'E' and ENOENT and gives ENOENT as the result; end
            // of file without a whole message gives 1067.
            if (got.size() >= 1 + sizeof(int) && got[0] == 'E') memcpy(&result, got.data() + 1, sizeof(int));
            break;
        }
    }
    // After a timeout the started process is left running.
    close(pipefd[0]);
    return result;
}

int Manager::control_service(const std::string& name, unsigned control, ServiceStatus* status) {
    if (int e = open_service(name)) return e;
    ServicePaths paths;
    if (int e = service_paths(dir_, name, paths)) return e;
    if (running_pid(name) == 0) return kErrorServiceNotActive;
    // Without O_NONBLOCK this open would wait for a reader; with it, a FIFO that nobody reads
    // fails with ENXIO.
    int fd = ::open(paths.control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO || errno == ENOENT ? kErrorServiceNotActive : errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return kErrorServiceNotActive;
    }
    ServiceStatus before;
    unsigned long handled_before = 0;
    std::string text;
    // Read before the code is sent: a count taken afterwards could already include it, and the
    // loop below would wait for a rise that never comes.
    if (read_whole_file(paths.status, text) == 0) parse_status_file(text, before, handled_before);

    uint32_t code = control;
    ssize_t n;
    // Four bytes are below PIPE_BUF, so codes from several senders do not mix in the FIFO.
    while ((n = write(fd, &code, sizeof code)) < 0 && errno == EINTR) {}
    int e = n == static_cast<ssize_t>(sizeof code) ? 0 : (n < 0 ? errno : EIO);
    close(fd);
    if (e) return e;

    auto deadline = std::chrono::steady_clock::now() + kControlTimeout;
    for (;;) {
        ServiceStatus now;
        unsigned long handled = 0;
        if (read_whole_file(paths.status, text) == 0) parse_status_file(text, now, handled);
        bool gone = running_pid(name) == 0;
        // With 4 handled before, a 5 ends the wait. A process that is gone counts as success as
        // well, since a stop may end it before the new count is seen.
        if (handled > handled_before || gone) {
            if (gone) now.current_state = kServiceStopped;
            if (status) *status = now;
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) return kErrorServiceRequestTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace svc
