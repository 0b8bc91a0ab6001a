#include "indexlib/os.h"

#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "platform/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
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

namespace {

bool g_deferring = false;
std::vector<int> g_deferred;  // descriptors kept open until their sync

// The name of an open descriptor, for the abort that reports its failure.
std::string descriptor_name(int fd) {
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    return n > 0 ? std::string(name, size_t(n)) : std::string();
}

}  // namespace

int os_fflush_check(FILE* file) {
    fflush(file);
    if (ferror(file)) return HQ4_FAILED;
    if (ftell(file) == 0) return HQ4_OK;
    if (!g_deferring) return fsync(fileno(file)) == 0 ? HQ4_OK : HQ4_FAILED;
    // Writing back starts now; os_sync_deferred waits for it.
    int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fsync(fileno(file)) == 0 ? HQ4_OK : HQ4_FAILED;
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    g_deferred.push_back(fd);
    return HQ4_OK;
}

void os_sync_deferred() {
    std::vector<int> pending;
    pending.swap(g_deferred);
    for (size_t i = 0; i < pending.size(); ++i) {
        int fd = pending[i];
        if (fsync(fd) != 0) {
            std::string name = descriptor_name(fd);
            HQ4_ABORT(HQ4_ABORT_FLUSH, name.c_str());
        }
        close(fd);
    }
}

void os_defer_syncs(int on) {
    if (!on) os_sync_deferred();
    g_deferring = on != 0;
}

}  // namespace hq4
