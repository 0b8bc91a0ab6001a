// The lock files of an index directory. Every open index holds read.lock
// shared; the one writable handle also holds upd.lock exclusively, and
// after each commit takes read.lock exclusively (waiting until no other
// process has the index open) and then shared again. A refused attempt
// pauses one second and tries again, without a limit.
#pragma once

#include "indexlib/hq4_result.h"

namespace hq4 {

struct lockfile {
    int handle;   // -1 when not open
    char* path;   // allocated copy, or null
};

// The lock records an index handle owns.
struct index_locks {
    lockfile read_lock;
    lockfile upd_lock;
    int upd_locked;
};

inline constexpr int INDEX_LOCKS_MAX_DIR = 200;
inline constexpr unsigned INDEX_LOCK_PAUSE_MS = 1000;

// What index_locks_open answers besides HQ4_OK.
inline constexpr int INDEX_LOCKS_DIR_TOO_LONG = 1;
inline constexpr int INDEX_LOCKS_NO_READ_LOCK = 2;
inline constexpr int INDEX_LOCKS_NO_UPDATE_LOCK = 3;

// HQ4_OK; INDEX_LOCKS_DIR_TOO_LONG when the directory path is longer than
// INDEX_LOCKS_MAX_DIR bytes (nothing opened); INDEX_LOCKS_NO_UPDATE_LOCK
// when the update lock (mode "rw" exactly) cannot be taken;
// INDEX_LOCKS_NO_READ_LOCK when the read lock cannot. A lock another
// process holds is waited for, not refused. Records already taken stay
// for index_locks_close to release.
int index_locks_open(index_locks* h, const char* directory, const char* mode);
// Takes read.lock exclusively, then shared again; HQ4_OK or HQ4_FAILED.
int index_locks_sync(index_locks* h);
// Releases both records and frees their paths.
void index_locks_close(index_locks* h);
// Closes the record's handle, keeping its path; HQ4_OK.
int lockfile_close(lockfile* record);

}  // namespace hq4
