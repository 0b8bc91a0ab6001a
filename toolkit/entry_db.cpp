// Calls of a forum's database object, and the scratch variables of the
// calling frame.
#include "toolkit/entry.h"

#include "toolkit/common.h"

namespace znt {

// Turns each database operation into one Tcl command, the object's name followed by its words,
// sent through invoke. Keys and values that are found come back in variables of the calling frame,
// which frame_var reads and a ScratchVars clears when its scope ends. The object's name is held by
// a reference from construction to destruction.
EntryDb::EntryDb(Tcl_Interp* interp, Tcl_Obj* name) : interp_(interp), name_(name) {
    Tcl_IncrRefCount(name_);
}

EntryDb::~EntryDb() { Tcl_DecrRefCount(name_); }

int EntryDb::invoke(std::initializer_list<Tcl_Obj*> words, long* answer) {
    std::vector<Tcl_Obj*> objv{name_};
    objv.insert(objv.end(), words.begin(), words.end());
    int code = call(interp_, objv);
    // A failed call leaves *answer as it was, so callers must check the code before they read it.
    if (code == TCL_OK && answer) {
        *answer = leading_long(Tcl_GetString(Tcl_GetObjResult(interp_)));
    }
    return code;
}

static Tcl_Obj* word(const char* text) { return Tcl_NewStringObj(text, -1); }

int EntryDb::lookup(Tcl_Obj* key, const char* var, long* answer) {
    return invoke({word("lookup"), key, word(var)}, answer);
}

int EntryDb::get_start(Tcl_Obj* key, long* answer) {
    return invoke({word("get"), word("start"), key, word("__vek_dbK"), word("__vek_dbV")}, answer);
}

int EntryDb::get_next(long* answer) {
    return invoke({word("get"), word("next"), word("__vek_dbK"), word("__vek_dbV")}, answer);
}

int EntryDb::put(Tcl_Obj* key, Tcl_Obj* value) {
    return invoke({word("put"), key, value}, nullptr);
}

int EntryDb::remove(Tcl_Obj* key) { return invoke({word("delete"), key}, nullptr); }

int EntryDb::sync() { return invoke({word("sync")}, nullptr); }

ScratchVars::ScratchVars(Tcl_Interp* interp, std::initializer_list<const char*> names)
    : interp_(interp), count_(0) {
    for (const char* n : names) {
        // At most four names are kept, and only as pointers, so the strings must outlive this
        // object, as literals do.
        if (count_ < 4) names_[count_++] = n;
    }
}

ScratchVars::~ScratchVars() {
    // Without TCL_LEAVE_ERR_MSG, a name that was never set fails quietly and the result stays.
    for (int i = 0; i < count_; ++i) Tcl_UnsetVar(interp_, names_[i], 0);
}

Tcl_Obj* frame_var(Tcl_Interp* interp, const char* name) {
    return Tcl_GetVar2Ex(interp, name, nullptr, 0);
}

bool current_forum(Tcl_Interp* interp, std::string& forum) {
    const char* f = Tcl_GetVar(interp, "Vek_CurrentForum", TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!f) return false;
    forum = f;
    return true;
}

}  // namespace znt
