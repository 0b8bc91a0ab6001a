// Test fixtures that evaluate scripts in an in-process interpreter and
// check their completion.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "interp.h"
#include "support.h"
#include "toolkit/common.h"

namespace zt {

// A script and the result it must give.
struct ScriptCase {
    const char* script;
    const char* result;
};

// An interpreter with the command families, and evaluation that expects
// success or failure. The base of every script fixture.
class ScriptRunner {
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
    // A global variable as bytes, both ways.
    void set_bytes(const char* name, const std::string& bytes) { zt::set_bytes(in, name, bytes); }
    std::string get_bytes(const char* name) { return zt::get_bytes(in, name); }
};

class ScriptTest : public ::testing::Test, protected ScriptRunner {};

}  // namespace zt
