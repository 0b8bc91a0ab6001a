/*
 * Turns index result codes into interpreter error messages, and text into single Tcl list words,
 * braced as it stands where possible and otherwise quoted by Tcl.
 */
#include "hq4tcl/hq4tcl.h"

#include "qsdklib/qdx.h"

int index_error_result(Tcl_Interp* interp, int code, const char* prefix) {
    if (code == hq4::QDX_OK) return TCL_OK;
    const char* name = hq4::qdx_result_name(code);
    Tcl_AppendResult(interp, prefix, name ? name : "(unknown)", nullptr);
    return TCL_ERROR;
}

std::string brace_word(const std::string& text) {
    int depth = 0;
    bool braces_hold = true;
    for (char c : text) {
        if (c == '\\') braces_hold = false;
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) braces_hold = false;
        if (!braces_hold) break;
    }
    // "a{b" ends at depth 1 and "}{" dips below 0, so both go to list_element; empty text gives
    // "{}".
    if (braces_hold && depth == 0) return "{" + text + "}";
    return list_element(text);
}

std::string list_element(const std::string& text) {
    Tcl_Obj* word = Tcl_NewStringObj(text.data(), int(text.size()));
    Tcl_Obj* list = Tcl_NewListObj(1, &word);
    Tcl_IncrRefCount(list);
    std::string quoted = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return quoted;
}
