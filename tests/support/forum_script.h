// Script tests of the forum command: tables of scripts that must all
// succeed or all fail with the given results.
#pragma once

#include <initializer_list>

#include "script_test.h"

namespace zt {

class ForumScriptTest : public ScriptTest {
protected:
    void expect_cases(std::initializer_list<ScriptCase> cases, bool errors) {
        for (const auto& c : cases) {
            EXPECT_EQ(errors ? err(c.script) : ok(c.script), c.result) << c.script;
        }
    }
};

}  // namespace zt
