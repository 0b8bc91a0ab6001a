/*
 * Guards an index directory with two lock files, sleeping and retrying for as long as a lock is
 * busy. In "rw" mode the update lock is taken before the read lock. A failed open keeps what it
 * has already recorded, so index_locks_close has to follow it too.
 */
#include "indexlib/locks.h"

#include "indexlib/hq4_result.h"
#include "platform/lock.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

namespace hq4 {

namespace {

void pause_once() {
    struct timespec ts = {INDEX_LOCK_PAUSE_MS / 1000, long(INDEX_LOCK_PAUSE_MS % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void record_setup(lockfile* r, const std::string& path) {
    r->handle = -1;
    r->path = strdup(path.c_str());
}

void record_release(lockfile* r) {
    lockfile_close(r);
    std::free(r->path);
    r->path = nullptr;
}

// Each attempt first gives up the record's current hold; HQ4_OK or
// HQ4_FAILED.
int take(lockfile* r, bool exclusive) {
    // The path is null when strdup found no memory; that surfaces here as a failed take.
    if (!r->path) return HQ4_FAILED;
    for (;;) {
        lockfile_close(r);
        int fd;
        znt::LockStatus st = znt::lock_file_try(r->path, exclusive, &fd);
        if (st == znt::lock_ok) {
            r->handle = fd;
            return HQ4_OK;
        }
        if (st != znt::lock_busy) return HQ4_FAILED;
        pause_once();
    }
}

}  // namespace

int index_locks_open(index_locks* h, const char* directory, const char* mode) {
    h->upd_locked = 0;
    // Both records are made empty before the first return, so closing works after any result.
    h->read_lock = {-1, nullptr};
    h->upd_lock = {-1, nullptr};
    if (std::strlen(directory) > size_t(INDEX_LOCKS_MAX_DIR)) return INDEX_LOCKS_DIR_TOO_LONG;
    std::string dir = directory;
    if (mode && std::strcmp(mode, "rw") == 0) {
        record_setup(&h->upd_lock, dir + "/upd.lock");
        if (take(&h->upd_lock, true) != HQ4_OK) return INDEX_LOCKS_NO_UPDATE_LOCK;
        h->upd_locked = 1;
    }
    record_setup(&h->read_lock, dir + "/read.lock");
    if (take(&h->read_lock, false) != HQ4_OK) return INDEX_LOCKS_NO_READ_LOCK;
    return HQ4_OK;
}

int index_locks_sync(index_locks* h) {
    // Changing the mode drops the old hold first, so the read lock is briefly not held at all.
    // After a failure the path is still kept, and a later call can try again.
    if (take(&h->read_lock, true) != HQ4_OK) return HQ4_FAILED;
    if (take(&h->read_lock, false) != HQ4_OK) return HQ4_FAILED;
    return HQ4_OK;
}

void index_locks_close(index_locks* h) {
    record_release(&h->read_lock);
    // The update record is released also when taking it failed, so that
    // its path is not lost.
    record_release(&h->upd_lock);
    h->upd_locked = 0;
}

int lockfile_close(lockfile* record) {
    if (record->handle >= 0) znt::lock_file_release(record->handle);
    record->handle = -1;
    return HQ4_OK;
}

}  // namespace hq4
