// The engine's thin file layer, at the bottom of the engine: it uses
// nothing of the engine but the abort routine. Handles are descriptors; -1
// is invalid.
#pragma once

#include "indexlib/hq4_result.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

enum { OS_INVALID_HANDLE = -1 };
inline constexpr uint32_t OS_SEEK_FAILED = 0xFFFFFFFFu;

enum : unsigned { OS_MODE_DIR = 0x41B6, OS_MODE_FILE = 0x81B6 };

// File status as the engine keeps it.
struct os_stat_record {
    unsigned long long device;
    unsigned long long inode;
    unsigned mode;        // OS_MODE_DIR or OS_MODE_FILE
    unsigned long nlink;
    uint32_t size;        // low 32 bits of the size
    long long atime;      // seconds since 1970-01-01 00:00 UTC
    long long mtime;
    long long ctime;      // equal to mtime
};

// The handle, or OS_INVALID_HANDLE.
int os_open_read(const char* path);
int os_create_write(const char* path);
// HQ4_OK or HQ4_FAILED, as are os_flush, os_fstat, os_unmap, os_unlink,
// os_rename_over and os_fflush_check.
int os_close(int handle);
// whence 0 from the start, 1 from the position, any other from the end:
// the new position, or OS_SEEK_FAILED.
uint32_t os_seek(int handle, long offset, int whence);
// The bytes moved (0 at the end of the file), or HQ4_FAILED.
long os_read(int handle, void* buffer, unsigned long count);
long os_write(int handle, const void* buffer, unsigned long count);
int os_flush(int handle);
int os_fstat(int handle, os_stat_record* record);
// The path's status (the record an open handle on it would give).
int os_stat(const char* path, os_stat_record* record);

// A read-only view of size bytes from offset 0 (at address when possible,
// else anywhere): the view, or OS_MAP_FAILED when the file cannot be mapped.
void* os_map(int handle, void* address, unsigned long size);
inline void* const OS_MAP_FAILED = reinterpret_cast<void*>(~uintptr_t(0));
int os_unmap(void* view, unsigned long size);

// A directory, or a path without status, is not unlinked (HQ4_FAILED).
int os_unlink(const char* path);
// The size, or HQ4_FAILED without status.
long os_file_size(const char* path);
// 1 for a directory, else 0.
int os_is_dir(const char* path);
// Moves from over to durably: the directory synced (so that new files from
// names have their entries on disk), from synced, the move, the directory
// synced again; to stays whole when the move fails.
int os_rename_over(const char* from, const char* to);
// Flushes and syncs the file's content to disk (an empty file needs no
// sync); HQ4_FAILED when the file's error indicator is then set or the
// sync fails. While syncs are deferred, the sync is only started here and
// completed by os_sync_deferred.
int os_fflush_check(FILE* file);

// Deferring syncs: a commit writes all its files, then syncs them in one
// pass before its dataset makes them current, so that the file system
// commits its journal once for all of them rather than once a file.
// os_defer_syncs(1) starts deferring, os_defer_syncs(0) syncs what is
// pending and stops.
void os_defer_syncs(int on);
// Completes every deferred sync (all of them are started first); a sync
// that fails is HQ4_ABORT_FLUSH naming the file. Nothing when none waits.
void os_sync_deferred();

// Opens an output file ("wb") as a new file: whatever the name held before
// is unlinked first, so another process reading the old file keeps it
// whole. Mode 0660 before the umask. Null on failure.
FILE* os_create_output(const char* path);

// For tests only: the next n calls of os_map fail.
void os_testing_fail_maps(int n);

}  // namespace hq4
