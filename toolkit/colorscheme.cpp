// Colour schemes: Vek__set_colorscheme sets the page colours of
// Vek_ForumColors from a scheme or from colour names; get_colorscheme and
// get_color look schemes and colours up.
#include <string>

#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// A colour value: a "#" literal, or Vek_ColorTable(value). False, with the
// "not defined" text as the result, when the name is unknown.
bool lookup_color(Tcl_Interp* interp, const std::string& value, std::string& color) {
    // A literal is taken as it is, without checking what follows the "#". An empty value goes on
    // to the table lookup like a name.
    if (!value.empty() && value[0] == '#') {
        color = value;
        return true;
    }
    const char* v = Tcl_GetVar2(interp, "Vek_ColorTable", value.c_str(), TCL_GLOBAL_ONLY);
    if (!v) {
        znt::set_result(interp, "forum set_colorscheme color " + value + " is not defined");
        return false;
    }
    color = v;
    return true;
}

// The object returned still belongs to the Vek_SchemeTable variable; no reference is taken for the
// caller.
Tcl_Obj* lookup_color_scheme(Tcl_Interp* interp, const char* name) {
    Tcl_Obj* v = Tcl_GetVar2Ex(interp, "Vek_SchemeTable", name, TCL_GLOBAL_ONLY);
    if (!v) {
        znt::set_result(interp, std::string("forum set_colorscheme scheme ") + name +
                                    " is not defined");
    }
    return v;
}

// One slot of Vek_ForumColors: the value between braces, or quoted as a
// list element when braces would not hold it.
void append_slot(std::string& out, const std::string& value) {
    // Tries the braces out by splitting the result as a list. For "a}b" the split fails, and "a}
    // {b" gives two elements, so both go to merge_list; an empty value passes as {}.
    std::string braced = "{" + value + "}";
    int argc = 0;
    const char** argv = nullptr;
    // The null interpreter keeps a failed trial from leaving an error message. argc is tested
    // before argv[0] is read.
    bool holds = Tcl_SplitList(nullptr, braced.c_str(), &argc, &argv) == TCL_OK && argc == 1 &&
                 value == argv[0];
    if (argv) Tcl_Free(reinterpret_cast<char*>(argv));
    if (!out.empty()) out += ' ';
    out += holds ? braced : znt::merge_list({value});
}

// Options are read in pairs from left to right, and the list is stored only after the loop. With
// -bgcolor #ffffff alone it is {} {#ffffff} {} {} {} {}.
int cmd_Vek__set_colorscheme(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) return znt::error(interp, "forum colors incorrect arguments");
    // The order here is the order of the elements in Vek_ForumColors.
    static const char* const kSlots[] = {"-image", "-bgcolor", "-text",
                                         "-links", "-alinks",  "-vlinks"};
    std::string slots[6];
    for (int i = 1; i + 1 < objc; i += 2) {
        std::string option = Tcl_GetString(objv[i]);
        std::string value = Tcl_GetString(objv[i + 1]);
        if (option == "-scheme") {
            Tcl_Obj* scheme = Tcl_GetVar2Ex(interp, "Vek_SchemeTable", value.c_str(),
                                            TCL_GLOBAL_ONLY);
            if (!scheme)
                return znt::error(interp, "set_colorscheme: Unknown color scheme " + value);
            // A scheme replaces the whole value and ends the command at once, so colours gathered
            // before it and options after it have no effect.
            Tcl_SetVar2Ex(interp, "Vek_ForumColors", nullptr, scheme, TCL_GLOBAL_ONLY);
            // Clears any "not defined" text that an earlier colour option left as the result.
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        int slot = -1;
        for (int s = 0; s < 6; ++s) {
            if (option == kSlots[s]) slot = s;
        }
        if (slot < 0) return znt::error(interp, "Unknown option " + option + " for set_colorscheme");
        // The image is stored as given; only the other five slots go through lookup_color.
        if (slot == 0) {
            slots[0] = value;
        } else {
            std::string color;
            // An unknown colour does not stop the command: the slot keeps what it had, and the
            // message stays as the result although TCL_OK is returned.
            if (lookup_color(interp, value, color)) slots[slot] = color;
        }
    }
    std::string colors;
    for (const auto& s : slots) append_slot(colors, s);
    znt::set_global(interp, "Vek_ForumColors", colors);
    return TCL_OK;
}

int cmd_get_colorscheme(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "name");
        return TCL_ERROR;
    }
    Tcl_Obj* v = lookup_color_scheme(interp, Tcl_GetString(objv[1]));
    // For an unknown scheme the result is already the message from lookup_color_scheme, and the
    // status is still TCL_OK.
    if (v) Tcl_SetObjResult(interp, v);
    return TCL_OK;
}

int cmd_get_color(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "get_color incorrect arguments");
    std::string color;
    // A "#" literal comes back unchanged; an unknown name leaves its message as the result, again
    // with TCL_OK.
    if (lookup_color(interp, Tcl_GetString(objv[1]), color)) znt::set_result(interp, color);
    return TCL_OK;
}

}  // namespace

int register_colorscheme_commands(Tcl_Interp* interp) {
    static const znt::CommandEntry commands[] = {
        {"Vek__set_colorscheme", cmd_Vek__set_colorscheme},
        {"get_colorscheme", cmd_get_colorscheme},
        {"get_color", cmd_get_color},
    };
    return znt::register_commands(interp, commands);
}
