// Vek__define_form_object: writes an object's elements into the class's
// form-object table and gives it a procedure of its own name.
#include <string>

#include "toolkit/common.h"
#include "toolkit/formobj.h"

namespace {

// Longest names the table holds: an element name is at most 99
// characters, and the longest keys have 11.
const int kMaxObjectName = 87;
// The limits are inclusive and count characters, not bytes, because too_long compares them with
// Tcl_GetCharLength.
const int kMaxTypeWord = 99;
const int kMaxLabelId = 151;

// Holds one object's options as text, since they end up as elements of a Tcl array. The initial
// values here are what an object gets when an option is left out; fields without one start empty,
// and mapVar is filled with the object's name before the options are read.
struct Definition {
    std::string label, labelId;
    std::string labelPos = "adjacent", labelRender = "bold", labelAfter = "0";
    std::string rows = "1", columns = "60";
    std::string defaultValue, mapVar, maxLength;
    std::string multiValued = "0", selected = "0";
    std::string textWrap = "off";
    std::string onClick, onChange;
};

// Options that take a value.
struct ValueOption {
    const char* word;
    // A pointer to member lets read_options store any option with one assignment, so a new value
    // option needs a field and a row here but no new branch.
    std::string Definition::*field;
};
const ValueOption kValueOptions[] = {
    {"-label", &Definition::label},     {"-labelid", &Definition::labelId},
    {"-rows", &Definition::rows},       {"-cols", &Definition::columns},
    {"-default", &Definition::defaultValue}, {"-mapto", &Definition::mapVar},
    {"-maxlength", &Definition::maxLength},  {"-wrap", &Definition::textWrap},
    {"-onClick", &Definition::onClick}, {"-onChange", &Definition::onChange},
};

// Flags: each sets one field to a fixed text.
struct FlagOption {
    const char* word;
    std::string Definition::*field;
    const char* value;
};
// The flags come in pairs that write the same field, so the last one given wins: "-multi -single"
// leaves multiValued at "0".
const FlagOption kFlagOptions[] = {
    {"-labeladj", &Definition::labelPos, "adjacent"},
    {"-labelbreak", &Definition::labelPos, "break"},
    {"-labelbold", &Definition::labelRender, "bold"},
    {"-labelnormal", &Definition::labelRender, "normal"},
    {"-labelbefore", &Definition::labelAfter, "0"},
    {"-labelafter", &Definition::labelAfter, "1"},
    {"-single", &Definition::multiValued, "0"},
    {"-multi", &Definition::multiValued, "1"},
    {"-deselected", &Definition::selected, "0"},
    {"-selected", &Definition::selected, "1"},
};

// Returns a copy, so the text stays valid whatever later happens to the object.
std::string text_of(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return std::string(s, static_cast<size_t>(len));
}

// Reads the options from objv[first] on; false (with the message) on an
// unknown word. A value option as the last word keeps its default.
bool read_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int first,
                  const std::string& name, Definition& def) {
    // A flag moves on by one word and a value option by two. For "-rows 5 -multi" starting at word
    // 4, the value is taken from word 5 and the loop goes on at word 6.
    for (int i = first; i < objc; ++i) {
        std::string word = text_of(objv[i]);
        bool known = false;
        for (const FlagOption& f : kFlagOptions) {
            if (word == f.word) {
                def.*f.field = f.value;
                known = true;
                break;
            }
        }
        for (const ValueOption& v : kValueOptions) {
            // A word matched as a flag skips the value table; the same test ends this loop once a
            // value option has matched.
            if (known) break;
            if (word == v.word) {
                // The next word is taken whatever it looks like, so "-label -multi" stores
                // "-multi" as the label and does not set the flag.
                if (i + 1 < objc) def.*v.field = text_of(objv[++i]);
                known = true;
            }
        }
        if (!known) {
            znt::error(interp, "Unknown option " + word + " for form object " + name);
            return false;
        }
    }
    return true;
}

// True means the name is refused and the message is already the result, so the caller only has to
// return TCL_ERROR. A text of exactly limit characters passes: with 87, the 88th character is the
// first to fail.
bool too_long(Tcl_Interp* interp, Tcl_Obj* word, int limit, const std::string& what) {
    if (Tcl_GetCharLength(word) <= limit) return false;
    znt::error(interp, what + " \"" + Tcl_GetString(word) + "\" is longer than " +
                           std::to_string(limit) + " characters");
    return true;
}

// The object's procedure: name args {Vek__form_obj_handler <name> {*}$args}.
void define_object_procedure(Tcl_Interp* interp, Tcl_Obj* name) {
    // Building the start of the body as a list quotes the name where needed, so a name with spaces
    // or special characters still reaches the handler as one word.
    Tcl_Obj* head[] = {Tcl_NewStringObj("Vek__form_obj_handler", -1), name};
    Tcl_Obj* body = Tcl_NewListObj(2, head);
    // This part is appended as plain text because a list element would be quoted, and the argument
    // expansion would then no longer take place when the procedure runs.
    Tcl_AppendToObj(body, " {*}$args", -1);
    znt::call(interp, {Tcl_NewStringObj("proc", -1), name, Tcl_NewStringObj("args", -1), body},
              TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);
}

}  // namespace

// Vek__define_form_object type sub name ?option ...?
int cmd_Vek__define_form_object(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3) return znt::error(interp, "Insufficient number of arguments for form object.");
    // objc counts the command word too, so three words are the command, the type and the sub word,
    // with the object's name absent.
    if (objc == 3) return znt::error(interp, std::string("You must name the ") + Tcl_GetString(objv[2]));
    Tcl_Obj* type = objv[1];
    std::string sub = text_of(objv[2]);
    Tcl_Obj* nameObj = objv[3];
    std::string name = text_of(nameObj);

    Definition def;
    // Set before the options are read, so that -mapto can replace it.
    def.mapVar = name;
    if (!read_options(interp, objc, objv, 4, name, def)) return TCL_ERROR;

    // A name of 87 characters, the comma and the 11 of labelRender or multiValued make exactly 99,
    // the longest element name allowed.
    if (too_long(interp, nameObj, kMaxObjectName, "Form object name")) return TCL_ERROR;
    if (too_long(interp, type, kMaxTypeWord, "Type of form object " + name)) return TCL_ERROR;
    // too_long works on a Tcl object, so the label id is wrapped in one for the check. The
    // reference keeps it alive during the call and is given back before either way out.
    Tcl_Obj* labelId = Tcl_NewStringObj(def.labelId.data(), static_cast<int>(def.labelId.size()));
    Tcl_IncrRefCount(labelId);
    bool idTooLong = too_long(interp, labelId, kMaxLabelId, "Label id of form object " + name);
    Tcl_DecrRefCount(labelId);
    if (idTooLong) return TCL_ERROR;

    Tcl_Obj* cls = Tcl_GetVar2Ex(interp, "Vek_CurrentForumClass", nullptr, TCL_GLOBAL_ONLY);
    if (!cls) return znt::error(interp, "Current forum class not established");
    // For a current class named shop the table is shop_formobj_table, the same name
    // render_form_object builds when it reads the elements back.
    std::string table = text_of(cls) + "_formobj_table";

    // The conflict check answers a number; its completion code does not count.
    Tcl_ResetResult(interp);
    znt::call(interp, {Tcl_NewStringObj("Vek__CheckObjectConflict", -1), nameObj});
    if (znt::leading_long(Tcl_GetStringResult(interp)) != 0) {
        // The number from the check is dropped before the message is set.
        Tcl_ResetResult(interp);
        return znt::error(interp, "Form object \"" + name + "\" (" + sub +
                                      ") conflicts with another object or procedure");
    }

    // Must follow the conflict check: from here on the name itself belongs to a procedure.
    define_object_procedure(interp, nameObj);

    // Pairs each element key with the field that supplies it. A null pointer marks the two that
    // have no field: type comes straight from the command's word, and options starts out empty.
    const std::pair<const char*, const std::string*> elements[] = {
        {"type", nullptr},
        {"label", &def.label},
        {"labelId", &def.labelId},
        {"labelPos", &def.labelPos},
        {"labelRender", &def.labelRender},
        {"labelAfter", &def.labelAfter},
        {"rows", &def.rows},
        {"columns", &def.columns},
        {"default", &def.defaultValue},
        {"mapVar", &def.mapVar},
        {"maxLength", &def.maxLength},
        {"multiValued", &def.multiValued},
        {"selected", &def.selected},
        {"options", nullptr},
        {"textWrap", &def.textWrap},
        {"onClick", &def.onClick},
        {"onChange", &def.onChange},
    };
    for (const auto& e : elements) {
        std::string key = e.first;
        Tcl_Obj* value;
        if (key == "type") {
            value = type;
        } else if (e.second == nullptr) {
            // An empty object is also a valid empty list, so a selection box rendered from it has
            // no choices and does not fail.
            value = Tcl_NewObj();
        } else if ((key == "onClick" || key == "onChange") && e.second->empty()) {
            // An empty handler writes no element, whereas the other fields are stored even when
            // empty because the renderer asks for several of them with need.
            continue;
        } else {
            value = Tcl_NewStringObj(e.second->data(), static_cast<int>(e.second->size()));
        }
        // Object city and key rows give the element "city,rows"; FormObjElements::read joins the
        // two in the same way, so the separator has to match there.
        std::string element = name + "," + key;
        if (!Tcl_SetVar2Ex(interp, table.c_str(), element.c_str(), value,
                           TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
            // Elements written before the failing one stay in the table.
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
