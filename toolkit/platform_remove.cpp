// Vek__RemoveFile: removing files, matching files and directory trees.
// The tree is collected level by level first and deleted deepest level
// first, so a walk that fails deletes nothing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

// Removes a file, the entries matching a pattern, or a whole tree in two phases.
// remove_tree_collect fills one list per depth with what search_entries finds, and
// remove_tree_delete then empties the lists from the deepest up, so that a directory's contents go
// before the directory. The lists are the only state the phases share, and deletion starts only
// after a complete walk. The command turns the outcome of both phases into one script result.
constexpr int kLevels = 15;

// kind_dot marks "." and "..", which are collected but neither entered nor deleted.
enum EntryKind { kind_file = 0, kind_directory = 1, kind_dot = 2 };

struct RemoveEntry {
    std::string path;  // ends with "/" for a directory
    EntryKind kind;
};

using LevelLists = std::vector<RemoveEntry>[kLevels];

enum WalkResult { walk_ok, walk_not_found, walk_internal };
enum DeleteResult { delete_ok, delete_dir_failed, delete_file_failed };

// "*" matches any run of bytes, "?" any one byte; everything else itself.
bool wildcard_match(const char* pattern, const char* name) {
    // star remembers the latest "*" and resume the name position from which it was last tried. On
    // a mismatch that star takes one more byte and matching restarts behind it. With "a*c" and
    // "abcc", the star first takes "b"; the pattern then ends with one "c" left over, so the star
    // grows to "bc" and the last "c" matches.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // Stars left at the end match nothing, so "a*" also accepts "a".
    return *pattern == '\0';
}

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Text up to and including the last "/", or nothing.
std::string dir_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Text after the last "/", or the whole path.
std::string last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True only for a pattern behind a slash; a path without a slash gives false whatever it contains.
bool has_wildcard_tail(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    return has_wildcards(path.substr(slash));
}

// The entries a path names: the one entry itself, or those of its
// directory that match a pattern in its last component, in name order.
// Symbolic links are entries of their own, never followed.
std::vector<RemoveEntry> search_entries(const std::string& path) {
    std::vector<RemoveEntry> found;
    std::string prefix = dir_part(path);
    std::string last = last_component(path);
    // An empty last component names no entry, so an empty path or one ending in "/" finds nothing.
    if (last.empty()) return found;
    std::vector<std::string> names;
    if (has_wildcards(last)) {
        DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
        if (dir == nullptr) return found;
        while (struct dirent* d = readdir(dir)) {
            if (wildcard_match(last.c_str(), d->d_name)) names.push_back(d->d_name);
        }
        closedir(dir);
        // readdir gives no fixed order; sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
    } else {
        names.push_back(last);
    }
    for (const std::string& name : names) {
        struct stat st;
        std::string full = prefix + name;
        // An entry that is missing or vanished since the listing is left out, so a plain name that
        // does not exist yields an empty result.
        if (lstat(full.c_str(), &st) != 0) continue;
        // The dot names are tested before the directory test, because they are directories too and
        // entering them would make the walk circle.
        if (name == "." || name == "..") found.push_back({full, kind_dot});
        else if (S_ISDIR(st.st_mode)) found.push_back({full + "/", kind_directory});
        else found.push_back({full, kind_file});
    }
    return found;
}

WalkResult remove_tree_collect(LevelLists& levels, int depth, std::string path, bool recursive) {
    // Each directory found is entered, even an empty one, so a recursive walk fails as soon as a
    // directory sits at level 14, the last list.
    if (depth >= kLevels) return walk_internal;
    // One trailing slash is dropped so that "dir/" names the entry "dir". For "/" nothing remains,
    // and the walk reports not found.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (recursive && depth == 0 && !has_wildcard_tail(path)) {
        std::vector<RemoveEntry> found = search_entries(path);
        if (found.empty() || found.front().kind != kind_directory) return walk_not_found;
        const RemoveEntry top = found.front();
        levels[0].push_back(top);
        // The top directory alone fills level 0, and its contents start at level 1 with the
        // pattern "*". For d holding s/f, the levels are d/, then s/, then f, besides the dot
        // entries.
        return remove_tree_collect(levels, 1, top.path + "*", recursive);
    }
    std::vector<RemoveEntry> found = search_entries(path);
    // With the pattern "*", an empty directory still yields its dot entries and so does not end
    // the walk here.
    if (found.empty()) return walk_not_found;
    std::vector<RemoveEntry>& list = levels[depth];
    // Sibling directories append to the same level list; starting at first keeps this call from
    // entering the directories of an earlier sibling again.
    size_t first = list.size();
    list.insert(list.end(), found.begin(), found.end());
    if (!recursive) return walk_ok;
    std::string last = last_component(path);
    for (size_t i = first; i < levels[depth].size(); ++i) {
        if (levels[depth][i].kind != kind_directory) continue;
        std::string nested = levels[depth][i].path + last;
        WalkResult r = remove_tree_collect(levels, depth + 1, nested, recursive);
        if (r != walk_ok) return r;
    }
    return walk_ok;
}

// A failure does not stop the deletion; the remaining entries are still tried. Of several
// failures, the last one met decides the result.
DeleteResult remove_tree_delete(LevelLists& levels) {
    DeleteResult result = delete_ok;
    for (int depth = kLevels - 1; depth >= 0; --depth) {
        for (const RemoveEntry& e : levels[depth]) {
            if (e.kind == kind_directory) {
                // rmdir takes only empty directories, so without -r a directory that still has
                // contents is reported as a failure.
                if (rmdir(e.path.c_str()) != 0) result = delete_dir_failed;
            } else if (e.kind == kind_file) {
                if (unlink(e.path.c_str()) != 0) result = delete_file_failed;
            }
        }
        levels[depth].clear();
    }
    return result;
}

}  // namespace

int cmd_Vek__RemoveFile(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* command = Tcl_GetString(objv[0]);
    if (objc != 2 && objc != 3) {
        return znt::error(interp, std::string("Wrong number of args ") + command + " ?-r? file");
    }
    // The file is the last word in both forms of the command.
    Tcl_Obj* file = objv[objc - 1];
    const char* file_text = Tcl_GetString(file);
    if (*file_text == '\0') {
        return znt::error(interp, std::string("No file specified to remove ") + command +
                                      " ?-r? file");
    }
    bool recursive = std::strcmp(Tcl_GetString(objv[1]), "-r") == 0;
    WalkResult walked;
    DeleteResult deleted = delete_ok;
    // A C++ exception must not pass into Tcl's C code, so running out of memory becomes the
    // internal error result.
    try {
        LevelLists levels;
        walked = remove_tree_collect(levels, 0, znt::to_bytes(file), recursive);
        if (walked == walk_ok) deleted = remove_tree_delete(levels);
    } catch (const std::bad_alloc&) {
        walked = walk_internal;
    }
    if (walked == walk_internal) {
        return znt::error(interp, std::string("Internal error deleting file ") + file_text);
    }
    if (walked == walk_not_found) return znt::error(interp, std::string("No such file ") + file_text);
    if (deleted == delete_dir_failed) {
        return znt::error(interp, std::string("Could not delete directory ") + file_text);
    }
    if (deleted == delete_file_failed) {
        return znt::error(interp, std::string("Could not delete file ") + file_text);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
