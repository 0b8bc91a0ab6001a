// Command procedures of the platform family and the routines behind them.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

int cmd_Vek__NCSA_Password(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__Platform_AcquireDBLock(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__Platform_ReleaseDBLock(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__CopyFile(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__MakeDir(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__RemoveFile(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__Base64Decode(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__GetBenchMarkTimes(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_Vek__Kill(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Two salt characters from a random value: alphabet entries (r & 63) and
// ((r >> 6) & 63), then a terminating NUL.
void make_crypt_salt(long r, char salt[3]);

// Base64 of text (leading blanks and tabs skipped, ending at the first
// byte outside the alphabet), at most limit decoded bytes.
std::string decode_base64_text(const char* text, size_t limit);

struct BenchmarkTimes {
    int32_t time_of_day_ms;  // milliseconds since 00:00 UTC
    int32_t kernel_time;     // low 32 bits, 100-nanosecond units
    int32_t user_time;
};
// 0, -1000 without a record, -1001 when the thread times cannot be read.
int read_benchmark_times(BenchmarkTimes* times);
// Milliseconds since 00:00 UTC of a time in seconds and microseconds.
int32_t milliseconds_of_day(long long seconds, long microseconds);
