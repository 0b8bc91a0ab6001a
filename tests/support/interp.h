// An in-process interpreter with the command families installed.
#pragma once

#include <tcl.h>

#include <string>

namespace zt {

// One interpreter per object, deleted with it.
class Interp {
public:
    Interp();
    ~Interp();
    Tcl_Interp* get() const { return interp_; }
    int code() const { return code_; }
    // Evaluates a script; returns its result (or error message).
    std::string eval(const std::string& script);
    bool ok(const std::string& script) { eval(script); return code_ == TCL_OK; }
private:
    Tcl_Interp* interp_;
    int code_ = TCL_OK;
};

// Sets or reads a global variable as bytes (one character per byte);
// reading an unset variable throws.
void set_bytes(Interp& in, const char* var, const std::string& bytes);
std::string get_bytes(Interp& in, const char* var);

}  // namespace zt
