// nlt: the catalog text of a tag, for the class of the code that asks;
// Vek_getNatLangCode: the current user's language.
#include "toolkit/nlt.h"

#include <string>

#include "toolkit/common.h"

namespace {

// Asks the catalog for key into Vek_NLT_Text of the calling frame.
// *found tells whether the key exists.
int catalog_lookup(Tcl_Interp* interp, Tcl_Obj* catalog, const std::string& key, bool* found) {
    std::vector<Tcl_Obj*> words = {catalog, Tcl_NewStringObj("lookup", -1),
                                   Tcl_NewStringObj(key.data(), static_cast<int>(key.size())),
                                   Tcl_NewStringObj("Vek_NLT_Text", -1)};
    // On failure found is left unassigned, so callers test the code first. Otherwise a negative
    // number from the catalog means that the key is missing, and zero or more that it exists.
    if (znt::call(interp, words) != TCL_OK) return TCL_ERROR;
    *found = znt::leading_long(Tcl_GetString(Tcl_GetObjResult(interp))) >= 0;
    return TCL_OK;
}

// The class of the nearest frame, from the caller's up to the global one,
// that has Vek_BaseClass; Vek_NLT_BC of the caller's frame is linked to it.
std::string frame_base_class(Tcl_Interp* interp) {
    // The probing below overwrites the interpreter result, so the state is saved here and put back
    // at the end. The loop leaves by break, not return, so that the restore is reached.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int level = 0;
    if (znt::call(interp, {"info", "level"}) == TCL_OK)
        Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &level);
    std::string found;
    // Level 0 is the caller's own frame and the last one is the global frame: when info level says
    // 2, the frames 0, 1 and 2 are tried.
    for (int i = 0; i <= level; ++i) {
        std::string up = std::to_string(i);
        if (Tcl_UpVar(interp, up.c_str(), "Vek_BaseClass", "Vek_NLT_BC", 0) != TCL_OK) break;
        // A link can be made to a variable that is not set, so this read decides whether the frame
        // has one. An empty value counts as found and ends the search.
        const char* v = Tcl_GetVar(interp, "Vek_NLT_BC", 0);
        if (v) {
            found = v;
            break;
        }
    }
    Tcl_RestoreInterpState(interp, state);
    return found;
}

// Switches are matched as substrings, so one debug value can hold several of them in any order.
bool contains(const char* text, const char* word) {
    return text && std::string(text).find(word) != std::string::npos;
}

// ASCII letters only: the text's other bytes (Latin-1, EUC-JP) stay.
std::string upcase_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

int answer_text(Tcl_Interp* interp) {
    // If the catalog reports a key but the variable cannot be read, the message of the failed read
    // becomes the error.
    Tcl_Obj* text = Tcl_GetVar2Ex(interp, "Vek_NLT_Text", nullptr, TCL_LEAVE_ERR_MSG);
    if (!text) return TCL_ERROR;
    Tcl_SetObjResult(interp, text);
    return TCL_OK;
}

}  // namespace

// nlt translationTag ?defaultText? ?baseClass?
int cmd_nlt(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2 || objc > 4) {
        return znt::error(interp, std::string("wrong # of args: should be \"") +
                                      Tcl_GetString(objv[0]) +
                                      " translationTag ?defaultText? ?baseClass?\"");
    }
    Tcl_Obj* tag = objv[1];
    // Without a default text, a missing entry is answered with an empty string.
    Tcl_Obj* fallback = objc > 2 ? objv[2] : Tcl_NewObj();
    std::string baseClass = objc > 3 ? Tcl_GetString(objv[3]) : "";

    Tcl_Obj* catalog = Tcl_GetVar2Ex(interp, "Vek_NLCatalog", nullptr, TCL_GLOBAL_ONLY);
    if (!catalog) return znt::error(interp, "nlcat facility was not initialized.");
    // A lookup runs a command that could change Vek_NLCatalog, so the object is held until the
    // single exit below.
    Tcl_IncrRefCount(catalog);
    const char* debug = Tcl_GetVar2(interp, "Vek_DebugProperties", "nlt", TCL_GLOBAL_ONLY);
    std::string debugText = debug ? debug : "";
    std::string name = Tcl_GetString(catalog);
    std::string tagText = Tcl_GetString(tag);

    int code = TCL_OK;
    bool found = false;
    Tcl_CmdInfo info;
    // These cases are settled before any lookup. Without a catalog name the default text is the
    // answer, or an error under musthavecat; an empty tag gives the default; a name with no
    // command behind it is an error.
    if (name.empty()) {
        if (contains(debugText.c_str(), "musthavecat"))
            code = znt::error(interp, "nlt debug: must have a catalog");
        else
            Tcl_SetObjResult(interp, fallback);
    } else if (tagText.empty()) {
        Tcl_SetObjResult(interp, fallback);
    } else if (!Tcl_GetCommandInfo(interp, name.c_str(), &info)) {
        code = znt::error(interp, "Cannot access internal data for catalog: " + name);
    } else {
        if (baseClass.empty()) baseClass = frame_base_class(interp);
        // A tag without a slash gets two in front: class Foo with tag Save gives Foo//Save, while
        // dlg/Save gives Foo/dlg/Save.
        std::string key = baseClass + "/" + (tagText.find('/') == std::string::npos ? "/" : "") +
                          tagText;
        code = catalog_lookup(interp, catalog, key, &found);
        if (code == TCL_OK && found) {
            if (contains(debugText.c_str(), "upcase")) {
                const char* text = Tcl_GetVar(interp, "Vek_NLT_Text", 0);
                std::string t = text ? text : "";
                // Upper-casing would damage format specifiers such as %d, so a text with a percent
                // sign is only marked: %d files becomes **%d files##, while Save becomes SAVE.
                t = t.find('%') == std::string::npos ? upcase_ascii(t) : "**" + t + "##";
                Tcl_SetVar(interp, "Vek_NLT_Text", t.c_str(), 0);
            }
            code = answer_text(interp);
        } else if (code == TCL_OK && contains(debugText.c_str(), "picky")) {
            // Under picky, a miss for the class is an error at once, and neither the general key
            // nor the default is tried.
            code = znt::error(interp, "nlt debug: " + key + " is not in the catalog");
        } else if (code == TCL_OK) {
            // The second try leaves out the class, so Save is looked up as /Save before the
            // default text is used.
            code = catalog_lookup(interp, catalog, "/" + tagText, &found);
            if (code == TCL_OK) {
                if (found) code = answer_text(interp);
                else Tcl_SetObjResult(interp, fallback);
            }
        }
    }
    Tcl_DecrRefCount(catalog);
    return code;
}

// Vek_getNatLangCode: user_info nativeLanguage, else the default code.
int cmd_Vek_getNatLangCode(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    if (znt::call(interp, {"user_info", "nativeLanguage"}) == TCL_OK) return TCL_OK;
    // An error from user_info is dropped and its message cleared, so the command still succeeds,
    // with the global default or else en.
    const char* code = Tcl_GetVar(interp, "Vek_DefaultLanguageCode", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    znt::set_result(interp, code ? code : "en");
    return TCL_OK;
}
