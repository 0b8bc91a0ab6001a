// Running Tcl scripts through the built butler program.
//
//   zt::RunResult r = zt::run_butler("puts [llength $argv]", {"a", "b"});
//   EXPECT_EQ(r.status, 0);  EXPECT_EQ(r.out, "3\n");
//
// run_butler() makes a fresh ButlerHome, runs one script and removes it.
// For several runs on the same files (a crash and then a recovery, say),
// keep a ButlerHome and call its run() as often as needed.
#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace zt {

// A temporary executable directory: `butler` (linked or copied), a
// `znt.rc` that sets Vek_BaseDirectory, and the package file
// `zntbase.tpl` in that base directory. By default the base directory is
// the executable directory itself.
class ButlerHome {
public:
    // base_dir: Vek_BaseDirectory for the runs; empty means exe_dir().
    explicit ButlerHome(const Members& members = standard_members(),
                        const std::string& base_dir = "");
    const std::string& exe_dir() const { return dir_.path(); }
    const std::string& base_dir() const { return base_; }
    const std::string& program() const { return program_; }  // path of butler

    // Writes the script to a new file in exe_dir() and runs
    // `butler <script-file> <args...>`. The working directory is
    // base_dir() unless opts.cwd says otherwise.
    RunResult run(const std::string& script, const std::vector<std::string>& args = {},
                  const RunOptions& opts = {});

private:
    TempDir dir_;
    std::string base_;
    std::string program_;
    int scripts_ = 0;
};

// One script in a fresh ButlerHome with the standard members.
RunResult run_butler(const std::string& script, const std::vector<std::string>& args = {},
                     const RunOptions& opts = {});

}  // namespace zt
