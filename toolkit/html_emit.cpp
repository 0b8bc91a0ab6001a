// The response buffer (emit, emitln) and runs of non-breaking spaces.
#include <climits>
#include <string>

#include "toolkit/common.h"
#include "toolkit/html_commands.h"

namespace {

const char kBuffer[] = "Vek_ResponseBuffer";
const char kLength[] = "Vek_ResponseLength";

// Bytes the text becomes when written out (one per character).
long written_length(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    for (int i = 0; i < len; ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return static_cast<long>(znt::to_bytes(s, len).size());
        }
    }
    return len;
}

// Appends the words to the buffer and, with newline, one line feed.
// The length is rewritten only when every word was appended.
int emit_words(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], bool newline) {
    const char* current = Tcl_GetVar2(interp, kLength, nullptr, TCL_GLOBAL_ONLY);
    if (current == nullptr) {
        return znt::error(interp, "Attempt to emit content before begin_response");
    }
    long length = znt::leading_long(current);
    for (int i = 1; i < objc; ++i) {
        if (Tcl_SetVar2Ex(interp, kBuffer, nullptr, objv[i],
                          TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        length += written_length(objv[i]);
    }
    if (newline) {
        Tcl_SetVar2(interp, kBuffer, nullptr, "\n", TCL_GLOBAL_ONLY | TCL_APPEND_VALUE);
        length += 1;
    }
    Tcl_SetVar2Ex(interp, kLength, nullptr, Tcl_NewLongObj(length), TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int cmd_emit(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return emit_words(interp, objc, objv, false);
}

int cmd_emitln(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return emit_words(interp, objc, objv, true);
}

int cmd_spaces(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        return znt::error(interp, std::string("wrong # of args: should be \"") +
                                      Tcl_GetString(objv[0]) + " N\"");
    }
    long n = znt::leading_long(Tcl_GetString(objv[1]));
    const char* space = Tcl_GetVar2(interp, "Vek_NonBreakingSpace", nullptr, TCL_GLOBAL_ONLY);
    std::string unit = space ? space : "&nbsp;";
    if (n <= 0 || unit.empty()) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    // A Tcl value holds at most INT_MAX bytes.
    if (static_cast<unsigned long>(n) > (INT_MAX - 1) / unit.size()) {
        return znt::error(interp, std::string(Tcl_GetString(objv[0])) + ": N too large");
    }
    std::string out;
    out.reserve(unit.size() * static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) out += unit;
    znt::set_result(interp, out);
    return TCL_OK;
}
