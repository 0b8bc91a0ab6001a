// The procedure-defining forum subcommands: views, forms, looks, tasks,
// messages, class procedures, transaction hooks, banner, trailer and the
// crash handler.
#include <tcl.h>

#include <atomic>
#include <cstring>

#include "toolkit/common.h"
#include "toolkit/forum.h"

namespace forum {

namespace {

// Unnamed transaction hooks of the whole process draw from one sequence.
std::atomic<long> hook_counter{0};

const char kArgs[] = "args";

// True when text can stand between braces as one word: braces balance,
// and no backslash escapes the closing brace or joins a line.
bool braceable(const std::string& s) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size() || s[i + 1] == '\n') return false;
            ++i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth < 0) return false;
        }
    }
    return depth == 0;
}

// "set Vek_BaseClass {<base>};", the base as one list element when it
// cannot stand between braces.
std::string base_line(const std::string& base) {
    if (braceable(base)) return "set Vek_BaseClass {" + base + "};";
    return "set Vek_BaseClass " + znt::merge_list({base}) + ";";
}

bool base_class(Tcl_Interp* interp, std::string& base) {
    if (global_value(interp, "Vek_CurrentBaseClass", base)) return true;
    znt::error(interp, "Current base class not established");
    return false;
}

Tcl_Obj* obj(const std::string& s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

// Defines a procedure at global level, as the proc command does.
int define(Tcl_Interp* interp, const std::string& name, Tcl_Obj* params, const std::string& body) {
    return znt::call(interp, {obj("::proc"), obj(name), params, obj(body)}, TCL_EVAL_GLOBAL);
}

}  // namespace

// forum view|form|look|task name body
int sub_view(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::string base;
    if (!base_class(interp, base)) return TCL_ERROR;
    std::string name = current_class(interp) + "_" + text(objv[1]) + "_" + text(objv[2]);
    return define(interp, name, obj(kArgs), "\n" + base_line(base) + text(objv[3]));
}

int sub_message(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::string base;
    if (!base_class(interp, base)) return TCL_ERROR;
    std::string name = current_class(interp) + "_message_" + text(objv[2]);
    std::string body = "\nglobal Vek_ForumDirectory Vek_CurrentForum;\n"
                       "upvar #0 $user_p user $mf_p mFields $uf_p uFields;\n" +
                       base_line(base) + text(objv[3]);
    return define(interp, name, obj("aca user_p mf_p uf_p margs"), body);
}

// forum proc name params body: <base>.<name>, or a dotted name as it is.
int sub_proc(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::string base;
    if (!base_class(interp, base)) return TCL_ERROR;
    std::string name = text(objv[2]);
    if (name.find('.') == std::string::npos) name = base + "." + name;
    return define(interp, name, objv[3], base_line(base) + text(objv[4]));
}

// forum on_tx_init|on_tx_done ?name? body
int sub_on_tx(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    std::string base;
    if (!base_class(interp, base)) return TCL_ERROR;
    bool init = std::strcmp(Tcl_GetString(objv[1]), "on_tx_init") == 0;
    std::string hook = objc == 4 ? text(objv[2]) : std::to_string(++hook_counter);
    std::string name = current_class(interp) + (init ? "_tx_init_" : "_tx_done_") + hook;
    if (!set_global(interp, init ? "Vek_tx_inits" : "Vek_tx_dones", "", name.c_str())) {
        return TCL_ERROR;
    }
    return define(interp, name, obj("TXMODE"), "\n" + base_line(base) + text(objv[objc - 1]));
}

// forum banner|trailer body
int sub_banner(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    bool banner = std::strcmp(Tcl_GetString(objv[1]), "banner") == 0;
    return define(interp, banner ? "std_banner" : "std_trailer", obj(kArgs), text(objv[2]));
}

// The crash handler's definition never fails the command.
int sub_crash_handler(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    define(interp, "Vek_DeathTrap", obj(kArgs), text(objv[2]));
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace forum
