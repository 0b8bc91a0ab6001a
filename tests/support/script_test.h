// A test fixture with an in-process interpreter and checks that a script
// succeeds or fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace zt {

class ScriptTest : public ::testing::Test {
protected:
    Interp in;
    // The script's result; the test fails unless it succeeded.
    std::string ok(const std::string& script) {
        std::string r = in.eval(script);
        EXPECT_EQ(in.code(), TCL_OK) << script << " -> " << r;
        return r;
    }
    // The script's error message; the test fails unless it failed.
    std::string err(const std::string& script) {
        std::string r = in.eval(script);
        EXPECT_EQ(in.code(), TCL_ERROR) << script << " -> " << r;
        return r;
    }
};

}  // namespace zt
