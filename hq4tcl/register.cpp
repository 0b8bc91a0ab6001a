// register_index_commands and the creator command hq4_open.
#include "hq4tcl/hq4tcl.h"

#include "qsdklib/qdx.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

#include <cstdlib>
#include <string>

namespace {

// The declaration of the index type to the application's scripts.
const char kDefineType[] = "\n\ttext-index definetype HQ4 hq4_create hq4_open \n";

// The index object command of that name, when one exists.
mydbinfo* index_object_named(Tcl_Interp* interp, const char* name) {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) || info.objProc != cmd_index_object) return nullptr;
    return static_cast<mydbinfo*>(info.objClientData);
}

}  // namespace

namespace {

// The value of a global (null when unset), held while a call may change it.
Tcl_Obj* keep_global(Tcl_Interp* interp, const char* name) {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY);
    if (value) Tcl_IncrRefCount(value);
    return value;
}

void put_back_global(Tcl_Interp* interp, const char* name, Tcl_Obj* value) {
    if (value) {
        Tcl_SetVar2Ex(interp, name, nullptr, value, TCL_GLOBAL_ONLY);
        Tcl_DecrRefCount(value);
    } else {
        Tcl_UnsetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
    }
}

}  // namespace

int register_index_commands(Tcl_Interp* interp) {
    if (znt::create_command(interp, "hq4_open", cmd_hq4_open) != TCL_OK) return TCL_ERROR;
    Tcl_Obj* info = keep_global(interp, "errorInfo");
    Tcl_Obj* error_code = keep_global(interp, "errorCode");
    int code = Tcl_EvalEx(interp, kDefineType, -1, 0);
    if (code == TCL_OK) {
        if (info) Tcl_DecrRefCount(info);
        if (error_code) Tcl_DecrRefCount(error_code);
        return code;
    }
    // Before the scripts are loaded the declaration fails, and quietly: its
    // message stays the result, but no error information is left for a
    // later error report to show.
    Tcl_Obj* message = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(message);
    Tcl_ResetResult(interp);
    put_back_global(interp, "errorInfo", info);
    put_back_global(interp, "errorCode", error_code);
    Tcl_SetObjResult(interp, message);
    Tcl_DecrRefCount(message);
    return code;
}

int cmd_hq4_open(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 4) return znt::error(interp, "Usage: hq4_open <cmndname> <dbpath> <mode>");
    const char* name = Tcl_GetString(objv[1]);
    // The filter of an open document still uses the object it would replace.
    mydbinfo* old = index_object_named(interp, name);
    if (old && old->handle && hq4::qdx_doc_open(old->handle))
        return znt::error(interp, std::string("Unable to replace ") + name + ": a document is open");

    mydbinfo* rec = static_cast<mydbinfo*>(std::calloc(1, sizeof(mydbinfo)));
    if (!rec) return znt::error(interp, "Unable to allocate mydbinfo.");
    std::string path = znt::to_bytes(objv[2]);
    std::string mode = znt::to_bytes(objv[3]);
    int code = hq4::qdx_open(path.c_str(), mode.c_str(), &rec->handle);
    if (code != hq4::QDX_OK) {
        std::free(rec);
        return znt::error(interp, "Unable to open index: " + std::to_string(code));
    }
    const char* language = znt::get_global(interp, "Vek_BaseProps", "index.language");
    if (language) {
        std::string bytes = znt::to_bytes(language);
        hq4::qdx_setlanguage(rec->handle, bytes.c_str());
    } else {
        hq4::qdx_setlanguage(rec->handle, nullptr);
    }
    rec->token = Tcl_CreateObjCommand(interp, name, cmd_index_object, rec, index_object_delete);
    if (!rec->token) {
        hq4::qdx_close(rec->handle);
        std::free(rec);
        return znt::error(interp, std::string("could not create the command \"") + name + "\"");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
