/*
 * Picks and prepares the state directory, builds the file paths of a service in it, and supplies
 * the file and text helpers that the storage code is built on. Directories pass an ownership and
 * mode check before they are reported as usable. In the text formats, escaping keeps a value on
 * one line, so split_lines can cut a file at line feeds before the fields are unescaped.
 */
#include "platform/service_state.h"

#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace svc {

std::string default_state_dir() {
    const char* set = getenv(kStateDirVariable);
    // A non-empty setting wins for root too and is taken as given; prepare_state_dir makes it
    // absolute later.
    if (set && *set) return set;
    if (geteuid() == 0) return "/var/lib/zentara";
    const char* xdg = getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, so the result does not depend on the working
    // directory.
    if (xdg && *xdg == '/') return std::string(xdg) + "/zentara";
    const char* home = getenv("HOME");
    if (!home || !*home) {
        struct passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.local/state/zentara";
}

namespace {

int make_dirs(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Parents are made first: for "/a/b/c" the call recurses to "/a/b", then "/a", and stops at
    // the first that exists.
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (int e = make_dirs(dir.substr(0, slash))) return e;
    }
    // EEXIST is accepted because another process may have made the directory since the stat, and
    // because "/x/" first creates "/x" as its own parent.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// Only the owner (this user) may write the directory.
int check_private(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Reading by others is allowed: 0755 passes, 0775 gives EACCES. Root also fails here on a
    // directory owned by another user.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return EACCES;
    return 0;
}

}  // namespace

int prepare_state_dir(const std::string& dir, std::string& out) {
    if (dir.empty()) return ENOENT;
    if (int e = make_dirs(dir)) return e;
    char real[PATH_MAX];
    // Resolved before the check, so the path checked is the one handed out; out is set only on
    // success.
    if (!realpath(dir.c_str(), real)) return errno;
    if (int e = check_private(real)) return e;
    out = real;
    return 0;
}

int state_subdir(const std::string& state_dir, const char* name, std::string& out) {
    // out is filled even when an error follows. Only one level is created, so state_dir must
    // already exist.
    out = state_dir + "/" + name;
    if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return check_private(out);
}

bool valid_name(const std::string& name) {
    // The size limit leaves room for suffixes: with ".control" a 200-byte name makes 208 bytes,
    // below the usual 255-byte limit of a file name. A NUL would cut the path short in c_str().
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 200;
}

int replace_file(const std::string& path, const std::string& content) {
    ReplacementFile file(path, Sync::to_disk, 0600);
    // The steps stop at the first failure, and errno is copied into the result before the
    // destructor of file runs.
    if (!file.open() || !file.write(content) || !file.commit()) return errno;
    return 0;
}

int read_whole_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may change errno. After a read error out holds what was
            // read so far.
            int e = errno;
            close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

std::string escape_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_line(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping past the escaped character keeps pairs apart: a doubled backslash followed by n
        // becomes one backslash and n, not a line feed.
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

std::string format_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    // The key is written unescaped, so it must hold no space or line feed.
    for (const auto& kv : pairs) out += kv.first + " " + escape_line(kv.second) + "\n";
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed still counts, while a final line feed adds no empty
        // line: "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : split_lines(text)) {
        if (line.empty()) continue;
        // Only the first space separates, so "k a b" gives the value "a b".
        size_t sp = line.find(' ');
        if (sp == std::string::npos) pairs.emplace_back(line, "");
        else pairs.emplace_back(line.substr(0, sp), unescape_line(line.substr(sp + 1)));
    }
    return pairs;
}

// The first of duplicate keys wins, and a missing key looks the same as an empty value.
std::string pair_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::string& key) {
    for (const auto& kv : pairs)
        if (kv.first == key) return kv.second;
    return "";
}

}  // namespace svc

namespace svc {

int service_paths(const std::string& state_dir, const std::string& name, ServicePaths& out) {
    // The name is checked before it becomes part of a path, and before the services directory is
    // created. The files themselves are not created here.
    if (!valid_name(name)) return 123;
    std::string dir;
    if (int e = state_subdir(state_dir, "services", dir)) return e;
    std::string base = dir + "/" + name;
    out = {base, base + ".lock", base + ".status", base + ".control"};
    return 0;
}

}  // namespace svc
