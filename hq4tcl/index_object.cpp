// The index object command: one row per subcommand, chosen by its word and
// its number of words.
#include "hq4tcl/daynumber.h"
#include "hq4tcl/hq4tcl.h"

#include "qsdklib/qdx.h"
#include "toolkit/common.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace hq4;

namespace {

// One call of the object command, as the handlers see it. It borrows the record and the argument
// words, and its indexes count from the object name: 0 is the object, 1 the subcommand, 2 the
// first argument.
struct Call {
    mydbinfo* rec;
    Tcl_Interp* interp;
    int objc;
    Tcl_Obj* const* objv;
    qdx_handle* h() const { return rec->handle; }
    std::string bytes(int i) const { return znt::to_bytes(objv[i]); }
    long number(int i) const { return znt::leading_long(Tcl_GetString(objv[i])); }
    uint32_t location(int i) const { return uint32_t(number(i)); }
};

const char kUsage[] =
    "\nUsage:\n"
    " <db> adddocument <path> <doctype> <docid>\n"
    " <db> upddocument <path> <doctype> <docid>\n"
    " <db> deletedocument <id>\n"
    " <db> addword <string of words> [options] <firstloc> -- returns <nlocs>\n"
    " <db> field <name> <loc1> <loc2>\n"
    " <db> setdate <date> -- ((yr-1900)*12 +mo-1)*31 + da -1\n"
    " <db> makestable\n"
    " <db> compact\n"
    " <db> search <query> <options> --returns {<docdata><rel><hitlist>} list\n"
    " <db> update\n";

// Answers both an unknown subcommand and a known one with the wrong number of words. The words of
// the call are echoed, each followed by a space, ahead of the usage text.
int usage_error(const Call& c) {
    Tcl_Obj* result = Tcl_NewStringObj("Unknown command: ", -1);
    for (int i = 0; i < c.objc; ++i) {
        Tcl_AppendObjToObj(result, c.objv[i]);
        Tcl_AppendToObj(result, " ", 1);
    }
    Tcl_AppendToObj(result, kUsage, -1);
    Tcl_SetObjResult(c.interp, result);
    return TCL_ERROR;
}

// Guards names that go to the engine as C strings, where a zero byte would silently shorten them
// to a different name.
bool has_nul(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

int search(const Call& c) { return index_search_command(c.rec, c.interp, c.objc, c.objv); }

// The result is the count the engine reports; a failure shows the bare code number, not its name.
int deletedocument(const Call& c) {
    std::string docid = c.bytes(2);
    int count = 0;
    int code = has_nul(docid) ? QDX_DOCID_ERR : qdx_deletedocid(c.h(), docid.c_str(), &count);
    if (code != QDX_OK) return znt::error(c.interp, "Error from qdx_deletedocid: " + std::to_string(code));
    znt::set_long(c.interp, count);
    return TCL_OK;
}

int makestable_step(const Call& c) {
    return index_error_result(c.interp, qdx_makestable(c.h()), "Error in qdx_makestable: ");
}

int compact_steps(const Call& c) {
    // Starts at 1 so that qdx_compact runs at least once; after that the engine's own answer
    // decides whether another step follows.
    unsigned char more = 1;
    while (more) {
        int code = qdx_compact(c.h(), &more);
        if (code != QDX_OK) return index_error_result(c.interp, code, "Error in qdx_compact: ");
    }
    return TCL_OK;
}

// Compacts only after makestable has succeeded; otherwise the error that makestable_step left
// stands as the result.
int update(const Call& c) {
    if (makestable_step(c) != TCL_OK) return TCL_ERROR;
    return compact_steps(c);
}

// Answers a list with one element per word the iterator yields for the prefix. Each element is
// itself a two-part text, the word and its count, such as "{cat} 3" for a word that brace_word
// puts in braces.
int counts(const Call& c) {
    std::string prefix = c.bytes(2);
    qdx_count_iter* it = nullptr;
    int code = qdx_count(c.h(), prefix.c_str(), &it);
    if (code != QDX_OK) return index_error_result(c.interp, code, "Error from qdx_count: ");
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    while (qdx_count_next(it) == QDX_OK) {
        const char* word = qdx_count_word(it);
        std::string element = brace_word(znt::from_bytes(word, std::strlen(word))) + " " +
                              std::to_string(qdx_count_value(it));
        // No interpreter is needed for an error message: the list is new and unshared, so the
        // append has nothing to fail on.
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(element.data(), int(element.size())));
    }
    qdx_count_free(it);
    Tcl_SetObjResult(c.interp, list);
    return TCL_OK;
}

// Takes the packed day number, not a year, month and day: 31 splits into 1900, 2, 1 and so sets 1
// February 1900.
int setdate(const Call& c) {
    calendar_date d = daynumber_split(int32_t(c.number(2)));
    int code = qdx_setdate(c.h(), d.year, d.month, d.day);
    if (code != QDX_OK) return znt::error(c.interp, "Error from qdx_setdate: " + std::to_string(code));
    return TCL_OK;
}

// The length goes along with the data, so zero bytes need no check here, unlike in docids and
// field names.
int setdata(const Call& c) {
    std::string data = c.bytes(2);
    return index_error_result(c.interp, qdx_setdocdata(c.h(), data.data(), data.size()),
                              "Error from qdx_setdocdata: ");
}

int addword(const Call& c) {
    bool literal = false;
    // Options follow the text and the first location, so they start at word 4. One unknown option
    // refuses the call before anything is added.
    for (int i = 4; i < c.objc; ++i) {
        const char* option = Tcl_GetString(c.objv[i]);
        if (std::strcmp(option, "-literal") != 0)
            return znt::error(c.interp, std::string("addword: unrecognized option ") + option);
        literal = true;
    }
    std::string words = c.bytes(2);
    uint32_t first = c.location(3);
    // qdx_addliteral reports no count, so a literal answers this 1; qdx_addword overwrites it with
    // its own number.
    uint32_t nlocs = 1;
    int code = literal ? qdx_addliteral(c.h(), words.c_str(), first)
                       : qdx_addword(c.h(), words.data(), words.size(), first, &nlocs);
    if (code != QDX_OK) return index_error_result(c.interp, code, "Error from qdx_addword: ");
    znt::set_long(c.interp, long(nlocs));
    return TCL_OK;
}

// A name with a zero byte gets the field error without reaching the engine. Code 0 passes through
// index_error_result as TCL_OK, so no separate success path is needed.
int field(const Call& c) {
    std::string name = c.bytes(2);
    int code = has_nul(name) ? QDX_FIELD_ERR
                             : qdx_addfield(c.h(), name.c_str(), c.location(3), c.location(4));
    return index_error_result(c.interp, code, "Error from qdx_addfield: ");
}

int document(const Call& c) { return index_document_command(c.rec, c.interp, c.objc, c.objv); }

int close(const Call& c) {
    // The filter of an open document still needs the object.
    if (qdx_doc_open(c.h()))
        return znt::error(c.interp, std::string("Unable to close ") + Tcl_GetString(c.objv[0]) +
                                        ": a document is open");
    // Deleting by token still finds the command after a rename. This runs index_object_delete, but
    // the record outlives this handler because cmd_index_object has preserved it.
    Tcl_DeleteCommandFromToken(c.interp, c.rec->token);
    return TCL_OK;
}

int setlanguage(const Call& c) {
    std::string language = c.bytes(2);
    return index_error_result(c.interp, qdx_setlanguage(c.h(), language.c_str()),
                              "Error from qdx_setlanguage: ");
}

// Word counts after the subcommand word.
using Handler = int (*)(const Call&);
// Three words share the document handler, which looks at the subcommand word again to tell
// adddocument from the others. A handler may index only as far as the minimum count here allows:
// field needs 3, so words 2 to 4 exist.
const znt::Subcommand<Handler> kSubcommands[] = {
    {"search", 1, znt::kAnyWords, search},
    {"deletedocument", 1, 1, deletedocument},
    {"update", 0, 0, update},
    {"counts", 1, 1, counts},
    {"setdate", 1, 1, setdate},
    {"setdata", 1, 1, setdata},
    {"addword", 2, znt::kAnyWords, addword},
    {"field", 3, 3, field},
    {"makestable", 0, 0, makestable_step},
    {"compact", 0, 0, compact_steps},
    {"adddocument", 3, znt::kAnyWords, document},
    {"upddocument", 3, znt::kAnyWords, document},
    {"document", 3, znt::kAnyWords, document},
    {"close", 0, 0, close},
    {"setlanguage", 1, 1, setlanguage},
};

// Runs once nobody preserves the record any more. The handle is closed first, as the record holds
// the pointer to it, and std::free matches the calloc in cmd_hq4_open.
void release_record(char* block) {
    mydbinfo* rec = reinterpret_cast<mydbinfo*>(block);
    if (rec->handle) qdx_close(rec->handle);
    std::free(rec);
}

}  // namespace

int cmd_index_object(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Call c{static_cast<mydbinfo*>(cd), interp, objc, objv};
    // Handlers append their errors to the result and some set none on success, so text left from
    // an earlier command must go first.
    Tcl_ResetResult(interp);
    const auto* sub = objc >= 2 ? znt::find_subcommand(kSubcommands, Tcl_GetString(objv[1])) : nullptr;
    // The object and subcommand words are not counted: "db field name 1 9" has objc 5 and is
    // checked as 3.
    if (!sub || !sub->takes(objc - 2)) return usage_error(c);
    // A filter may delete this command while its document is being made.
    Tcl_Preserve(c.rec);
    // From here the record may already be marked for deletion, so nothing may touch it after the
    // release below.
    int code = sub->run(c);
    Tcl_Release(c.rec);
    return code;
}

// Frees at once when no call holds the record, otherwise at the last Tcl_Release, so close can
// delete the command from inside its own call.
void index_object_delete(ClientData cd) { Tcl_EventuallyFree(cd, release_record); }
