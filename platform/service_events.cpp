/*
 * Implements two auto-reset events, one for threads of a process and one for separate processes.
 * The first keeps a flag under a mutex, the second a marker file whose creation sets the signal
 * and whose removal takes it. In both, several sets before a wait count as one, and a wait reports
 * a signal that was set before it began.
 */
#include "platform/service_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/service_errors.h"
#include "platform/service_state.h"

namespace svc {

void Event::set() {
    std::lock_guard<std::mutex> lock(mu_);
    signalled_ = true;
    cv_.notify_one();
}

WaitResult Event::wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    if (ms == kInfinite) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; })) {
        return WaitResult::timed_out;
    }
    // Cleared under the lock that saw it set, so one set lets one waiter through.
    signalled_ = false;
    return WaitResult::signalled;
}

int NamedEvent::open(const std::string& state_dir, const std::string& name) {
    if (!valid_name(name)) return kErrorInvalidName;
    std::string dir;
    if (int e = state_subdir(state_dir, "events", dir)) return e;
    int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    // Filled in last: until an open has succeeded, set and wait give EBADF.
    marker_ = dir + "/" + name + ".signalled";
    return 0;
}

int NamedEvent::set() {
    if (marker_.empty()) return EBADF;
    int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

WaitResult NamedEvent::wait(uint32_t ms, int* error) {
    if (marker_.empty()) {
        if (error) *error = EBADF;
        return WaitResult::failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // unlink succeeds for just one of several waiters, which makes it both test and reset. It
        // comes before the deadline check, so a wait of 0 ms still takes a pending signal.
        if (unlink(marker_.c_str()) == 0) return WaitResult::signalled;
        if (errno != ENOENT) {
            if (error) *error = errno;
            return WaitResult::failed;
        }
        if (ms != kInfinite && std::chrono::steady_clock::now() >= deadline) return WaitResult::timed_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace svc
