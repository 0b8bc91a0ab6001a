// The engine's fatal-error routine: one line on the standard error stream,
// then abnormal termination. Ordinary failures are result codes instead
// (indexlib/hq4_result.h). Kinds are cited by their names below.
#pragma once

namespace hq4 {

enum hq4_abort_kind {
    HQ4_ABORT_INTERNAL = 0,      // internal consistency check failed
    HQ4_ABORT_CREATE = 1,        // output file could not be created
    HQ4_ABORT_OPEN = 2,          // read stream could not be opened or duplicated
    HQ4_ABORT_FLUSH = 3,         // flushing or closing an output failed
    HQ4_ABORT_CLOSE = 4,         // closing a read stream failed
    HQ4_ABORT_SEEK = 5,          // seek on a read stream failed
    HQ4_ABORT_READ = 6,          // a record could not be read
    HQ4_ABORT_UNMAP = 7,         // a mapped view could not be unmapped
    HQ4_ABORT_STILL_OPEN = 8,    // a file about to be written is open for reading
    HQ4_ABORT_MEMORY = 9,        // memory exhausted
    HQ4_ABORT_STAT = 10,         // the status of a file could not be obtained
    HQ4_ABORT_DATASET = 11,      // the dataset file is inconsistent
};

// Prints "hq4_abort (kind, "name", "file", line)" (a null name prints as
// "") and aborts. Never returns.
[[noreturn]] void hq4_abort(int kind, const char* name, const char* file, int line);

#define HQ4_ABORT(kind, name) ::hq4::hq4_abort((kind), (name), __FILE__, __LINE__)

// The engine's checks: unless cond holds, abort with kind, naming name (or
// null). HQ4_CHECK(n >= 0, HQ4_ABORT_INTERNAL, nullptr);
#define HQ4_CHECK(cond, kind, name)                                         \
    do {                                                                    \
        if (!(cond)) ::hq4::hq4_abort((kind), (name), __FILE__, __LINE__); \
    } while (0)

// For tests only: a hook called before the line is printed. A hook that
// returns lets the abort go on; one that throws or jumps away takes over
// (fuzz targets use this to treat an abort on damaged input as expected).
using hq4_abort_hook = void (*)(int kind, const char* name, const char* file, int line);
void hq4_set_abort_hook(hq4_abort_hook hook);

}  // namespace hq4
