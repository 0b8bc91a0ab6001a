// String and list utilities: lreverse, isnull, strequal, strcollate,
// setlocale.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

// Gives scripts list and text helpers that answer through the interpreter result and refuse a
// wrong argument count. Equality compares exact bytes, while collation follows the locale of the
// process. That locale is shared state: a setlocale call with an argument can change what later
// strcollate calls answer. Reversing builds a new list from the elements in opposite order.
int cmd_lreverse(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "wrong # of args to lreverse");
    std::vector<Tcl_Obj*> elements;
    if (!znt::split_list(interp, objv[1], elements)) return TCL_ERROR;
    std::vector<Tcl_Obj*> reversed(elements.rbegin(), elements.rend());
    Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<int>(reversed.size()), reversed.data()));
    return TCL_OK;
}

int cmd_isnull(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "wrong # of args");
    int len = 0;
    Tcl_GetStringFromObj(objv[1], &len);
    znt::set_bool(interp, len == 0);
    return TCL_OK;
}

int cmd_strequal(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args");
    int alen = 0, blen = 0;
    const char* a = Tcl_GetStringFromObj(objv[1], &alen);
    const char* b = Tcl_GetStringFromObj(objv[2], &blen);
    // The lengths are compared first, so memcmp cannot read past the shorter text. Numbers get no
    // special treatment: 1 and 1.0 differ.
    znt::set_bool(interp, alen == blen && std::memcmp(a, b, alen) == 0);
    return TCL_OK;
}

namespace {

// strcoll over texts that may hold NUL bytes: the pieces between NULs are
// collated in turn, and a text that runs out first sorts first.
int collate(const std::string& a, const std::string& b) {
    size_t ia = 0, ib = 0;
    for (;;) {
        int c = std::strcoll(a.c_str() + ia, b.c_str() + ib);
        if (c != 0) return c < 0 ? -1 : 1;
        // Each index steps over its piece and the NUL behind it, so after the last piece it is one
        // past the size. With a, and a NUL b, the first pieces tie, then ia is 2 > 1 while ib is 2
        // of 3: the first text has run out and the answer is -1.
        ia += std::strlen(a.c_str() + ia) + 1;
        ib += std::strlen(b.c_str() + ib) + 1;
        bool aend = ia > a.size(), bend = ib > b.size();
        if (aend || bend) return aend == bend ? 0 : (aend ? -1 : 1);
    }
}

}  // namespace

int cmd_strcollate(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args");
    znt::set_long(interp, collate(znt::to_bytes(objv[1]), znt::to_bytes(objv[2])));
    return TCL_OK;
}

int cmd_setlocale(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc > 2) return znt::error(interp, "wrong # of args");
    const char* name = nullptr;
    if (objc == 2) {
        std::string wanted = znt::to_bytes(objv[1]);
        name = std::setlocale(LC_ALL, wanted.c_str());
    } else {
        name = std::setlocale(LC_ALL, nullptr);
    }
    // A locale name the system does not know gives an empty result rather than an error, and the
    // locale stays as it was.
    std::string answer = name ? name : "";
    znt::set_result_bytes(interp, answer);
    return TCL_OK;
}
