// Cross-process lock files: a whole-file shared or exclusive lock held by
// one open descriptor (an open file description lock), so that two handles
// conflict even inside one process, closing another descriptor of the same
// file keeps the lock, and a child started with exec inherits nothing.
#pragma once

namespace znt {

enum LockStatus {
    lock_ok = 0,     // taken; *fd owns it
    lock_busy = 1,   // another holder has a conflicting lock (sharing violation)
    lock_error = -1  // the file could not be opened or locked (errno is set)
};

// Opens path (created empty, mode 0660, when missing; never truncated) and
// tries once to lock it: shared with read access, or exclusive with read
// and write access. A shared lock admits other shared locks; an exclusive
// one admits nothing. On anything but lock_ok, *fd is -1.
LockStatus lock_file_try(const char* path, bool exclusive, int* fd);

// Gives the lock up by closing its descriptor; -1 is ignored.
void lock_file_release(int fd);

}  // namespace znt
