// Files: set_file_contents, contents_of_file and mktemp.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/replace_file.h"
#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

// Moves whole byte strings between scripts and files, and picks unused names for temporary files.
// Writing takes a path and the new contents through a ReplacementFile, whose open, write and
// commit must succeed in that order before the command reports success. Reading goes through a Tcl
// channel in binary mode, so line ends arrive as they are stored. Temporary names lie under the
// global Vek_BaseDirectory, and only the name is returned: the file itself is not created.
int cmd_set_file_contents(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args");
    ReplacementFile file(znt::to_bytes(objv[1]));
    if (!file.open()) return znt::error(interp, "could not open the specified file");
    if (!file.write(znt::to_bytes(objv[2])) || !file.commit()) {
        return znt::error(interp, "error writing to file");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Accepts either a path, or -nullsubst, a byte code and a path. The code is cut to its low 8 bits,
// so 288 acts as 32, a space. A file actually called -nullsubst has to be given another way, such
// as ./-nullsubst.
int cmd_contents_of_file(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    bool subst = objc >= 2 && std::strcmp(Tcl_GetString(objv[1]), "-nullsubst") == 0;
    if (objc < 2 || (subst && objc < 4)) {
        return znt::error(interp, "incorrect number of arguments");
    }
    char byte_code = 0;
    Tcl_Obj* path = objv[1];
    if (subst) {
        byte_code = static_cast<char>(znt::leading_long(Tcl_GetString(objv[2])) & 0xff);
        path = objv[3];
    }
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, Tcl_GetString(path), "r", 0);
    if (chan == nullptr) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]), " contents_of_file failed (open)",
                         nullptr);
        return TCL_ERROR;
    }
    // This must come before the first read, since the default translation would turn a CR LF pair
    // into a single LF.
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    // Without -nullsubst the contents end at the first NUL byte.
    std::string contents;
    char block[1024];
    bool ended = false;
    while (!ended) {
        int n = Tcl_Read(chan, block, sizeof block);
        if (n < 0) {
            // The message is built before the channel is closed, because closing may change the
            // errno that Tcl_PosixError reads.
            std::string message = std::string("error reading \"") + Tcl_GetString(path) +
                                  "\": " + Tcl_PosixError(interp);
            Tcl_Close(nullptr, chan);
            return znt::error(interp, message);
        }
        if (n == 0) break;
        // For the bytes a, b, NUL, c the plain form cuts n to 2, keeps ab and stops reading; with
        // -nullsubst 32 the result is ab, a space and c.
        for (int i = 0; i < n; ++i) {
            if (block[i] != '\0') continue;
            if (!subst) {
                n = i;
                ended = true;
                break;
            }
            block[i] = byte_code;
        }
        contents.append(block, n);
    }
    Tcl_Close(nullptr, chan);
    znt::set_result_bytes(interp, contents);
    return TCL_OK;
}

namespace {

// A name from the template whose six X characters are replaced so that
// nothing of that name exists yet. Empty when none could be found.
std::string fresh_name(const std::string& prefix) {
    static const char chars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = prefix;
        // The size of the array includes its terminating NUL, so one is subtracted and the index
        // stays within the 62 letters and digits.
        for (int i = 0; i < 6; ++i) name += chars[rd() % (sizeof chars - 1)];
        struct stat st;
        // Because lstat does not follow links, a dangling symbolic link counts as taken. Errors
        // other than ENOENT do not show that the name is free, so they use up an attempt.
        if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return "";
}

}  // namespace

int cmd_mktemp(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    const char* base = Tcl_GetVar2(interp, "Vek_BaseDirectory", nullptr, TCL_GLOBAL_ONLY);
    if (base == nullptr) {
        std::string out = "ERROR: can't get the value of Vek_BaseDirectory, " +
                          znt::to_bytes(Tcl_GetStringResult(interp)) + "\n";
        fwrite(out.data(), 1, out.size(), stdout);
        fflush(stdout);
        return znt::error(interp, "mktemp: can't get the value of Vek_BaseDirectory");
    }
    std::string dir = znt::to_bytes(base) + "/tmp/";
    struct stat st;
    // Only the last directory is created, so the base must exist. An existing tmp is accepted if
    // it is a directory or a link to one; a plain file of that name is an error.
    if (mkdir(dir.c_str(), 0770) != 0 &&
        !(errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        return znt::error(interp, "mktmp could not create tmp directory");
    }
    std::string name = fresh_name(dir + "znttmp");
    if (name.empty()) {
        return znt::error(interp, "mktemp: could not make a unique temporary name in " +
                                      znt::from_bytes(dir));
    }
    znt::set_result_bytes(interp, name);
    return TCL_OK;
}
