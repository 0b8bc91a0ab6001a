// Vek__define_default_group: a class's default access group record.
#include <tcl.h>

#include <cstring>

#include "toolkit/common.h"
#include "toolkit/forum.h"

namespace forum {

namespace {

// Turns the options of a group definition into an anonymous flag and five text values, joins them
// into one record string and stores it in the global array named after the current class, under
// the group name. The words are parsed first, then the class is looked up, then a script command
// supplies the character that opens the record. The array is written last, so an unknown option or
// a missing class leaves it untouched.
struct GroupOption {
    const char* word;
    int slot;  // index into the record's values; -1 for -anonymous
};

enum { kAllowUsers, kAllowHosts, kDenyUsers, kDenyHosts, kDesc, kValues };

const GroupOption kGroupOptions[] = {
    {"-anonymous", -1},         {"-allowbasicusers", kAllowUsers}, {"-denybasicusers", kDenyUsers},
    {"-allowhost", kAllowHosts}, {"-denyhosts", kDenyHosts},        {"-desc", kDesc},
};

const GroupOption* find_option(const char* word) {
    for (const GroupOption& o : kGroupOptions) {
        if (std::strcmp(o.word, word) == 0) return &o;
    }
    return nullptr;
}

}  // namespace

// Vek__define_default_group group ?option ...?
int cmd_Vek__define_default_group(ClientData, Tcl_Interp* interp, int objc,
                                  Tcl_Obj* const objv[]) {
    if (objc < 2) return znt::error(interp, "forum default_group requires a group name");
    std::string group = text(objv[1]);
    bool anonymous = false;
    // The order must follow the slot enum: all users allowed, no hosts or denials, and the group
    // name as description until -desc replaces it.
    std::string values[kValues] = {"*", "", "", "", group};
    for (int i = 2; i < objc; ++i) {
        const GroupOption* o = find_option(Tcl_GetString(objv[i]));
        if (o == nullptr) {
            return znt::error(interp, "Unknown option " + text(objv[i]) + " for default_group " +
                                          group);
        }
        if (o->slot < 0) {
            anonymous = true;
        } else if (i + 1 < objc) {
            values[o->slot] = text(objv[++i]);
        }
    }
    std::string cls;
    if (!global_value(interp, "Vek_CurrentForumClass", cls)) {
        return znt::error(interp, "Current forum class not established");
    }

    // Of the two leading blanks the first gives way to the channel, the second parts it from the
    // flag. Group g without options starts as "  0 {*} {} {} {} {g}".
    std::string record = std::string("  ") + (anonymous ? "1" : "0");
    for (const std::string& v : values) record += " {" + v + "}";

    // The scripts' channel of the record replaces its first blank.
    std::string padded = " " + record + " ";
    Tcl_Obj* arg = Tcl_NewStringObj(padded.data(), static_cast<int>(padded.size()));
    znt::call(interp, {Tcl_NewStringObj("Vek__deriveChannel", -1), arg});
    const char* channel = Tcl_GetString(Tcl_GetObjResult(interp));
    if (*channel == '\0') {
        record.clear();
    } else {
        // Tcl_UtfNext measures the first character, so a multibyte one is copied whole.
        record.replace(0, 1, channel, static_cast<size_t>(Tcl_UtfNext(channel) - channel));
    }

    if (!set_global(interp, cls + "_default_acl_group", record, group.c_str())) return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace forum
