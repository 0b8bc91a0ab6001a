// Arrays on disk: save_array writes one line "{name} {value}" per element,
// load_array reads such lines back into an array.
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

namespace {

// One word of an array-file line. The braced form is kept whenever it
// reads back as the same text on one line; other texts (line ends,
// unbalanced braces, a trailing backslash) get the list's backslash form.
std::string array_file_word(Tcl_Obj* text) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(text, &len);
    std::string braced = "{" + std::string(s, len) + "}";
    // The braced form is parsed as a trial and kept only if it gives one element equal to the
    // input. The text a b passes as {a b}, while a}b would give {a}b}, which is no valid list, and
    // falls through to backslashes.
    if (braced.find_first_of("\n\r") == std::string::npos) {
        Tcl_Obj* probe = Tcl_NewStringObj(braced.data(), static_cast<int>(braced.size()));
        Tcl_IncrRefCount(probe);
        int n = 0;
        Tcl_Obj** elements = nullptr;
        bool same = Tcl_ListObjGetElements(nullptr, probe, &n, &elements) == TCL_OK && n == 1 &&
                    std::string(Tcl_GetString(elements[0])) == std::string(s, len);
        // The elements array points into the probe, so the comparison has to be finished before
        // this release.
        Tcl_DecrRefCount(probe);
        if (same) return braced;
    }
    // Scanning returns an upper bound for the size and the flags that the conversion needs, so the
    // two calls belong together. Forbidding braces turns a line feed into a backslash and the
    // letter n, which keeps the entry on one line for load_array.
    int flags = 0;
    int size = Tcl_ScanCountedElement(s, len, &flags);
    std::string out(static_cast<size_t>(size) + 1, '\0');
    int written = Tcl_ConvertCountedElement(s, len, &out[0], flags | TCL_DONT_USE_BRACES);
    out.resize(written);
    return out;
}

const char kUsage[] = "read_associative incorrect arguments";

}  // namespace

// Takes an array name and a path, and returns the list of names written. The file is opened before
// the array is examined, so a bad path is reported first. Lines follow the order of array names,
// which is not sorted.
int cmd_save_array(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, kUsage);
    ReplacementFile file(znt::to_bytes(objv[2]));
    if (!file.open()) return znt::error(interp, "could not open the specified file");

    // The file is replaced by an empty one when there is nothing to save.
    if (znt::call(interp, {Tcl_NewStringObj("array", -1), Tcl_NewStringObj("names", -1), objv[1]}) !=
        TCL_OK) {
        file.commit();
        return TCL_ERROR;
    }
    // Reading the elements can run variable traces that replace the interpreter result, so the
    // list of names gets its own reference until the loop ends.
    Tcl_Obj* names = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(names);
    std::vector<Tcl_Obj*> elements;
    znt::split_list(nullptr, names, elements);
    // An unknown array and an array without elements both give an empty list here, so they share
    // one message.
    if (elements.empty()) {
        Tcl_DecrRefCount(names);
        file.commit();
        return znt::error(interp, "Associative array " + std::string(Tcl_GetString(objv[1])) +
                                      " not found");
    }
    Tcl_Obj* written = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(written);
    bool ok = true;
    for (Tcl_Obj* name : elements) {
        Tcl_Obj* value = Tcl_ObjGetVar2(interp, objv[1], name, 0);
        if (value == nullptr) continue;
        std::string line = array_file_word(name) + " " + array_file_word(value) + "\n";
        if (!file.write(znt::to_bytes(line.c_str(), static_cast<int>(line.size())))) {
            ok = false;
            break;
        }
        Tcl_ListObjAppendElement(nullptr, written, name);
    }
    Tcl_DecrRefCount(names);
    if (!ok || !file.commit()) {
        Tcl_DecrRefCount(written);
        return znt::error(interp, "error writing to file");
    }
    Tcl_SetObjResult(interp, written);
    Tcl_DecrRefCount(written);
    return TCL_OK;
}

// Sets elements while it reads: existing ones stay unless a line names them, and of duplicate
// names the last line wins. An error stops the reading but leaves the elements set so far.
int cmd_load_array(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, kUsage);
    Tcl_Channel chan = Tcl_OpenFileChannel(nullptr, Tcl_GetString(objv[2]), "r", 0);
    if (chan == nullptr) return znt::error(interp, "could not open the specified file");

    int code = TCL_OK;
    for (;;) {
        Tcl_Obj* line = Tcl_NewObj();
        Tcl_IncrRefCount(line);
        // A negative count means either end of file or a read error; Tcl_Eof tells them apart.
        if (Tcl_GetsObj(chan, line) < 0) {
            Tcl_DecrRefCount(line);
            if (!Tcl_Eof(chan)) {
                code = znt::error(interp, std::string("error reading \"") +
                                              Tcl_GetString(objv[2]) + "\": " +
                                              Tcl_PosixError(interp));
            }
            break;
        }
        int n = 0;
        Tcl_Obj** words = nullptr;
        if (Tcl_ListObjGetElements(nullptr, line, &n, &words) != TCL_OK) {
            code = znt::error(interp, "could not split list");
        } else if (n != 2) {
            // A blank line splits into zero elements and is refused here too.
            code = znt::error(interp, "wrong number of elements in list " +
                                          std::string(Tcl_GetString(line)));
        } else {
            Tcl_ObjSetVar2(interp, objv[1], words[0], words[1], 0);
        }
        Tcl_DecrRefCount(line);
        if (code != TCL_OK) break;
    }
    Tcl_Close(nullptr, chan);
    if (code == TCL_OK) Tcl_ResetResult(interp);
    return code;
}
