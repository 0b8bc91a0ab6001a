// The forum subcommands that fill a class's tables: attributes, buttons,
// toolbars, rights, policies, the default message, the version and the
// debug properties.
#include <tcl.h>

#include <algorithm>
#include <cstring>

#include "toolkit/common.h"
#include "toolkit/forum.h"

namespace forum {

namespace {

// Splits the list held in a global; false with the interpreter's message
// when it is not a list. exists tells whether the variable was there.
bool split_global(Tcl_Interp* interp, const std::string& name, bool& exists,
                  std::vector<std::string>& out) {
    std::string value;
    exists = global_value(interp, name.c_str(), value);
    // A missing variable counts as success and leaves out empty; only text that is not a list
    // fails.
    return !exists || znt::split_list(interp, value.c_str(), out);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool append_element(Tcl_Interp* interp, const std::string& name, const std::string& element) {
    Tcl_Obj* e = Tcl_NewStringObj(element.data(), static_cast<int>(element.size()));
    // The list flag quotes the element and adds the separator, so names with blanks stay one
    // element. A variable that does not exist yet is created.
    return Tcl_SetVar2Ex(interp, name.c_str(), nullptr, e,
                         TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT |
                             TCL_LEAVE_ERR_MSG) != nullptr;
}

// Sets table(<name>,<key>) from each {key value} pair of pairs.
int fill_properties(Tcl_Interp* interp, const std::string& table, Tcl_Obj* name_obj,
                    Tcl_Obj* pairs_obj, const char* what) {
    std::string name = text(name_obj);
    std::vector<Tcl_Obj*> pairs;
    if (!znt::split_list(interp, pairs_obj, pairs)) return TCL_ERROR;
    // Pairs are stored as they are checked, so those ahead of a malformed one stay set when the
    // command fails.
    for (Tcl_Obj* pair : pairs) {
        std::vector<Tcl_Obj*> kv;
        if (!znt::split_list(interp, pair, kv) || kv.size() != 2) {
            // Drops a message that split_list may have left, so that the syntax message stands
            // alone.
            Tcl_ResetResult(interp);
            return znt::error(interp, std::string("Invalid forum ") + what + " syntax: " + name);
        }
        // For the name color, the pair {type text} sets table(color,type) to text. Keys that are
        // not in the pairs keep their earlier values.
        std::string element = name + "," + text(kv[0]);
        if (!set_global(interp, table, text(kv[1]), element.c_str())) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

bool empty_word(Tcl_Obj* w) {
    int len = 0;
    Tcl_GetStringFromObj(w, &len);
    return len == 0;
}

}  // namespace

// forum attribute name pairs
int sub_attribute(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::string cls = current_class(interp);
    std::string name = text(objv[2]);
    std::string ids_name = cls + "_class_ids";
    bool exists = false;
    std::vector<std::string> ids;
    if (!split_global(interp, ids_name, exists, ids)) return TCL_ERROR;
    // A name the class already lists skips the builtin check and the append; only its properties
    // are set again.
    if (!contains(ids, name)) {
        std::vector<std::string> builtin;
        // The builtin class is exempt, since it is the one that fills the list tested here.
        if (cls != "builtin") {
            // With no builtin list yet, builtin stays empty and no name is refused.
            if (!split_global(interp, "builtin_class_ids", exists, builtin)) return TCL_ERROR;
            if (contains(builtin, name)) {
                return znt::error(interp, "You cannot define the attribute " + name + " for the " +
                                              cls + " class.  " +
                                              "Attributes in the builtin forum class can not be "
                                              "redefined.");
            }
        }
        // The first attribute of a class creates the list here. The name is listed before its
        // pairs are parsed, so it stays listed even when fill_properties then fails.
        if (!append_element(interp, ids_name, name)) return TCL_ERROR;
    }
    return fill_properties(interp, cls + "_class_table", objv[2], objv[3], "attribute");
}

// forum button name pairs: the id list grows only once it exists.
int sub_button_table(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::string cls = current_class(interp);
    std::string name = text(objv[2]);
    std::string ids_name = cls + "_button_ids";
    bool exists = false;
    std::vector<std::string> ids;
    if (!split_global(interp, ids_name, exists, ids)) return TCL_ERROR;
    // Without the list the name is not recorded, yet its properties are still stored below. This
    // differs from sub_attribute, where the append creates the list.
    if (exists && !contains(ids, name) && !append_element(interp, ids_name, name)) {
        return TCL_ERROR;
    }
    return fill_properties(interp, cls + "_button_table", objv[2], objv[3], "button");
}

int sub_toolbar(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    if (empty_word(objv[2])) return znt::error(interp, "forum toolbar requires a valid toolbar name");
    std::string name = text(objv[2]);
    // The toolbar's content is stored as given, without being parsed; a second definition under
    // the same name replaces the first.
    if (!set_global(interp, current_class(interp) + "_toolbars", text(objv[3]), name.c_str())) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// forum right name ?-desc text?
int sub_right(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (empty_word(objv[2])) return znt::error(interp, "forum right requires a valid right name");
    std::string base;
    // The base class is fetched before anything is written, so its absence leaves both rights
    // arrays unchanged.
    if (!global_value(interp, "Vek_CurrentBaseClass", base)) {
        return znt::error(interp, "Current base class not established");
    }
    std::string cls = current_class(interp);
    std::string name = text(objv[2]);
    // The description counts only when the command has exactly five words with -desc as the
    // fourth. In other cases the right's name describes itself and the extra words are ignored.
    bool described = objc == 5 && std::strcmp(Tcl_GetString(objv[3]), "-desc") == 0;
    std::string desc = described ? text(objv[4]) : name;
    // Both arrays share the right's name as index: one holds the description, the other the base
    // class that defined the right.
    if (!set_global(interp, cls + "_rights", desc, name.c_str()) ||
        !set_global(interp, cls + "_rights_classmap", base, name.c_str())) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// forum map_right right ?names?
int sub_map_right(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (empty_word(objv[2])) return znt::error(interp, "forum map_right requires a valid right name");
    // Without a names word the command succeeds and maps nothing.
    if (objc > 3) {
        std::vector<std::string> names;
        if (!znt::split_list(interp, Tcl_GetString(objv[3]), names)) return TCL_ERROR;
        std::string map = current_class(interp) + "_rightsmap";
        std::string right = text(objv[2]);
        // The name is the index and the right is the value: map_right edit {a b} sets both a and b
        // to edit. A name mapped again takes the later right.
        for (const std::string& n : names) {
            if (!set_global(interp, map, right, n.c_str())) return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// forum default_policy right group
int sub_default_policy(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    if (empty_word(objv[2])) return znt::error(interp, "forum default_policy requires a right name");
    // The caller must pass at least four words, since objv[3] is read without a count test.
    if (empty_word(objv[3])) return znt::error(interp, "forum default_policy requires a group name");
    std::string right = text(objv[2]);
    // Indexed by right, so each right has one default group per class and a later call replaces
    // it.
    if (!set_global(interp, current_class(interp) + "_default_acl_policy", text(objv[3]),
                    right.c_str())) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_default_message(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    if (!set_global(interp, current_class(interp) + "_default_message", text(objv[2]))) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// forum version word ...: kept for the class and traced per base class.
int sub_version(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // Building a list keeps the word boundaries: the words 1 and "a b" become 1 {a b}. With no
    // words after the subcommand the text is empty.
    Tcl_Obj* list = Tcl_NewListObj(objc - 2, objv + 2);
    // A new object has a reference count of zero; holding one reference while the text is copied
    // lets the decrement below free it.
    Tcl_IncrRefCount(list);
    std::string v = text(list);
    Tcl_DecrRefCount(list);
    // The class's version is stored before the base class is looked up, so it stays set when that
    // lookup fails.
    if (!set_global(interp, current_class(interp) + "_version_id", v)) return TCL_ERROR;
    std::string base;
    if (!global_value(interp, "Vek_CurrentBaseClass", base)) {
        return znt::error(interp, "Current base class not established");
    }
    // Classes that share a base class share this element, and the latest version given wins.
    if (!set_global(interp, "Vek_VersionTrace", v, base.c_str())) return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// forum debug set property value; any other words do nothing.
int sub_debug(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (std::strcmp(Tcl_GetString(objv[2]), "set") == 0) {
        // The count is tested only for set, as the other forms read nothing past objv[2]. Words
        // after the value are ignored.
        if (objc < 5) return znt::error(interp, "forum debug set: wrong # of arguments");
        std::string property = text(objv[3]);
        if (!set_global(interp, "Vek_DebugProperties", text(objv[4]), property.c_str())) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace forum
