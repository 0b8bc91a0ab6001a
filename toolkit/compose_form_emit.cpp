// The emit and emitln commands that compose_form writes through.
#include "toolkit/common.h"
#include "toolkit/compose_form.h"

// Looks a command up once, keeps its token, and later calls its object procedure directly with two
// words, the captured name and the text. A delete trace carrying this object's address clears
// live_ when the command goes, and invoke tests live_ before it touches the token. The destructor
// removes a trace that is still in place, since its callback would otherwise write to a destroyed
// object.
CapturedCommand::CapturedCommand(Tcl_Interp* interp, const char* name)
    : interp_(interp), name_(name), word_(Tcl_NewStringObj(name, -1)) {
    Tcl_IncrRefCount(word_);
    token_ = Tcl_FindCommand(interp, name, nullptr, 0);
    if (!token_) return;
    Tcl_Obj* full = Tcl_NewObj();
    Tcl_IncrRefCount(full);
    Tcl_GetCommandFullName(interp, token_, full);
    live_ = Tcl_TraceCommand(interp, Tcl_GetString(full), TCL_TRACE_DELETE, deleted, this) ==
            TCL_OK;
    Tcl_DecrRefCount(full);
}

CapturedCommand::~CapturedCommand() {
    if (live_) {
        // The command may have been renamed meanwhile: untrace it by its
        // present name.
        Tcl_Obj* full = Tcl_NewObj();
        Tcl_IncrRefCount(full);
        Tcl_GetCommandFullName(interp_, token_, full);
        Tcl_UntraceCommand(interp_, Tcl_GetString(full), TCL_TRACE_DELETE, deleted, this);
        Tcl_DecrRefCount(full);
    }
    Tcl_DecrRefCount(word_);
}

void CapturedCommand::deleted(ClientData data, Tcl_Interp*, const char*, const char*, int) {
    static_cast<CapturedCommand*>(data)->live_ = false;
}

int CapturedCommand::invoke(Tcl_Obj* text) {
    Tcl_CmdInfo info;
    if (!live_ || !Tcl_GetCommandInfoFromToken(token_, &info) || !info.objProc) {
        Tcl_ResetResult(interp_);
        return znt::error(interp_, "the " + name_ +
                                       " command is required for this operation to complete");
    }
    Tcl_Obj* words[2] = {word_, text};
    // Taking and dropping a reference lets callers pass a fresh object with count zero, which is
    // then freed after the call.
    Tcl_IncrRefCount(text);
    int code = info.objProc(info.objClientData, interp_, 2, words);
    Tcl_DecrRefCount(text);
    return code;
}

int CapturedCommand::invoke(const char* text) { return invoke(Tcl_NewStringObj(text, -1)); }
