/*
 * Carries text, numbers, lists, results and command calls between C++ strings and the Tcl
 * interpreter. Native bytes pass through one shared Latin-1 encoding, which pairs each byte with
 * the character of the same number, so bytes survive the trip to Tcl text and back. Text results
 * end up in set_result, and error adds the TCL_ERROR that a command handler returns. New objects
 * are made without a reference, so whatever receives them must take one.
 */
#include "toolkit/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace znt {

namespace {
// Loaded on first use and kept for the life of the process.
Tcl_Encoding latin1() {
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "iso8859-1");
    return enc;
}
}  // namespace

std::string to_bytes(const char* utf, int len) {
    Tcl_DString ds;
    Tcl_UtfToExternalDString(latin1(), utf, len, &ds);
    std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

std::string to_bytes(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return to_bytes(s, len);
}

// The result can be longer than the input, since bytes from 0x80 up take two bytes in Tcl's
// internal form: E9 becomes C3 A9.
std::string from_bytes(const char* bytes, size_t len) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(latin1(), bytes, static_cast<int>(len), &ds);
    std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

// The object has a reference count of zero; the caller must hand it to Tcl or take a reference.
Tcl_Obj* bytes_obj(const char* bytes, size_t len) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(latin1(), bytes, static_cast<int>(len), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

long leading_long(const char* text) {
    if (text == nullptr) return 0;
    errno = 0;
    // Stops at the first non-digit, so "12abc" gives 12; a number out of range gives LONG_MAX or
    // LONG_MIN.
    long v = std::strtol(text, nullptr, 10);
    return v;
}

unsigned long leading_ulong(const char* text) {
    if (text == nullptr) return 0;
    return std::strtoul(text, nullptr, 10);
}

void set_result(Tcl_Interp* interp, const std::string& text) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

void set_result_bytes(Tcl_Interp* interp, const char* bytes, size_t len) {
    Tcl_SetObjResult(interp, bytes_obj(bytes, len));
}

int error(Tcl_Interp* interp, const std::string& message) {
    set_result(interp, message);
    return TCL_ERROR;
}

void set_bool(Tcl_Interp* interp, bool value) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(value ? "1" : "0", 1));
}

void set_long(Tcl_Interp* interp, long value) {
    Tcl_SetObjResult(interp, Tcl_NewLongObj(value));
}

bool split_list(Tcl_Interp* interp, const char* list, std::vector<std::string>& out) {
    int argc = 0;
    const char** argv = nullptr;
    // On failure out is left untouched and Tcl's message is in interp, if one was given.
    if (Tcl_SplitList(interp, list, &argc, &argv) != TCL_OK) return false;
    out.assign(argv, argv + argc);
    // Tcl_SplitList puts the pointers and strings in one block, so a single free after the copy is
    // enough.
    Tcl_Free(reinterpret_cast<char*>(argv));
    return true;
}

bool split_list(Tcl_Interp* interp, Tcl_Obj* list, std::vector<Tcl_Obj*>& out) {
    int objc = 0;
    Tcl_Obj** objv = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &objc, &objv) != TCL_OK) return false;
    // These pointers are borrowed from the list without references, so they must not outlive it or
    // a change to it.
    out.assign(objv, objv + objc);
    return true;
}

std::string merge_list(const std::vector<std::string>& elements) {
    std::vector<const char*> argv;
    argv.reserve(elements.size());
    // The pointers refer into elements, which must stay unchanged until Tcl_Merge has run.
    for (const auto& e : elements) argv.push_back(e.c_str());
    char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
    std::string out(merged);
    Tcl_Free(merged);
    return out;
}

int call(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& words, int flags) {
    // Holds every word during the evaluation, which may drop other references to it. A word that
    // came in with no reference is freed by the release below, so the caller must not use it
    // afterwards.
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()),
                            const_cast<Tcl_Obj**>(words.data()), flags);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    return code;
}

int call(Tcl_Interp* interp, std::initializer_list<const char*> words, int flags) {
    std::vector<Tcl_Obj*> objs;
    // These objects start without a reference; the other overload takes one and frees them when it
    // lets go.
    for (const char* w : words) objs.push_back(Tcl_NewStringObj(w, -1));
    return call(interp, objs, flags);
}

const char* get_global(Tcl_Interp* interp, const char* name, const char* element) {
    return Tcl_GetVar2(interp, name, element, TCL_GLOBAL_ONLY);
}

void set_global(Tcl_Interp* interp, const char* name, const std::string& value,
                const char* element) {
    Tcl_SetVar2Ex(interp, name, element,
                  Tcl_NewStringObj(value.data(), static_cast<int>(value.size())),
                  TCL_GLOBAL_ONLY);
}

int create_command(Tcl_Interp* interp, const char* name, Tcl_ObjCmdProc* proc, ClientData data,
                   Tcl_CmdDeleteProc* free_proc) {
    if (Tcl_CreateObjCommand(interp, name, proc, data, free_proc) != nullptr) return TCL_OK;
    return error(interp, std::string("could not create the command \"") + name + "\"");
}

Tcl_Interp* find_slave(Tcl_Interp* interp, const char* path) {
    return Tcl_GetSlave(interp, path);
}

}  // namespace znt
