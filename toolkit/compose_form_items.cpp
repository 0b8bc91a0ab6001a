// The items of compose_form: spacing, literal HTML, inserted values and
// scripts, and form objects of the current class.
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/compose_form.h"
#include "toolkit/formobj.h"
#include "toolkit/html_commands.h"

namespace {

// Walks the item words of a form from left to right and writes each one through the captured emit
// or emitln. A word found in kItems is either a plain item or takes the next word as its value;
// any other non-empty word names a form object, looked up in the class's global table and
// rendered. Text that a script or renderer produces travels through the interpreter's result, from
// which emit_result passes it on.
enum class Item { brk, para, html, insexp, insvar, embed, space, spaces, nl };

struct ItemRow {
    const char* word;
    Item item;
    const char* missing;  // message end when the value word is missing; null: no value
};

const ItemRow kItems[] = {
    {"-break", Item::brk, nullptr},
    {"-para", Item::para, nullptr},
    {"-html", Item::html, "needs a value"},
    {"-insexp", Item::insexp, "needs an expression"},
    {"-insvar", Item::insvar, "needs a variable"},
    {"-embed", Item::embed, "needs a script"},
    {"-space", Item::space, nullptr},
    {"-spaces", Item::spaces, "needs a value"},
    {"-nl", Item::nl, nullptr},
};

const char kCalled[] = "\ncalled from compose_form";

// Adds an error-information line when code is an error.
int with_info(Tcl_Interp* interp, int code, const char* line) {
    // Codes such as TCL_BREAK or TCL_RETURN pass through without an added line, because they carry
    // no error trace.
    if (code == TCL_ERROR) Tcl_AddErrorInfo(interp, line);
    return code;
}

// Emits (or emitlns) the interpreter's result as it stands.
int emit_result(CapturedCommand& cmd, Tcl_Interp* interp) {
    Tcl_Obj* text = Tcl_GetObjResult(interp);
    // The called command may replace the interpreter's result, which would free this text while it
    // is still being written.
    Tcl_IncrRefCount(text);
    int code = cmd.invoke(text);
    Tcl_DecrRefCount(text);
    return code;
}

// A form-object item: {object ?variable?}.
int form_object_item(FormComposer& c, Tcl_Obj* item) {
    Tcl_Interp* interp = c.interp;
    int n = 0;
    Tcl_Obj** parts = nullptr;
    if (Tcl_ListObjGetElements(interp, item, &n, &parts) != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\n from compose_form object");
        return TCL_ERROR;
    }
    // Copied out before anything runs that could change the item's form.
    std::string obj = n > 0 ? Tcl_GetString(parts[0]) : "";
    // An empty second element counts as no variable. For the item {title subject}, obj is "title"
    // and the default comes from the variable subject; for {title {}} there is no default.
    Tcl_Obj* varName = n > 1 && Tcl_GetCharLength(parts[1]) > 0 ? parts[1] : nullptr;
    if (varName) Tcl_IncrRefCount(varName);

    Tcl_Obj* value = nullptr;
    int code = TCL_OK;
    std::string element = obj + ",type";
    // An object is known when the table has its type element, for example "title,type". This test
    // comes first, so an unknown object is reported even when its variable is missing too.
    if (!Tcl_GetVar2Ex(interp, c.table.c_str(), element.c_str(), TCL_GLOBAL_ONLY)) {
        code = znt::error(interp, c.command + ": unknown form object \"" +
                                      Tcl_GetString(item) + "\"");
    } else if (varName && !(value = Tcl_ObjGetVar2(interp, varName, nullptr, 0))) {
        code = znt::error(interp, c.command + ": default value variable for object " + obj +
                                      " does not exist");
    }
    if (varName) Tcl_DecrRefCount(varName);
    if (code != TCL_OK) return code;

    // The value belongs to the script's variable, so a reference keeps it alive if that variable
    // changes during rendering.
    if (value) Tcl_IncrRefCount(value);
    Tcl_ResetResult(interp);
    code = with_info(interp, render_form_object(interp, obj, value), "\n from compose_form");
    if (value) Tcl_DecrRefCount(value);
    if (code != TCL_OK) return code;
    return with_info(interp, emit_result(c.emit, interp), kCalled);
}

int valued_item(FormComposer& c, Item item, Tcl_Obj* value) {
    Tcl_Interp* interp = c.interp;
    switch (item) {
    case Item::html:
        return with_info(interp, c.emitln.invoke(value), kCalled);
    case Item::insexp: {
        const char* line = "\nfrom compose_form -insexp";
        // The script runs in the current frame and its result is the text to emit. Any code but
        // TCL_OK, including break and return, ends the form here.
        int code = Tcl_EvalObjEx(interp, value, 0);
        if (code != TCL_OK) return with_info(interp, code, line);
        return with_info(interp, emit_result(c.emit, interp), line);
    }
    case Item::insvar: {
        Tcl_Obj* v = Tcl_ObjGetVar2(interp, value, nullptr, 0);
        if (!v) {
            return znt::error(interp, c.command + ": -insvar " + Tcl_GetString(value) +
                                          " (variable does not exist)");
        }
        // Held because the emit procedure could run code that sets or unsets the variable.
        Tcl_IncrRefCount(v);
        int code = c.emit.invoke(v);
        Tcl_DecrRefCount(v);
        return with_info(interp, code, kCalled);
    }
    case Item::embed: {
        const char* line = "\nfrom compose_form -embed";
        int code = znt::call(interp, {Tcl_NewStringObj("Vek__ComposeFormEmbed", -1), value});
        if (code != TCL_OK) return with_info(interp, code, line);
        return with_info(interp, emit_result(c.emit, interp), line);
    }
    case Item::spaces: {
        // The native procedure, whatever command now bears its name.
        Tcl_Obj* words[2] = {Tcl_NewStringObj("spaces", -1), value};
        Tcl_IncrRefCount(words[0]);
        int code = cmd_spaces(nullptr, interp, 2, words);
        Tcl_DecrRefCount(words[0]);
        if (code != TCL_OK) return code;
        return emit_result(c.emitln, interp);
    }
    default:
        // Not reached from compose_form_items, which sends rows without a missing message to
        // plain_item.
        return TCL_OK;
    }
}

int plain_item(FormComposer& c, Item item) {
    int code = TCL_OK;
    switch (item) {
    case Item::brk: code = c.emitln.invoke("<br>"); break;
    case Item::para: code = c.emitln.invoke("<p>"); break;
    case Item::space: code = c.emit.invoke(" "); break;
    case Item::nl: code = c.emitln.invoke(""); break;
    default: break;
    }
    return with_info(c.interp, code, kCalled);
}

}  // namespace

int compose_form_items(FormComposer& c, int objc, Tcl_Obj* const objv[]) {
    for (int i = 0; i < objc; ++i) {
        int len = 0;
        const char* w = Tcl_GetStringFromObj(objv[i], &len);
        // Only a word in item position is skipped when empty; an empty value word is still passed
        // to its item.
        if (len == 0) continue;
        const ItemRow* row = nullptr;
        for (const ItemRow& r : kItems) {
            if (std::strcmp(w, r.word) == 0) row = &r;
        }
        int code;
        if (!row) {
            code = form_object_item(c, objv[i]);
        } else if (!row->missing) {
            code = plain_item(c, row->item);
        } else if (i + 1 >= objc) {
            return znt::error(c.interp, c.command + ": " + row->word + " " + row->missing);
        } else {
            // Stepping over the value keeps it from being read as an item: "-html -nl" writes the
            // text "-nl" and no extra blank line.
            code = valued_item(c, row->item, objv[++i]);
        }
        if (code != TCL_OK) return code;
    }
    return TCL_OK;
}
