// Test support: temporary directories, running the built programs as
// processes and building packages.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zt {

std::string source_dir();
std::string binary_dir();
std::string program(const std::string& name);  // path of a built program

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// A fresh directory under /tmp, removed with its contents at the end; in
// memory, under /dev/shm where there is one (syncs to disk cost nothing
// there, for tests that sync a great deal).
class TempDir {
public:
    enum Where { on_disk, in_memory };
    explicit TempDir(Where where = on_disk);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

struct RunResult {
    int status = -1;      // exit status, or 128+signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;
    std::string input;                        // standard input
    std::map<std::string, std::string> env;   // added to the environment
    int timeout_seconds = 60;
};

// Runs argv[0] with the given arguments; argv[0] is the path to execute.
// exec_name, when not empty, is what the program sees as its argv[0].
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {},
              const std::string& exec_name = "");

// Polls done() every 20 ms until it holds or ms have passed; its last answer.
bool wait_until(const std::function<bool()>& done, int ms = 10000);

// Members of a package: name -> content.
using Members = std::map<std::string, std::string>;
// The members every program loads, each setting ::loaded(<name>).
Members standard_members();
// Writes a package file built from the members.
void make_package(const std::string& tpl_path, const Members& members);

// An executable directory: a copy (hard link or copy) of a built program
// with a package beside it; returns the program's path inside dir.
std::string install_program(const std::string& dir, const std::string& name,
                            const std::string& as_name = "");

}  // namespace zt
