// A test fixture that evaluates scripts in an in-process interpreter and
// checks their completion.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "toolkit/common.h"

namespace zt {

// A script and the result it must give.
struct ScriptCase {
    const char* script;
    const char* result;
};

class ScriptTest : public ::testing::Test {
protected:
    Interp in;
    // Evaluates a script that must succeed; returns its result.
    std::string ok(const std::string& script) {
        std::string r = in.eval(script);
        EXPECT_EQ(in.code(), TCL_OK) << script << " -> " << r;
        return r;
    }
    // Evaluates a script that must fail; returns its message.
    std::string err(const std::string& script) {
        std::string r = in.eval(script);
        EXPECT_EQ(in.code(), TCL_ERROR) << script << " -> " << r;
        return r;
    }
    // The result as the bytes it stands for.
    std::string ok_bytes(const std::string& script) { return znt::to_bytes(ok(script).c_str()); }
    // Sets a global to the given bytes.
    void set_bytes(const char* name, const std::string& bytes) {
        Tcl_SetVar2Ex(in.get(), name, nullptr, znt::bytes_obj(bytes), TCL_GLOBAL_ONLY);
    }
    std::string get_bytes(const char* name) {
        Tcl_Obj* v = Tcl_GetVar2Ex(in.get(), name, nullptr, TCL_GLOBAL_ONLY);
        return v ? znt::to_bytes(v) : std::string("<unset>");
    }
};

}  // namespace zt
