// The lock files of an index directory. Every open index holds read.lock
// shared; the one writable handle also holds upd.lock exclusively, and
// after each commit takes read.lock exclusively (waiting until no other
// process has the index open) and then shared again. A refused attempt
// pauses one second and tries again, without a limit.
#pragma once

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

// 0; 1 when the directory path is longer than 200 bytes; 3 when the update
// lock (mode "rw" exactly) cannot be taken; 2 when the read lock cannot.
// Records already taken stay for index_locks_close to release.
int index_locks_open(index_locks* h, const char* directory, const char* mode);
// Takes read.lock exclusively, then shared again; 0 or -1.
int index_locks_sync(index_locks* h);
void index_locks_close(index_locks* h);
// Closes the record's handle, keeping its path; 0.
int lockfile_close(lockfile* record);

}  // namespace hq4
