// The forum subcommands that hand their words to other commands, and the
// ones that do nothing or always fail.
#include <tcl.h>

#include <cstring>

#include "toolkit/common.h"
#include "toolkit/forum.h"
#include "toolkit/htmltable.h"

namespace forum {

namespace {

Tcl_Obj* word(const char* s) { return Tcl_NewStringObj(s, -1); }

// The command name, then the words from objv[first] on.
std::vector<Tcl_Obj*> words_from(const char* command, int first, int objc, Tcl_Obj* const objv[]) {
    std::vector<Tcl_Obj*> words{word(command)};
    for (int i = first; i < objc; ++i) words.push_back(objv[i]);
    return words;
}

struct FormObjectType {
    const char* subcommand;
    const char* type;
};

const FormObjectType kFormObjectTypes[] = {
    {"textbox", "textbox"},       {"textfield", "text"},        {"passwordfield", "password"},
    {"filefield", "file"},        {"checkbox", "checkbox"},     {"hiddenfield", "hidden"},
    {"labelfield", "labelfield"}, {"selectbox", "selectbox"},   {"radiobutton", "radio"},
    {"submitbutton", "submit"},   {"resetbutton", "reset"},
};

}  // namespace

int sub_ignored(Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_on_load(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    return Tcl_EvalObjEx(interp, objv[2], TCL_EVAL_GLOBAL);
}

int sub_load(Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    return znt::error(interp, "forum load: not supported");
}

// forum mailbox spec ?ignored ...?: the elements of spec are the words.
int sub_mailbox(Tcl_Interp* interp, int, Tcl_Obj* const objv[]) {
    std::vector<Tcl_Obj*> spec;
    if (!znt::split_list(interp, objv[2], spec)) return TCL_ERROR;
    std::vector<Tcl_Obj*> words{word("Vek_define_mail_object")};
    words.insert(words.end(), spec.begin(), spec.end());
    return hand_on(interp, words, false);
}

int sub_set_colorscheme(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return hand_on(interp, words_from("Vek__set_colorscheme", 2, objc, objv), true);
}

int sub_default_group(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return hand_on(interp, words_from("Vek__define_default_group", 2, objc, objv), true);
}

// forum grid name ?option value ...?: an HTML table object.
int sub_grid(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return html_table_create(interp, objc - 2, objv + 2);
}

// forum link a b does nothing; with more words the scripts define the link.
int sub_link(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc == 4) return sub_ignored(interp, objc, objv);
    return hand_on(interp, words_from("Vek__define_link", 2, objc, objv), true);
}

// forum button name pairs fills the button table; more words go to the scripts.
int sub_button(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc == 4) return sub_button_table(interp, objc, objv);
    return hand_on(interp, words_from("Vek__define_button", 2, objc, objv), true);
}

// forum <field type> word ...: Vek__define_form_object type sub word ...
int sub_form_object(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* sub = Tcl_GetString(objv[1]);
    for (const FormObjectType& t : kFormObjectTypes) {
        if (std::strcmp(t.subcommand, sub) != 0) continue;
        std::vector<Tcl_Obj*> words{word("Vek__define_form_object"), word(t.type), objv[1]};
        for (int i = 2; i < objc; ++i) words.push_back(objv[i]);
        return hand_on(interp, words, true);
    }
    return znt::error(interp, std::string("Unrecognized forum command: ") + sub);
}

}  // namespace forum
