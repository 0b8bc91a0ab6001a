// forum class, inherit and module: the class state and the evaluation of
// class and module files.
#include <unistd.h>

#include "toolkit/common.h"
#include "toolkit/forum.h"

namespace forum {

namespace {

// Both limits count characters, not bytes.
constexpr int kMaxClassName = 100;
constexpr int kMaxInheritPath = 250;  // directory plus class name

// Counts the inherit commands now being evaluated. sub_inherit raises and lowers it, and sub_class
// reads it to tell the class being defined from one being inherited.
const char kDepth[] = "Vek__InheritanceDepth";

// Creates the depth as "0" when missing; returns its value.
long inheritance_depth(Tcl_Interp* interp) {
    std::string depth;
    if (!global_value(interp, kDepth, depth)) {
        set_global(interp, kDepth, "0");
        return 0;
    }
    return znt::leading_long(depth.c_str());
}

bool file_exists(const std::string& path) {
    Tcl_Obj* p = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
    Tcl_IncrRefCount(p);
    // Tests only that the path exists, not that it can be read; a file that cannot be read fails
    // later, in eval_file.
    bool exists = Tcl_FSAccess(p, F_OK) == 0;
    Tcl_DecrRefCount(p);
    return exists;
}

// Evaluates a class or module file in the caller's frame.
int eval_file(Tcl_Interp* interp, const std::string& path) {
    Tcl_Obj* p = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
    // The path object is held for the whole evaluation, during which the script may run further
    // inherit or module commands.
    Tcl_IncrRefCount(p);
    int code = Tcl_FSEvalFileEx(interp, p, nullptr);
    Tcl_DecrRefCount(p);
    return code;
}

// Fails with "<name> not defined" unless each variable exists; fills values.
bool require(Tcl_Interp* interp, std::initializer_list<const char*> names,
             std::vector<std::string>& values) {
    // Stops at the first missing variable. The values are added in the order of the names, and the
    // callers pick them by index, so the two orders must be kept in step.
    for (const char* name : names) {
        std::string v;
        if (!global_value(interp, name, v)) {
            znt::error(interp, std::string(name) + " not defined");
            return false;
        }
        values.push_back(v);
    }
    return true;
}

}  // namespace

int sub_class(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 4) return znt::error(interp, "forum class command wrong # of arguments");
    std::string name = text(objv[2]);
    // The length is taken from the Tcl object to get characters; name.size() would give bytes.
    if (Tcl_GetCharLength(objv[2]) > kMaxClassName) {
        return znt::error(interp, "forum class " + name + ": class name too long");
    }
    if (name == "builtin") {
        // The class is emptied before the error, so subcommands that follow are stopped by the
        // guard in cmd_forum instead of changing the class named earlier.
        if (!set_global(interp, "Vek_CurrentForumClass", "")) return TCL_ERROR;
        return znt::error(interp, "You cannot redefine the builtin forum class.");
    }
    // The base class follows every accepted class command, whereas the current forum class changes
    // only at depth 0. A class command inside an inherited file thus leaves the class being
    // defined in place.
    if (!set_global(interp, "Vek_CurrentBaseClass", name)) return TCL_ERROR;
    if (inheritance_depth(interp) == 0) {
        set_global(interp, "Vek_CurrentForumClass", name);
        set_global(interp, name + "_class_title", text(objv[3]));
        // Removes what an earlier definition of the same class left in these tables, so that
        // loading it again does not mix old entries with new ones.
        for (const char* table : {"_toolbars", "_button_table", "_button_ids", "_link_ids",
                                  "_class_table", "_class_ids"}) {
            Tcl_UnsetVar2(interp, (name + table).c_str(), nullptr, TCL_GLOBAL_ONLY);
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_inherit(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    long depth = inheritance_depth(interp);
    // Raised before the file is evaluated, because its class command must see a depth above 0.
    // With one inherit inside another the depth goes 0, 1, 2, 1, 0.
    if (!set_global(interp, kDepth, std::to_string(depth + 1))) return TCL_ERROR;

    std::vector<std::string> v;
    if (!require(interp, {"Vek_CurrentBaseClass", "Vek_BaseDirectory", "Vek_AppPath1",
                          "Vek_AppPath2"},
                 v)) {
        return TCL_ERROR;
    }
    // This is a saved copy: the class command in the inherited file overwrites the variable, and
    // the value is put back after the evaluation.
    const std::string& base = v[0];
    // The second entry, Vek_BaseDirectory, only has to exist; its value is not used here.
    const std::string& path1 = v[2];
    const std::string& path2 = v[3];
    std::string name = text(objv[2]);
    int name_len = Tcl_GetCharLength(objv[2]);

    // Checks the length again for each directory. The slash and the ".class" ending are not
    // counted, so a directory of 240 characters takes a name of up to 10.
    auto class_path = [&](const std::string& dir, std::string& path) {
        if (Tcl_NumUtfChars(dir.data(), static_cast<int>(dir.size())) + name_len >
            kMaxInheritPath) {
            znt::error(interp, "Inherited class file name too long.");
            return false;
        }
        path = dir + "/" + name + ".class";
        return true;
    };
    std::string path;
    if (!class_path(path1, path)) return TCL_ERROR;
    // The first directory wins when both hold the file. The second variable must exist but may be
    // empty, which means there is no further place to look and selects the shorter message.
    if (!file_exists(path)) {
        if (path2.empty()) {
            return znt::error(interp, "Unable to locate class file " + name +
                                          " in primary classes directory");
        }
        if (!class_path(path2, path)) return TCL_ERROR;
        if (!file_exists(path)) {
            return znt::error(interp, "Unable to locate class file " + name +
                                          " in extension or primary classes directory");
        }
    }
    if (eval_file(interp, path) != TCL_OK) return TCL_ERROR;

    if (!set_global(interp, "Vek_CurrentBaseClass", base)) return TCL_ERROR;
    std::string now;
    // The depth is read again instead of reusing the value from the start, so it is lowered from
    // whatever the evaluated file left.
    global_value(interp, kDepth, now);
    if (!set_global(interp, kDepth, std::to_string(znt::leading_long(now.c_str()) - 1))) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Searches the two directories as sub_inherit does, but leaves the depth and the base class alone.
// A module is therefore evaluated as part of the class that loads it, and a class command inside
// it at depth 0 would switch the current class.
int sub_module(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::vector<std::string> v;
    if (!require(interp, {"Vek_AppPath1", "Vek_AppPath2"}, v)) return TCL_ERROR;
    std::string name = text(objv[2]);
    std::string path = v[0] + "/" + name + ".module";
    if (!file_exists(path)) {
        if (v[1].empty()) {
            return znt::error(interp, "Unable to locate module file " + name +
                                          " in primary classes directory");
        }
        path = v[1] + "/" + name + ".module";
        if (!file_exists(path)) {
            return znt::error(interp, "Unable to locate module " + name +
                                          " in extension or primary classes directory");
        }
    }
    if (eval_file(interp, path) != TCL_OK) return TCL_ERROR;
    // Drops whatever result the module's last command left.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace forum
