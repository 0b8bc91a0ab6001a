// The document subcommands and the filter protocol: the scripts name a
// filter for the document type, and the filter feeds the document back
// through the object's addword, field, setdate and setdata.
#include "hq4tcl/hq4tcl.h"

#include "qsdklib/qdx.h"
#include "toolkit/common.h"
#include "toolkit/obj_refs.h"

#include <cstring>
#include <string>

using namespace hq4;

namespace {

const char kFilterVariable[] = "QDX_filterdata";

}  // namespace

int index_filter_callback(qdx_handle*, void* context, uint32_t first, int32_t* out) {
    filter_context* f = static_cast<filter_context*>(context);
    Tcl_Interp* interp = f->interp;
    // The limit is on the two byte lengths added together: 70 passes, 71 is refused before any
    // script runs.
    if (znt::to_bytes(f->doctype).size() + znt::to_bytes(f->command_word).size() > kFilterNamesLimit)
        return QDX_FILTER_ERR;
    // In the scope of the caller of the object command.
    if (!Tcl_SetVar2Ex(interp, kFilterVariable, nullptr, f->path, TCL_LEAVE_ERR_MSG)) return QDX_FILTER_ERR;

    // Holds the filter command, because running it replaces the interpreter result it came from.
    ObjRefs filter;
    if (znt::call(interp, {Tcl_NewStringObj("text-index", -1), Tcl_NewStringObj("getfilter", -1),
                           Tcl_NewStringObj("HQ4", -1), f->doctype}) != TCL_OK)
        return QDX_FILTER_ERR;
    filter.push(Tcl_GetObjResult(interp));
    // The path is read back rather than taken from f->path, so a getfilter script that changes the
    // variable decides what the filter is given.
    Tcl_Obj* path = Tcl_GetVar2Ex(interp, kFilterVariable, nullptr, TCL_LEAVE_ERR_MSG);
    if (!path) return QDX_FILTER_ERR;
    if (znt::call(interp, {filter[0], path, f->command_word, Tcl_NewWideIntObj(first)}) != TCL_OK)
        return QDX_FILTER_ERR;

    *out = int32_t(znt::leading_long(Tcl_GetStringResult(interp)));
    Tcl_UnsetVar2(interp, kFilterVariable, nullptr, 0);
    return QDX_OK;
}

int index_document_command(mydbinfo* rec, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // Only adddocument implies the add flag; upddocument and document start with none and rely on
    // the flag words.
    int flags = std::strcmp(Tcl_GetString(objv[1]), "adddocument") == 0 ? QDX_NEWDOC_ADD : 0;
    for (int i = 5; i < objc; ++i) {
        const char* flag = Tcl_GetString(objv[i]);
        if (std::strcmp(flag, "add") == 0)
            flags |= QDX_NEWDOC_ADD;
        else if (std::strcmp(flag, "replace") == 0)
            flags |= QDX_NEWDOC_REPLACE;
        else if (std::strcmp(flag, "dupsOK") == 0)
            flags |= QDX_NEWDOC_DUPSOK;
        else if (std::strcmp(flag, "-") == 0)
            flags &= QDX_NEWDOC_DUPSOK;
        else
            return znt::error(interp, std::string("Unrecognized flag: ") + flag);
    }
    // Lives on this stack frame and borrows the words of the call, so it is good only while
    // qdx_newdoc runs.
    filter_context f{rec, interp, objv[3], objv[2], objv[0]};
    std::string docid = znt::to_bytes(objv[4]);
    int32_t number = 0;
    // A docid with a zero byte is refused here, since c_str() would pass on only the part before
    // it.
    int code = docid.find('\0') != std::string::npos
                   ? QDX_DOCID_ERR
                   : qdx_newdoc(rec->handle, &f, index_filter_callback, docid.c_str(), flags, &number);
    if (code != QDX_OK) return index_error_result(interp, code, "Error from qdx_newdoc: ");
    znt::set_long(interp, number);
    return TCL_OK;
}
