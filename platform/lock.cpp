/*
 * Takes a whole-file lock by opening the path and asking once, without waiting; the open
 * descriptor then stands for the lock.
 */
#include "platform/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace znt {

LockStatus lock_file_try(const char* path, bool exclusive, int* fd) {
    *fd = -1;
    // A write lock needs a descriptor open for writing, a read lock one open for reading.
    int flags = (exclusive ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC;
    int d;
    do {
        d = open(path, flags, 0660);
    } while (d < 0 && errno == EINTR);
    if (d < 0) return lock_error;
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however long it grows
    int r;
    do {
        r = fcntl(d, F_OFD_SETLK, &fl);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // close may change errno, which the caller and the next test need.
        int e = errno;
        close(d);
        errno = e;
        return (e == EAGAIN || e == EACCES) ? lock_busy : lock_error;
    }
    *fd = d;
    return lock_ok;
}

void lock_file_release(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace znt
