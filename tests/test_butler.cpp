// The butler program run as a process: start-up, script files and the
// interactive loop.
#include <gtest/gtest.h>

#include "support/butler.h"
#include "support/support.h"

namespace {

TEST(ButlerScript, RunsScriptWithPackagesLoaded) {
    zt::RunResult r = zt::run_butler(
        "puts [llength $::loaded]\nputs [lindex $::loaded end]\nputs $Vek_BaseDirectory");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "16");
}

}  // namespace
