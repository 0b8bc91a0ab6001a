// Events of the service layer: the in-process stop event a service thread
// waits on, and named events that other processes can see.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace svc {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { signalled, timed_out, failed };

// An auto-reset event, initially not signalled: a wait that finds it set
// resets it.
class Event {
public:
    void set();
    // Waits up to ms milliseconds (kInfinite: no limit).
    WaitResult wait(uint32_t ms);
private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// A named auto-reset event under <state>/events. Signalled means the file
// "<name>.signalled" exists; a waiter that removes it takes the signal, so
// one set releases one waiter.
class NamedEvent {
public:
    // Creates or opens the event; returns 0 or an error number.
    int open(const std::string& state_dir, const std::string& name);
    int set();
    WaitResult wait(uint32_t ms, int* error = nullptr);
private:
    std::string marker_;
};

}  // namespace svc
