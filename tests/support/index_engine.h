// Helpers for the index engine tests: running code in a forked child (for
// routines that end the process), expecting the engine's abort routine
// there, and byte strings in hex.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zt {

struct ChildResult {
    bool signaled = false;
    int signal = 0;     // when signaled
    int status = -1;    // exit status otherwise
    std::string err;    // what the child wrote to its standard error stream
};

// Runs fn in a forked child whose standard error goes to a pipe; the child
// exits with 0 when fn returns.
ChildResult run_in_child(const std::function<void()>& fn);

// For expect_abort: the abort may name anything.
inline constexpr std::nullopt_t any_name = std::nullopt;

// Runs fn in a child and expects it to end through the engine's abort
// routine with kind (by its name, HQ4_ABORT_...) naming name ("" when the
// abort names nothing). Returns the child's result for further checks.
ChildResult expect_abort(const std::function<void()>& fn, int kind,
                         const std::optional<std::string>& name = std::string());

// "02 61 70" for the bytes 0x02 0x61 0x70.
std::string hex(const std::string& bytes);
// Bytes from hex text; blanks are ignored.
std::string unhex(const std::string& text);

}  // namespace zt
