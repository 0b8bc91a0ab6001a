#include "indexlib/os.h"

#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "platform/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hq4 {

namespace {

int g_fail_maps = 0;
constexpr size_t OUTPUT_BUFFER = 65536;

void fill_record(const struct stat& st, os_stat_record* r) {
    r->device = st.st_dev;
    r->inode = st.st_ino;
    r->mode = S_ISDIR(st.st_mode) ? OS_MODE_DIR : OS_MODE_FILE;
    r->nlink = st.st_nlink;
    r->size = uint32_t(st.st_size);
    r->atime = st.st_atime;
    r->mtime = st.st_mtime;
    r->ctime = st.st_mtime;
}

}  // namespace

int os_open_read(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? OS_INVALID_HANDLE : fd;
}

int os_create_write(const char* path) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    return fd < 0 ? OS_INVALID_HANDLE : fd;
}

int os_close(int handle) { return close(handle) == 0 ? HQ4_OK : HQ4_FAILED; }

uint32_t os_seek(int handle, long offset, int whence) {
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = lseek(handle, offset, w);
    if (r < 0 || r >= off_t(OS_SEEK_FAILED)) return OS_SEEK_FAILED;
    return uint32_t(r);
}

long os_read(int handle, void* buffer, unsigned long count) {
    ssize_t n;
    do {
        n = read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? HQ4_FAILED : long(n);
}

long os_write(int handle, const void* buffer, unsigned long count) {
    ssize_t n;
    do {
        n = write(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? HQ4_FAILED : long(n);
}

int os_flush(int handle) { return fsync(handle) == 0 ? HQ4_OK : HQ4_FAILED; }

int os_fstat(int handle, os_stat_record* record) {
    struct stat st;
    if (fstat(handle, &st) != 0) return HQ4_FAILED;
    fill_record(st, record);
    return HQ4_OK;
}

// The status the file would give through an open handle, without opening
// it (the path's status is the same record).
int os_stat(const char* path, os_stat_record* record) {
    struct stat st;
    if (stat(path, &st) != 0) return HQ4_FAILED;
    fill_record(st, record);
    return HQ4_OK;
}

void* os_map(int handle, void* address, unsigned long size) {
    if (g_fail_maps > 0) {
        --g_fail_maps;
        return OS_MAP_FAILED;
    }
    void* v = mmap(address, size, PROT_READ, MAP_SHARED, handle, 0);
    return v == MAP_FAILED ? OS_MAP_FAILED : v;
}

int os_unmap(void* view, unsigned long size) { return munmap(view, size) == 0 ? HQ4_OK : HQ4_FAILED; }

void os_testing_fail_maps(int n) { g_fail_maps = n; }

int os_unlink(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return HQ4_FAILED;
    return unlink(path) == 0 ? HQ4_OK : HQ4_FAILED;
}

long os_file_size(const char* path) {
    os_stat_record r;
    return os_stat(path, &r) == HQ4_OK ? long(r.size) : HQ4_FAILED;
}

int os_is_dir(const char* path) {
    os_stat_record r;
    return os_stat(path, &r) == HQ4_OK && r.mode == OS_MODE_DIR;
}

// One rename, through the platform's replacement: the directory is synced
// first (entries of the new files that from names), then from reaches the
// disk, the target is replaced atomically (and stays whole when the move
// fails), and the directory is synced after.
int os_rename_over(const char* from, const char* to) {
    if (!sync_directory(directory_of(to))) return HQ4_FAILED;
    return rename_into_place(from, to) ? HQ4_OK : HQ4_FAILED;
}

FILE* os_create_output(const char* path) {
    if (unlink(path) != 0 && errno != ENOENT) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    // Buckets and data files run to megabytes: fewer, larger writes.
    setvbuf(f, nullptr, _IOFBF, OUTPUT_BUFFER);
    return f;
}

int os_fflush_check(FILE* file) {
    fflush(file);
    if (ferror(file)) return HQ4_FAILED;
    if (ftell(file) == 0) return HQ4_OK;
    return fsync(fileno(file)) == 0 ? HQ4_OK : HQ4_FAILED;
}

}  // namespace hq4
