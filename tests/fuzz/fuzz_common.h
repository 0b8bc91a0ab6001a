// Pieces shared by the index-engine fuzz targets: the abort hook that turns
// the engine's abort routine into an exception, a private work directory,
// reading the input in segments, and writing files.
#pragma once

#include "indexlib/hq4_abort.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

struct aborted {
    int kind;
};

inline void throw_on_abort(int kind, const char*, const char*, int) { throw aborted{kind}; }

// A fresh directory (in memory, else under /tmp), removed with the named
// files at exit; the abort hook is set with it.
inline std::string make_work_dir(const char* tag, std::initializer_list<const char*> files) {
    static std::string dir;
    static std::vector<std::string> names;
    // In memory where possible: the engine syncs what it writes to disk.
    std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = parent + "/znt-fuzz-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    dir = buf.data();
    for (const char* f : files) names.push_back(dir + f);
    std::atexit([] {
        for (const std::string& n : names) unlink(n.c_str());
        rmdir(dir.c_str());
    });
    hq4::hq4_set_abort_hook(throw_on_abort);
    return dir;
}

// The input read front to back.
struct input {
    const uint8_t* p;
    size_t left;

    // A 2-byte little-endian length and that many bytes (fewer at the end).
    std::string segment() {
        if (left < 2) {
            left = 0;
            return "";
        }
        size_t n = size_t(p[0]) | size_t(p[1]) << 8;
        p += 2;
        left -= 2;
        if (n > left) n = left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    int byte() {
        if (!left) return -1;
        --left;
        return *p++;
    }
};

inline void put(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::fclose(f) != 0) std::abort();
}

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz
