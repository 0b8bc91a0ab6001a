// The forum command: dispatch of its subcommands, the class guard and
// the family's registration.
#include "toolkit/forum.h"

#include <cstring>

#include "toolkit/common.h"
#include "toolkit/formobj.h"
#include "toolkit/registration.h"

namespace forum {

namespace {

constexpr int kAny = znt::kAnyWords;

// Each row gives the word, the least and greatest number of words after it, and the handler.
// Several words may share a handler, which can tell them apart by objv[1]; view, form, look and
// task do so. "class" and "description" are not listed because cmd_forum handles them before the
// lookup.
const znt::Subcommand<Handler> kSubcommands[] = {
    {"inherit", 1, 1, sub_inherit},
    {"module", 1, 1, sub_module},
    {"view", 2, 2, sub_view},
    {"form", 2, 2, sub_view},
    {"look", 2, 2, sub_view},
    {"task", 2, 2, sub_view},
    {"message", 2, 2, sub_message},
    {"proc", 3, 3, sub_proc},
    {"on_tx_init", 1, 2, sub_on_tx},
    {"on_tx_done", 1, 2, sub_on_tx},
    {"banner", 1, 1, sub_banner},
    {"trailer", 1, 1, sub_banner},
    {"crash_handler", 1, 1, sub_crash_handler},
    {"on_load", 1, 1, sub_on_load},
    {"load", 0, kAny, sub_load},
    {"nl_catalog", 1, kAny, sub_ignored},
    {"mailbox", 1, kAny, sub_mailbox},
    {"set_colorscheme", 1, kAny, sub_set_colorscheme},
    {"default_group", 1, kAny, sub_default_group},
    {"grid", 1, kAny, sub_grid},
    {"link", 2, kAny, sub_link},
    {"button", 2, kAny, sub_button},
    {"attribute", 2, 2, sub_attribute},
    {"toolbar", 2, 2, sub_toolbar},
    {"right", 1, kAny, sub_right},
    {"map_right", 1, kAny, sub_map_right},
    {"default_policy", 2, kAny, sub_default_policy},
    {"default_message", 1, 1, sub_default_message},
    {"version", 1, kAny, sub_version},
    {"debug", 0, kAny, sub_debug},
    {"textbox", 1, kAny, sub_form_object},
    {"textfield", 1, kAny, sub_form_object},
    {"passwordfield", 1, kAny, sub_form_object},
    {"filefield", 1, kAny, sub_form_object},
    {"checkbox", 1, kAny, sub_form_object},
    {"hiddenfield", 1, kAny, sub_form_object},
    {"labelfield", 1, kAny, sub_form_object},
    {"selectbox", 1, kAny, sub_form_object},
    {"radiobutton", 1, kAny, sub_form_object},
    {"submitbutton", 1, kAny, sub_form_object},
    {"resetbutton", 1, kAny, sub_form_object},
};

int cmd_forum(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3) return znt::error(interp, "forum command requires at least 2 arguments");
    const char* word = Tcl_GetString(objv[1]);
    // Must come before the class guard, because this subcommand is what establishes the current
    // class.
    if (std::strcmp(word, "class") == 0) return sub_class(interp, objc, objv);
    if (std::strcmp(word, "description") == 0) return sub_ignored(interp, objc, objv);

    // An empty class counts as none. After "forum class builtin" has emptied the variable, the
    // table's subcommands are therefore refused until another class is named. The guard also runs
    // before the lookup, so without a class even an unknown word gets this message.
    if (current_class(interp).empty()) {
        return znt::error(interp, std::string("Forum class must be named before ") + word +
                                      " command used.");
    }
    const auto* sub = znt::find_subcommand(kSubcommands, word);
    if (sub == nullptr) return znt::error(interp, std::string("Unrecognized forum command: ") + word);
    // The command and subcommand words are not counted: "forum proc a b c" has objc 5, which
    // leaves the 3 that proc asks for.
    if (!sub->takes(objc - 2)) return wrong_args(interp, objv[1]);
    return sub->run(interp, objc, objv);
}

}  // namespace

// Hands back the code from znt::error, so a handler can return this call directly.
int wrong_args(Tcl_Interp* interp, Tcl_Obj* sub) {
    return znt::error(interp, std::string("forum ") + Tcl_GetString(sub) + ": wrong # of arguments");
}

std::string text(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return std::string(s, static_cast<size_t>(len));
}

// Leaves out untouched when the variable does not exist; current_class relies on this to return an
// empty string.
bool global_value(Tcl_Interp* interp, const char* name, std::string& out) {
    Tcl_Obj* v = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY);
    if (v == nullptr) return false;
    out = text(v);
    return true;
}

bool set_global(Tcl_Interp* interp, const std::string& name, const std::string& value,
                const char* element) {
    // A null element sets a scalar, and otherwise name is the array and element its key.
    Tcl_Obj* v = Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
    return Tcl_SetVar2Ex(interp, name.c_str(), element, v, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) !=
           nullptr;
}

// A missing variable and an empty one look the same to the caller, which is what the guard in
// cmd_forum needs.
std::string current_class(Tcl_Interp* interp) {
    std::string c;
    global_value(interp, "Vek_CurrentForumClass", c);
    return c;
}

int hand_on(Tcl_Interp* interp, std::vector<Tcl_Obj*> words, bool clear_result) {
    int code = znt::call(interp, words);
    // The result is cleared only after success, so the message of a failed command still reaches
    // the caller.
    if (code == TCL_OK && clear_result) Tcl_ResetResult(interp);
    return code;
}

}  // namespace forum

int register_forum_commands(Tcl_Interp* interp) {
    // The form-object command is declared outside the forum namespace, hence the entry without the
    // prefix.
    static const znt::CommandEntry commands[] = {
        {"forum", forum::cmd_forum},
        {"Vek__define_default_group", forum::cmd_Vek__define_default_group},
        {"Vek__define_form_object", cmd_Vek__define_form_object},
    };
    return znt::register_commands(interp, commands);
}
