// Vek__CopyFile and Vek__MakeDir.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/replace_file.h"
#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

// Copies src over dest through a new file renamed into place, so a reader
// of the old dest keeps a whole file. Returns 0 or errno.
int copy_file_over(const std::string& src, const std::string& dest) {
    // Close-on-exec keeps the descriptor out of programs started while the copy runs.
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    ReplacementFile out(dest);
    int result = 0;
    if (!out.open()) {
        result = errno;
    } else {
        char block[65536];
        for (;;) {
            ssize_t n = read(in, block, sizeof block);
            // A read interrupted by a signal before it got any data is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = errno;
                break;
            }
            // Zero bytes means end of file, the one way out of the loop that leaves result at 0.
            if (n == 0) break;
            if (!out.write(block, static_cast<size_t>(n))) {
                result = errno;
                break;
            }
        }
        // The new file takes the place of dest only after the whole source was read and written
        // without an error.
        if (result == 0 && !out.commit()) result = errno;
    }
    // The error number is already stored in result, so close cannot overwrite it.
    close(in);
    return result;
}

// The caller's text in what brings its own leading space: " failed" with error 13 ends the message
// in " failed: NT system error 13". The number is an errno value despite the wording.
std::string cp_failure(Tcl_Obj* src, Tcl_Obj* dest, const char* what, int err) {
    return std::string("platform cp ") + Tcl_GetString(src) + " " + Tcl_GetString(dest) + what +
           ": NT system error " + std::to_string(err) + "\n";
}

}  // namespace

int cmd_Vek__CopyFile(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) {
        return znt::error(interp, std::string("Wrong number of args ") + Tcl_GetString(objv[0]) +
                                      " src_file dest_file");
    }
    std::string src = znt::to_bytes(objv[1]);
    std::string dest = znt::to_bytes(objv[2]);
    struct stat st;
    // stat follows symbolic links, so a link to a directory is refused below just like the
    // directory itself.
    if (stat(src.c_str(), &st) != 0) {
        return znt::error(interp, std::string("platform cp: ") + Tcl_GetString(objv[1]) +
                                      ": no such file");
    }
    if (S_ISDIR(st.st_mode)) {
        return znt::error(interp, std::string("platform cp: ") + Tcl_GetString(objv[1]) +
                                      ": must be a file not a directory");
    }
    // A destination that cannot be examined is treated as absent; if there is a real obstacle, the
    // copy reports it.
    if (stat(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return znt::error(interp, std::string("platform cp: ") + Tcl_GetString(objv[2]) +
                                          ": must be a file not a directory: ");
        }
        // A read-only destination is made writable before it is replaced.
        if ((st.st_mode & 0222) == 0 && chmod(dest.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
            return znt::error(interp, cp_failure(objv[1], objv[2], " failed on attrib", errno));
        }
    }
    // Zero is success, so e exists only for a failure and carries its errno.
    if (int e = copy_file_over(src, dest)) {
        return znt::error(interp, cp_failure(objv[1], objv[2], " failed", e));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Creates one level only: mkdir fails when the parent is missing or the name already exists, and
// both cases give the same message. The process umask can narrow the mode further.
int cmd_Vek__MakeDir(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        return znt::error(interp, std::string("Wrong number of args ") + Tcl_GetString(objv[0]) +
                                      " dir_name");
    }
    // Forum data directories are not opened to every user.
    if (mkdir(znt::to_bytes(objv[1]).c_str(), 0770) != 0) {
        return znt::error(interp, std::string("Could not create directory ") +
                                      Tcl_GetString(objv[1]));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
