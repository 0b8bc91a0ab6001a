// Helpers for database tests: byte strings in and out of Tcl variables,
// and the library's own tools as oracles.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "script_test.h"
#include "support.h"

namespace zt {

// A script fixture with a temporary directory that the global "dir" names.
class DbFixture : protected ScriptRunner {
protected:
    DbFixture();
    TempDir dir;
};

// Reads a database file with db5.3_dump: key -> value, as stored (the
// trailing NUL included). Throws when the tool fails.
std::map<std::string, std::string> dump_db(const std::string& path);
// True when db5.3_verify accepts the file.
bool verify_db(const std::string& path);

// Starts a program with its standard output and error going to files;
// returns its process id.
int spawn_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path);

// The file's permission bits.
int file_mode(const std::string& path);

}  // namespace zt
