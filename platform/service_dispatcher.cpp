/*
 * Runs a service main on the calling thread while a second thread passes on control codes. Codes
 * reach that thread over two channels, the control FIFO for other processes and a wake pipe for
 * signals and the final quit, and both end in deliver. The threads share one StatusHandle, whose
 * mutex guards the handler, the flags, the last status and the count of handled controls. The lock
 * file is taken before the first status is written and released after the control thread has
 * ended.
 */
#include "platform/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_errors.h"
#include "platform/service_state.h"

namespace svc {

class StatusHandle {
public:
    std::string name;
    ServicePaths paths;
    std::mutex mu;
    std::condition_variable cv;
    HandlerFn handler = nullptr;
    bool main_done = false;
    bool stopped = false;
    ServiceStatus last;
    // Raised after each delivery and written to the status file, where control_service takes a
    // rise as the sign that its code was handled.
    unsigned long handled = 0;

    // Under mu.
    int write_status() { return replace_file(paths.status, format_status_file(last, getpid(), handled)); }
};

namespace {

StatusHandle* g_service = nullptr;
std::atomic<int> g_wake_fd{-1};

// Internal codes on the wake pipe: 0 ends the control thread.
constexpr uint32_t kQuit = 0;

// Runs in signal context, so it takes no lock and just writes the code to the pipe; control_loop
// then calls the handler as ordinary code. errno is put back because the interrupted code may be
// about to read it.
void on_terminate(int) {
    int fd = g_wake_fd.load();
    if (fd < 0) return;
    int saved = errno;
    uint32_t code = kControlShutdown;
    if (write(fd, &code, sizeof code) < 0) {}
    errno = saved;
}

void deliver(StatusHandle* s, uint32_t code) {
    HandlerFn handler = nullptr;
    {
        std::unique_lock<std::mutex> lock(s->mu);
        // A code that arrives before the handler is registered waits here. main_done ends the wait
        // for a service that never registers one, since the join at shutdown would otherwise hang.
        s->cv.wait(lock, [s] { return s->handler || s->main_done; });
        if (!s->stopped) handler = s->handler;
    }
    // Called without mu, because a handler that reports through set_service_status takes mu itself
    // and would deadlock.
    if (handler) handler(code);
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->handled;
    s->write_status();
}

void control_loop(StatusHandle* s, int fifo_fd, int wake_fd) {
    std::string carry;
    for (;;) {
        struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fifo_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            uint32_t code;
            ssize_t n = read(wake_fd, &code, sizeof code);
            if (n == static_cast<ssize_t>(sizeof code)) {
                if (code == kQuit) return;
                deliver(s, code);
            }
        }
        if (fds[1].revents) {
            char buf[256];
            ssize_t n = read(fifo_fd, buf, sizeof buf);
            // The FIFO is a byte stream: a read of 6 bytes yields one code and leaves 2 bytes in
            // carry for the next read.
            if (n > 0) carry.append(buf, static_cast<size_t>(n));
            while (carry.size() >= sizeof(uint32_t)) {
                uint32_t code;
                memcpy(&code, carry.data(), sizeof code);
                carry.erase(0, sizeof code);
                // Control codes are 1 to 255.
                if (code >= 1 && code <= 255) deliver(s, code);
            }
        }
    }
}

// Tells the starter that the service has connected.
void notify_started() {
    const char* text = getenv(kServiceNotifyVariable);
    if (!text) return;
    int fd = atoi(text);
    struct stat st;
    // Text that is not a number becomes 0 in atoi and is turned away here, like the standard
    // descriptors.
    if (fd > 2 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        char c = 'C';
        if (write(fd, &c, 1) < 0) {}
        close(fd);
    }
    unsetenv(kServiceNotifyVariable);
}

}  // namespace

bool start_service_ctrl_dispatcher(const ServiceTableEntry& entry, int* error) {
    int dummy;
    if (!error) error = &dummy;
    const char* started = getenv(kServiceStartVariable);
    if (!started || strcmp(started, entry.name) != 0 || g_service) {
        *error = kErrorFailedServiceControllerConnect;
        return false;
    }
    unsetenv(kServiceStartVariable);

    std::string dir;
    StatusHandle* s = new StatusHandle;
    s->name = entry.name;
    int e = prepare_state_dir(default_state_dir(), dir);
    if (!e) e = service_paths(dir, entry.name, s->paths);
    if (e) {
        delete s;
        *error = e;
        return false;
    }

    // The lock marks this process as the running service for its life.
    int lock_fd = open(s->paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (lock_fd < 0 || fcntl(lock_fd, F_SETLK, &fl) != 0) {
        *error = lock_fd < 0 ? errno : kErrorServiceAlreadyRunning;
        if (lock_fd >= 0) close(lock_fd);
        delete s;
        return false;
    }

    int fifo_fd = -1, wake[2] = {-1, -1};
    if (mkfifo(s->paths.control.c_str(), 0600) != 0 && errno != EEXIST) e = errno;
    if (!e) {
        // Opened for writing too, so the FIFO keeps a writer and poll does not report a hang-up
        // each time a sender closes its end.
        fifo_fd = open(s->paths.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fifo_fd < 0) e = errno;
        else if (fstat(fifo_fd, &st) != 0 || !S_ISFIFO(st.st_mode)) e = EINVAL;
    }
    // Non-blocking, since on_terminate must not stall on a full pipe.
    if (!e && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) e = errno;
    if (e) {
        if (fifo_fd >= 0) close(fifo_fd);
        close(lock_fd);
        delete s;
        *error = e;
        return false;
    }
    {
        // Until the service reports, it is starting.
        std::lock_guard<std::mutex> lock(s->mu);
        s->last.current_state = kServiceStartPending;
        // Written before notify_started, so the starter finds this run's state and a count of 0 in
        // place of an earlier run's.
        s->write_status();
    }
    g_service = s;
    g_wake_fd = wake[1];
    struct sigaction sa, old_term, old_int;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_terminate;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old_term);
    sigaction(SIGINT, &sa, &old_int);

    std::thread controls(control_loop, s, fifo_fd, wake[0]);
    notify_started();

    char* argv[] = {const_cast<char*>(entry.name), nullptr};
    entry.main(1, argv);

    {
        // The flags come before the wake-up and the quit code: a delivery still waiting for a
        // handler then returns, and the loop gets to kQuit.
        std::lock_guard<std::mutex> lock(s->mu);
        s->main_done = true;
        s->stopped = true;
    }
    s->cv.notify_all();
    uint32_t quit = kQuit;
    if (write(wake[1], &quit, sizeof quit) < 0) {}
    controls.join();
    // The old signal actions return before the pipe is closed, so a later signal does not reach
    // on_terminate.
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    g_wake_fd = -1;
    close(wake[0]);
    close(wake[1]);
    close(fifo_fd);
    close(lock_fd);
    g_service = nullptr;
    delete s;
    return true;
}

StatusHandle* register_service_ctrl_handler(const char* name, HandlerFn handler, int* error) {
    StatusHandle* s = g_service;
    if (!s || !name || s->name != name) {
        if (error) *error = kErrorServiceDoesNotExist;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->handler = handler;
    }
    s->cv.notify_all();
    return s;
}

int set_service_status(StatusHandle* s, const ServiceStatus& status) {
    if (!s) return EBADF;
    std::lock_guard<std::mutex> lock(s->mu);
    s->last = status;
    // Stays set whatever is reported later; deliver then skips the handler but still counts the
    // code.
    if (status.current_state == kServiceStopped) s->stopped = true;
    return s->write_status();
}

}  // namespace svc
