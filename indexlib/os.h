// The engine's thin file layer, at the bottom of the engine: it uses
// nothing of the engine but the abort routine. Handles are descriptors; -1
// is invalid.
#pragma once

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

int os_open_read(const char* path);
int os_create_write(const char* path);
int os_close(int handle);
uint32_t os_seek(int handle, long offset, int whence);  // whence 0, 1, other = end
long os_read(int handle, void* buffer, unsigned long count);
long os_write(int handle, const void* buffer, unsigned long count);
int os_flush(int handle);
int os_fstat(int handle, os_stat_record* record);
int os_stat(const char* path, os_stat_record* record);

// A read-only view of size bytes from offset 0 (at address when possible,
// else anywhere): the view, or OS_MAP_FAILED when the file cannot be mapped.
void* os_map(int handle, void* address, unsigned long size);
inline void* const OS_MAP_FAILED = reinterpret_cast<void*>(~uintptr_t(0));
int os_unmap(void* view, unsigned long size);

int os_unlink(const char* path);
long os_file_size(const char* path);
int os_is_dir(const char* path);
int os_rename_over(const char* from, const char* to);
int os_fflush_check(FILE* file);

// Opens an output file ("wb") as a new file: whatever the name held before
// is unlinked first, so another process reading the old file keeps it
// whole. Mode 0660 before the umask. Null on failure.
FILE* os_create_output(const char* path);

// For tests only: the next n calls of os_map fail.
void os_testing_fail_maps(int n);

}  // namespace hq4
