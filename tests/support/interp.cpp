/*
 * Wraps a Tcl interpreter with the command families registered, evaluates scripts in it at global
 * level, and passes variables in and out as raw bytes.
 */
#include "interp.h"

#include <stdexcept>

#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace zt {

Interp::Interp() {
    // Tcl_FindExecutable initialises the library and belongs before the first interpreter; the
    // static runs it once per process.
    static bool once = [] {
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)once;
    interp_ = Tcl_CreateInterp();
    // In iso8859-1 each byte is one character, so no byte is lost in conversion.
    Tcl_SetSystemEncoding(nullptr, "iso8859-1");
    if (install_command_families(interp_, nullptr, nullptr) != TCL_OK)
        throw std::runtime_error(std::string("registration failed: ") + Tcl_GetStringResult(interp_));
    // Drops whatever registration left as the result.
    Tcl_ResetResult(interp_);
}

Interp::~Interp() { Tcl_DeleteInterp(interp_); }

void set_bytes(Interp& in, const char* var, const std::string& bytes) {
    Tcl_SetVar2Ex(in.get(), var, nullptr, znt::bytes_obj(bytes), TCL_GLOBAL_ONLY);
}

std::string get_bytes(Interp& in, const char* var) {
    Tcl_Obj* obj = Tcl_GetVar2Ex(in.get(), var, nullptr, TCL_GLOBAL_ONLY);
    if (obj == nullptr) throw std::runtime_error(std::string("no variable ") + var);
    return znt::to_bytes(obj);
}

// Errors come back as text as well; only code() tells them from results.
std::string Interp::eval(const std::string& script) {
    code_ = Tcl_EvalEx(interp_, script.c_str(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
    return Tcl_GetStringResult(interp_);
}

}  // namespace zt
