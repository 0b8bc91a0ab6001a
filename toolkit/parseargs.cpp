// parseargs: maps the words of a procedure's args onto its local variables
// by a list of option descriptors.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/obj_refs.h"
#include "toolkit/script_utils.h"

namespace {

// Reads a list of seven-word option descriptors and uses it to map the caller's args onto local
// variables. cmd_parseargs first checks each descriptor and assigns its default, and only then
// reads args, so values given by the caller overwrite defaults. Each word is matched to a
// descriptor, marked there as matched, and assigned in the current frame. The matched marks feed
// both the search for the next free positional and the final check for required descriptors.
enum DescriptorWord { kOption, kValueName, kVariable, kHasDefault, kDefault, kFlagValue, kRequired };

struct Descriptor {
    ObjRefs words;  // the seven words
    bool required = false;
    bool matched = false;

    // The pointer belongs to the Tcl object, which stays alive as long as words holds its
    // reference.
    const char* word(int i) const { return Tcl_GetString(words[i]); }
    bool is_positional() const { return *word(kOption) == '\0'; }
};

int fail(Tcl_Interp* interp, std::initializer_list<const char*> parts) {
    // The parts go into a fresh object before it becomes the result, so a part may itself point
    // into the old result.
    Tcl_Obj* msg = Tcl_NewObj();
    for (const char* p : parts) Tcl_AppendToObj(msg, p, -1);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

// Sets a variable of the calling procedure (the current frame).
bool set_variable(Tcl_Interp* interp, const Descriptor& d, Tcl_Obj* value) {
    return Tcl_ObjSetVar2(interp, d.words[kVariable], nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
}

}  // namespace

// The first descriptor that takes the word: an option equal to it (only a
// word that begins with "-"), or a positional parameter not yet matched.
static Descriptor* parseargs_find_descriptor(std::vector<Descriptor>& descriptors,
                                             const char* word) {
    // List order decides: an unmatched positional placed before an option takes the next word even
    // if that word begins with "-". Options are not checked for an earlier match, so a repeated
    // option is accepted again and its last value stays.
    for (Descriptor& d : descriptors) {
        if (d.is_positional()) {
            if (!d.matched) return &d;
        } else if (word[0] == '-' && std::strcmp(d.word(kOption), word) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// Assigns through the descriptor; *next is the index of the next word and
// is moved past a value that an option takes.
static int parseargs_assign_value(Tcl_Interp* interp, const Descriptor& d, const ObjRefs& args,
                                  size_t* next) {
    // The caller has already stepped past the current word, hence the -1.
    Tcl_Obj* word = args[*next - 1];
    if (d.is_positional()) {
        if (*d.word(kValueName) == '\0') return fail(interp, {"Command descriptor error."});
        return set_variable(interp, d, word) ? TCL_OK : TCL_ERROR;
    }
    // An option without a value name is a plain flag: it stores the descriptor's own flag value
    // and consumes no further word.
    if (*d.word(kValueName) == '\0') {
        return set_variable(interp, d, d.words[kFlagValue]) ? TCL_OK : TCL_ERROR;
    }
    if (*next >= args.size()) {
        return fail(interp, {"Option ", d.word(kOption), " requires a value."});
    }
    // The following word is taken as it is, even when it looks like another option.
    Tcl_Obj* value = args[(*next)++];
    return set_variable(interp, d, value) ? TCL_OK : TCL_ERROR;
}

int cmd_parseargs(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* self = Tcl_GetString(objv[0]);
    if (objc != 3) {
        return fail(interp, {"wrong # of args: should be \"", self,
                             " commandName commandDescriptorList\""});
    }
    // Setting a variable can run trace scripts, so the elements are held by reference instead of
    // being read again from the list.
    ObjRefs list;
    if (!list.split(interp, objv[2])) return TCL_ERROR;

    // Sized once and not resized afterwards, so the pointers that the search returns stay valid.
    std::vector<Descriptor> descriptors(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        Descriptor& d = descriptors[i];
        if (!d.words.split(interp, list[i])) return TCL_ERROR;
        if (d.words.size() != 7) {
            return fail(interp, {self, ": invalid option descriptor: \"", Tcl_GetString(list[i]), "\""});
        }
        if (*d.word(kVariable) == '\0') {
            return fail(interp, {self, ": missing mapping variable: \"", Tcl_GetString(list[i]), "\""});
        }
        int has_default = 0, required = 0;
        if (Tcl_GetBooleanFromObj(interp, d.words[kHasDefault], &has_default) != TCL_OK ||
            Tcl_GetBooleanFromObj(interp, d.words[kRequired], &required) != TCL_OK) {
            return TCL_ERROR;
        }
        d.required = required != 0;
        // Defaults are set as descriptors are read, so an error in a later descriptor leaves the
        // earlier defaults in place.
        if (has_default && !set_variable(interp, d, d.words[kDefault])) return TCL_ERROR;
    }

    Tcl_Obj* value = Tcl_GetVar2Ex(interp, "args", nullptr, TCL_LEAVE_ERR_MSG);
    if (value == nullptr) return TCL_ERROR;
    ObjRefs args;
    if (!args.split(interp, value)) return TCL_ERROR;

    for (size_t next = 0; next < args.size();) {
        const char* word = Tcl_GetString(args[next++]);
        Descriptor* d = parseargs_find_descriptor(descriptors, word);
        if (d == nullptr) {
            return fail(interp, {Tcl_GetString(objv[1]), ": syntax error: \"", word, "\""});
        }
        // Marked before the assignment; for a positional this makes the next plain word go to the
        // following one.
        d->matched = true;
        if (parseargs_assign_value(interp, *d, args, &next) != TCL_OK) return TCL_ERROR;
    }

    for (const Descriptor& d : descriptors) {
        if (d.required && !d.matched) {
            return fail(interp, {"Missing required option or parameter: ", d.word(kOption), " ",
                                 d.word(kValueName)});
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
