// Vek__Platform_AcquireDBLock and Vek__Platform_ReleaseDBLock: forum
// database locks held by an open lock file.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/lock.h"
#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

// Descriptors that hold a lock taken here. Only these are ever closed by
// a release, so a stale or made-up id cannot close some other descriptor.
std::mutex held_mutex;
// Read and changed only with held_mutex locked.
std::set<int> held_locks;

// The id that scripts receive is the descriptor number printed as a pointer; the release command
// reads it back with the same %p format.
std::string lock_id_text(int fd) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return buf;
}

void pause_before_retry() {
    struct timespec ts = {0, 500 * 1000 * 1000};
    // An interrupted sleep writes the remaining time back into ts, so the loop finishes the half
    // second instead of starting it over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

int cmd_Vek__Platform_AcquireDBLock(ClientData, Tcl_Interp* interp, int objc,
                                    Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args: lockFile lockType");
    const char* type = Tcl_GetString(objv[2]);
    bool exclusive;
    if (std::strcmp(type, "exclusive") == 0) exclusive = true;
    else if (std::strcmp(type, "shared") == 0) exclusive = false;
    else return znt::error(interp, "lockType must be exclusive or shared");

    std::string path = znt::to_bytes(objv[1]);
    std::string not_found = std::string("Unable to find/open lock file: ") + Tcl_GetString(objv[1]);
    // There is no limit on retries: while the lock is busy, the command keeps its thread waiting
    // and returns only with the lock or an error.
    for (;;) {
        // The lock file must already exist; it is never created here.
        struct stat st;
        // Checked again on every pass, so a lock file removed during the wait ends the command
        // with an error.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return znt::error(interp, not_found);
        }
        int fd = -1;
        znt::LockStatus status = znt::lock_file_try(path.c_str(), exclusive, &fd);
        if (status == znt::lock_ok) {
            std::lock_guard<std::mutex> guard(held_mutex);
            // Recorded before the id reaches the script, since a release accepts only descriptors
            // in this set.
            held_locks.insert(fd);
            znt::set_result(interp, lock_id_text(fd));
            return TCL_OK;
        }
        if (status != znt::lock_busy) return znt::error(interp, not_found);
        pause_before_retry();
    }
}

int cmd_Vek__Platform_ReleaseDBLock(ClientData, Tcl_Interp* interp, int objc,
                                    Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "wrong # of args: lockId");
    void* handle = nullptr;
    bool read = std::sscanf(Tcl_GetString(objv[1]), "%p", &handle) == 1;
    intptr_t value = reinterpret_cast<intptr_t>(handle);
    bool released = false;
    // The range is checked before narrowing to int; otherwise an id such as 0x100000007 would be
    // cut down to descriptor 7.
    if (read && value >= 0 && value <= INT32_MAX) {
        int fd = static_cast<int>(value);
        std::lock_guard<std::mutex> guard(held_mutex);
        // Erasing succeeds once per acquired lock, so a second release of the same id fails. It
        // comes before the release because the descriptor number can be reused once closed, and a
        // late erase could drop the entry of a new lock.
        if (held_locks.erase(fd) == 1) {
            znt::lock_file_release(fd);
            released = true;
        }
    }
    // When the text could not be read as a pointer, handle is still null and the message shows
    // that instead of the script's text.
    if (!released) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Unable to release requested lockId %p", handle);
        return znt::error(interp, buf);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
