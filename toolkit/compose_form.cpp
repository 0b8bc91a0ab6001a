// compose_form ?option ...? mref ?item ...?: the form tag with the action
// that mlink_url makes of mref, the items, then the closing tag.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/compose_form.h"
#include "toolkit/formobj.h"

namespace {

struct FormOptions {
    bool multipart = false;
    Tcl_Obj* opaque = nullptr;
    int mref = 0;  // index of the mref word, 0 when there is none
};

// Reads the leading words that begin with "-"; unknown ones are skipped.
int read_options(Tcl_Interp* interp, const std::string& cmd, int objc, Tcl_Obj* const objv[],
                 FormOptions& o) {
    for (int i = 1; i < objc; ++i) {
        int len = 0;
        const char* w = Tcl_GetStringFromObj(objv[i], &len);
        if (len == 0) continue;
        if (w[0] != '-') {
            o.mref = i;
            return TCL_OK;
        }
        if (std::strcmp(w, "-type") == 0) {
            if (i + 1 >= objc) return znt::error(interp, cmd + " -type requires a value");
            const char* type = Tcl_GetString(objv[++i]);
            if (std::strcmp(type, "multipart") == 0) {
                o.multipart = true;
            } else if (std::strcmp(type, "simple") != 0) {
                return znt::error(interp, cmd + ": -type " + type + " is not supported.");
            }
        } else if (std::strcmp(w, "-multipart") == 0) {
            o.multipart = true;
        } else if (std::strcmp(w, "-opaque") == 0 && i + 1 < objc) {
            o.opaque = objv[++i];
        }
    }
    return TCL_OK;
}

// mlink_url with the elements of mref as its words; leaves the URL as the result.
int action_url(Tcl_Interp* interp, Tcl_Obj* mref) {
    std::vector<Tcl_Obj*> words;
    if (!znt::split_list(interp, mref, words)) return TCL_ERROR;
    words.insert(words.begin(), Tcl_NewStringObj("mlink_url", -1));
    return znt::call(interp, words);
}

}  // namespace

int cmd_compose_form(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_Obj* cls = Tcl_GetVar2Ex(interp, "Vek_CurrentForumClass", nullptr,
                                 TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!cls) {
        Tcl_AddErrorInfo(interp, "\nClass name needed to access form objects.");
        return TCL_ERROR;
    }
    CapturedCommand emit(interp, "emit");
    CapturedCommand emitln(interp, "emitln");
    for (CapturedCommand* c : {&emit, &emitln}) {
        if (!c->found()) return c->invoke("");  // the "command is required" error
    }
    FormComposer c{interp, Tcl_GetString(objv[0]), std::string(Tcl_GetString(cls)) +
                   "_formobj_table", emit, emitln};

    FormOptions o;
    if (read_options(interp, c.command, objc, objv, o) != TCL_OK) return TCL_ERROR;
    if (o.mref == 0) return znt::error(interp, c.command + ": no mref supplied");
    if (action_url(interp, objv[o.mref]) != TCL_OK) return TCL_ERROR;

    // The action is an attribute value: escaped like every value made here.
    std::string tag = o.multipart ? "<form enctype=\"multipart/form-data\" method=\"POST\""
                                  : "<form method=\"POST\"";
    tag += " action=\"" + html_escape(Tcl_GetStringResult(interp)) + "\" ";
    Tcl_Obj* tagObj = Tcl_NewStringObj(tag.data(), static_cast<int>(tag.size()));
    Tcl_IncrRefCount(tagObj);
    if (o.opaque) Tcl_AppendObjToObj(tagObj, o.opaque);
    Tcl_AppendToObj(tagObj, ">", 1);
    int code = emitln.invoke(tagObj);
    Tcl_DecrRefCount(tagObj);
    if (code != TCL_OK) return code;

    code = compose_form_items(c, objc - o.mref - 1, objv + o.mref + 1);
    if (code != TCL_OK) return code;
    if (emitln.invoke("</form>") != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\ncalled from compose_form");
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
