/*
 * Runs the Berkeley DB tools on a database file, turns their output or exit status into values a
 * test can compare, and starts background programs. The dump arrives as hex text, which unhex()
 * makes into raw bytes for the map. The tools are finished when their functions return, but
 * spawn_to_files() returns right after the fork, so its caller has to reap the child.
 */
#include "bdb_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "toolkit/common.h"

namespace zt {

DbFixture::DbFixture() { Tcl_SetVar2(in.get(), "dir", nullptr, dir.path().c_str(), TCL_GLOBAL_ONLY); }

namespace {
std::string unhex(const std::string& hex) {
    std::string out;
    // "6b00" gives 'k' and a NUL; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
}  // namespace

std::map<std::string, std::string> dump_db(const std::string& path) {
    RunResult r = run({"/usr/bin/db5.3_dump", path});
    if (r.status != 0) throw std::runtime_error("db5.3_dump failed: " + r.err);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line) && line != "HEADER=END") {
    }
    std::map<std::string, std::string> out;
    std::string key;
    bool have_key = false;
    while (std::getline(in, line) && line != "DATA=END") {
        // Drops the blank that starts a data line. Lines alternate between key and value, and
        // have_key tells which one is due.
        std::string bytes = unhex(line.substr(1));
        if (have_key)
            out[key] = bytes;
        else
            key = bytes;
        have_key = !have_key;
    }
    return out;
}

bool verify_db(const std::string& path) { return run({"/usr/bin/db5.3_verify", "-q", path}).status == 0; }

int spawn_to_files(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the chdir, so relative output paths count from the caller's directory,
        // while a relative argv[0] counts from cwd.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the exit handlers inherited from the parent.
        _exit(127);
    }
    return pid;
}

int file_mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 07777;
}

}  // namespace zt
