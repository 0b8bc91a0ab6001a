// Vek__GetBenchMarkTimes: time of day and the thread's processor times.
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

// Low 32 bits of a time in 100-nanosecond units, as a signed value.
int32_t low_100ns(const struct timeval& tv) {
    // One second and 500000 microseconds give 10000000 + 5000000 = 15000000 units.
    uint64_t units = static_cast<uint64_t>(tv.tv_sec) * 10000000u +
                     static_cast<uint64_t>(tv.tv_usec) * 10u;
    // The value wraps about every 429.5 seconds and is negative in the upper half of that range,
    // so intervals need 32-bit modular subtraction.
    return static_cast<int32_t>(static_cast<uint32_t>(units));
}

}  // namespace

int32_t milliseconds_of_day(long long seconds, long microseconds) {
    long long day_seconds = seconds % 86400;
    // The remainder keeps the sign of seconds: -1 becomes 86399, the last second of the previous
    // day.
    if (day_seconds < 0) day_seconds += 86400;
    // For 90061 seconds and 500000 microseconds, 3661 seconds of the day remain, which gives
    // 3661500.
    return static_cast<int32_t>(day_seconds * 1000 + microseconds / 1000);
}

int read_benchmark_times(BenchmarkTimes* times) {
    if (times == nullptr) return -1000;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    times->time_of_day_ms = milliseconds_of_day(now.tv_sec, now.tv_nsec / 1000);
    struct rusage usage;
    // time_of_day_ms is already filled in when this fails.
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1001;
    times->kernel_time = low_100ns(usage.ru_stime);
    times->user_time = low_100ns(usage.ru_utime);
    return 0;
}

int cmd_Vek__GetBenchMarkTimes(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    BenchmarkTimes times;
    if (read_benchmark_times(&times) != 0) {
        // A failed reading is not a script error; the caller sees an empty result.
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "CURRENT.TIME.SYS=%d THREAD.TIME.KERN=%d THREAD.TIME.USER=%d",
                  static_cast<int>(times.time_of_day_ms), static_cast<int>(times.kernel_time),
                  static_cast<int>(times.user_time));
    znt::set_result(interp, buf);
    return TCL_OK;
}
