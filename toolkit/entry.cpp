// The forum entry family: entry_info, aval and aval_raw over the one-entry
// cache of each forum, pickle/unpickle and olm_propertyX.
#include "toolkit/entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/docnumber.h"
#include "toolkit/registration.h"

namespace {

// Answers questions about a forum's entries from its database, where a key's first letter tells
// the kind of record: B with a docId for an entry, D for level keys, E for a property. Attribute
// reads go through a cache of one entry per forum, held in the global variables
// <forum>_current_docId and <forum>_current_docEntry; the first must exist before an attribute is
// read. The entry_info options and the property command query the database directly, apart from
// the tree tests, which use the cache. Database calls leave keys and values in scratch variables,
// from which the code reads them back.
Tcl_Obj* text_obj(const std::string& s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// Drops a backslash only where a brace follows, so "\{a\}" becomes "{a}" while "a\n" keeps its
// backslash.
std::string unpickle(const char* s, size_t n) {
    std::string out;
    out.reserve(n);
    size_t i = 0;
    for (; i + 1 < n; ++i) {
        if (s[i] == '\\' && (s[i + 1] == '{' || s[i + 1] == '}')) ++i;
        out += s[i];
    }
    // The loop looks one character ahead and so leaves the last one over. After an escape at the
    // very end i equals n and there is nothing to add.
    if (i < n) out += s[i];
    return out;
}

// Backslashes already in the text are not doubled. The round trip still holds, because unpickle
// removes just the one backslash directly before each brace, which is the one added here.
std::string pickle(const char* s, size_t n) {
    std::string out;
    out.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '{' || s[i] == '}') out += '\\';
        out += s[i];
    }
    return out;
}

// Builds a new object, so the cached value keeps its pickled form.
Tcl_Obj* unpickled(Tcl_Obj* value) {
    int n = 0;
    const char* s = Tcl_GetStringFromObj(value, &n);
    return text_obj(unpickle(s, n));
}

// Fills the forum's cache with the record of docId (Algorithms steps 6-7).
int fill_cache(Tcl_Interp* interp, const std::string& forum, const std::string& docId) {
    // The lookup below puts the record into this variable, and frame_var reads it back further
    // down.
    znt::ScratchVars scratch(interp, {"__vek_dbV"});
    znt::EntryDb db(interp, text_obj(znt::forum_db_name(forum)));
    long answer = -1;
    if (db.lookup(text_obj("B" + docId), "__vek_dbV", &answer) != TCL_OK) return TCL_ERROR;
    // A negative answer means that the database has no such entry. Every failure up to the unset
    // below leaves the previous cache contents and their docId in agreement.
    if (answer < 0) return znt::error(interp, "aval lookup of document ID " + docId + " failed");

    std::string info = forum + "_info";
    Tcl_Obj* names_obj = Tcl_GetVar2Ex(interp, info.c_str(), "classAttributes", TCL_GLOBAL_ONLY);
    std::vector<Tcl_Obj*> names, values;
    if (!names_obj || !znt::split_list(nullptr, names_obj, names))
        return znt::error(interp, "Could not split classAttributes");
    // names holds pointers into this list, so the list must stay alive while the variables are
    // set.
    Tcl_IncrRefCount(names_obj);
    Tcl_Obj* record = znt::frame_var(interp, "__vek_dbV");
    if (record) Tcl_IncrRefCount(record);
    if (!record || !znt::split_list(nullptr, record, values)) {
        if (record) Tcl_DecrRefCount(record);
        Tcl_DecrRefCount(names_obj);
        return znt::error(interp, "Could not split dbVal");
    }
    std::string entry = forum + "_current_docEntry";
    // Without the unset, attributes that the new record lacks would still show the previous
    // entry's values.
    Tcl_UnsetVar(interp, entry.c_str(), TCL_GLOBAL_ONLY);
    // Names and values match by position. With more names than values the surplus attributes stay
    // unset, and a later read reports them as not stored.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        Tcl_SetVar2Ex(interp, entry.c_str(), Tcl_GetString(names[i]), values[i], TCL_GLOBAL_ONLY);
    }
    Tcl_DecrRefCount(record);
    Tcl_DecrRefCount(names_obj);
    std::string current = forum + "_current_docId";
    // Set after the array is filled, since entry_attribute takes a matching docId as proof that
    // the array holds that entry.
    Tcl_SetVar2Ex(interp, current.c_str(), nullptr, text_obj(docId), TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// aval *: the values of the cached entry in record order.
void all_values(Tcl_Interp* interp, const std::string& forum, const std::string& entry) {
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    std::string info = forum + "_info";
    Tcl_Obj* names_obj = Tcl_GetVar2Ex(interp, info.c_str(), "classAttributes", TCL_GLOBAL_ONLY);
    std::vector<Tcl_Obj*> names;
    if (names_obj && znt::split_list(nullptr, names_obj, names)) {
        for (Tcl_Obj* name : names) {
            Tcl_Obj* v = Tcl_GetVar2Ex(interp, entry.c_str(), Tcl_GetString(name), TCL_GLOBAL_ONLY);
            // An attribute missing from the cache is left out, not replaced by an empty element,
            // so later values move up. If classAttributes cannot be read, the result is an empty
            // list.
            if (v) Tcl_ListObjAppendElement(nullptr, result, unpickled(v));
        }
    }
    Tcl_SetObjResult(interp, result);
}

}  // namespace

namespace znt {

// Leaves the attribute as the result. A stored attribute wins over the computed names *, docId and
// docLevel, which are tried only when the array has no such element. TCL_OK alone does not mean
// that the attribute exists, so callers that need to know must pass stored.
int entry_attribute(Tcl_Interp* interp, const std::string& forum, const std::string& docIdArg,
                    const char* attr, bool raw, bool bypass, bool* stored) {
    if (stored) *stored = false;
    std::string current = forum + "_current_docId";
    // The variable serves two ends: its existence shows that the forum is open, and its value
    // tells which entry is cached.
    Tcl_Obj* cached = Tcl_GetVar2Ex(interp, current.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (!cached) return error(interp, "aval requires the database to be open");
    std::string docId = docIdArg;
    if (docId.empty()) {
        // Read without TCL_GLOBAL_ONLY, so it is the variable of the calling frame, as a loop over
        // entries would set it.
        Tcl_Obj* d = Tcl_GetVar2Ex(interp, "Vek_CurrentDocId", nullptr, TCL_LEAVE_ERR_MSG);
        if (!d) {
            Tcl_AppendResult(interp, "aval without docId must be inside a foreach_entries",
                             nullptr);
            return TCL_ERROR;
        }
        docId = Tcl_GetString(d);
    }
    // The database is read only for a different entry or on bypass, which refills the cache even
    // for the same docId.
    if (bypass || docId != Tcl_GetString(cached)) {
        if (fill_cache(interp, forum, docId) != TCL_OK) return TCL_ERROR;
    }

    std::string entry = forum + "_current_docEntry";
    Tcl_Obj* number = Tcl_GetVar2Ex(interp, entry.c_str(), "docNumber", TCL_GLOBAL_ONLY);
    // The readable form joins the elements with dots: {1 2 3} becomes 1.2.3. A raw read falls
    // through to the next step and gets the list unchanged.
    if (!raw && number && std::strcmp(attr, "docNumber") == 0) {
        std::vector<Tcl_Obj*> parts;
        if (!split_list(interp, number, parts)) return TCL_ERROR;
        Tcl_Obj* joined = Tcl_NewObj();
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) Tcl_AppendToObj(joined, ".", 1);
            Tcl_AppendObjToObj(joined, parts[i]);
        }
        Tcl_SetObjResult(interp, joined);
        if (stored) *stored = true;
        return TCL_OK;
    }
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, entry.c_str(), attr, TCL_GLOBAL_ONLY);
    if (value) {
        // Raw hands out the value as stored, with braces still escaped.
        Tcl_SetObjResult(interp, raw ? value : unpickled(value));
        if (stored) *stored = true;
        return TCL_OK;
    }
    if (!raw && std::strcmp(attr, "*") == 0) {
        all_values(interp, forum, entry);
        return TCL_OK;
    }
    if (std::strcmp(attr, "docId") == 0) {
        set_result(interp, docId);
        return TCL_OK;
    }
    if (number && std::strcmp(attr, "docLevel") == 0) {
        int n = 0;
        if (Tcl_ListObjLength(nullptr, number, &n) != TCL_OK)
            return error(interp, "Could not split earray");
        // A number with one element is at level 0, and {1 2 3} is at level 2.
        set_long(interp, n - 1);
        return TCL_OK;
    }
    // A missing attribute is reported as an ordinary result with TCL_OK, and stored remains false.
    set_result(interp, std::string("Attribute ") + attr + " is not stored in docId " + docId);
    return TCL_OK;
}

}  // namespace znt

namespace {

// aval and aval_raw: ?-name forum? ?-bypasscache? attrName ?docId?
int aval_common(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], bool raw) {
    std::string forum;
    bool bypass = false;
    int i = 1;
    while (i < objc) {
        const char* w = Tcl_GetString(objv[i]);
        if (w[0] != '-') break;
        if (std::strcmp(w, "-name") == 0) {
            // When -name is the last word, i moves past objc, left becomes negative and the usage
            // error below follows.
            if (i + 1 < objc) forum = Tcl_GetString(objv[i + 1]);
            i += 2;
        } else if (std::strcmp(w, "-bypasscache") == 0) {
            bypass = true;
            ++i;
        } else {
            return znt::error(interp, std::string("unknown aval option: ") + w);
        }
    }
    int left = objc - i;
    if (left < 1 || left > 2)
        return znt::error(interp, "wrong # args: should be aval -options attrName ?docId?");
    if (forum.empty() && !znt::current_forum(interp, forum)) {
        Tcl_AppendResult(interp, "aval: must have current forum or -name option", nullptr);
        return TCL_ERROR;
    }
    // An empty docId makes entry_attribute fall back to Vek_CurrentDocId, so passing {} is the
    // same as leaving it out.
    std::string docId = left == 2 ? Tcl_GetString(objv[i + 1]) : "";
    return znt::entry_attribute(interp, forum, docId, Tcl_GetString(objv[i]), raw, bypass);
}

int cmd_aval(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return aval_common(interp, objc, objv, false);
}

int cmd_aval_raw(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return aval_common(interp, objc, objv, true);
}

int cmd_pickle(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "text");
        return TCL_ERROR;
    }
    int n = 0;
    const char* s = Tcl_GetStringFromObj(objv[1], &n);
    Tcl_SetObjResult(interp, text_obj(pickle(s, n)));
    return TCL_OK;
}

int cmd_unpickle(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "text");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, unpickled(objv[1]));
    return TCL_OK;
}

// The document number of an entry of the current forum, for the tree tests.
bool stored_docnumber(Tcl_Interp* interp, const std::string& forum, const std::string& docId,
                      std::vector<long>& number, bool left) {
    bool stored = false;
    // Asks for the raw value, because the dotted form 1.2.3 would split as a list of one element.
    if (znt::entry_attribute(interp, forum, docId, "docNumber", true, false, &stored) != TCL_OK)
        return false;
    if (!stored) return false;  // the "not stored" text stands as the error
    if (!znt::split_docnumber(Tcl_GetObjResult(interp), number)) {
        znt::error(interp, left ? "Could not split left document number"
                                : "Could not split right document number");
        return false;
    }
    return true;
}

// The docId argument of entry_info, or Vek_CurrentDocId of the calling frame.
bool entry_docid(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int at, bool read_msg,
                 std::string& docId) {
    if (at < objc) {
        docId = Tcl_GetString(objv[at]);
        return true;
    }
    // read_msg decides whether Tcl's own message about the unreadable variable stands before
    // "missing docId" or is left out.
    Tcl_Obj* d = Tcl_GetVar2Ex(interp, "Vek_CurrentDocId", nullptr, read_msg ? TCL_LEAVE_ERR_MSG : 0);
    if (!d) {
        if (!read_msg) Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "missing docId", nullptr);
        return false;
    }
    docId = Tcl_GetString(d);
    return true;
}

int info_tree(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const std::string& forum,
              bool child_only) {
    std::string parent = Tcl_GetString(objv[2]);
    std::string docId;
    if (!entry_docid(interp, objc, objv, 3, true, docId)) return TCL_ERROR;
    std::vector<long> a, b;
    // Both reads share the one-entry cache and the interpreter's result, so the parent's number is
    // turned into integers before the second read replaces them.
    if (!stored_docnumber(interp, forum, parent, a, true)) return TCL_ERROR;
    if (!stored_docnumber(interp, forum, docId, b, false)) return TCL_ERROR;
    znt::set_bool(interp, child_only ? znt::docnumber_is_child(a, b)
                                     : znt::docnumber_is_descendant(a, b));
    return TCL_OK;
}

int info_exists(Tcl_Interp* interp, znt::EntryDb& db, const std::string& docId) {
    znt::ScratchVars scratch(interp, {"__vek_junk"});
    long answer = -1;
    if (db.lookup(text_obj("B" + docId), "__vek_junk", &answer) != TCL_OK) return TCL_ERROR;
    // Only the answer counts: zero or more means found. The record itself lands in a scratch
    // variable and is ignored.
    znt::set_bool(interp, answer >= 0);
    return TCL_OK;
}

int info_nextid(Tcl_Interp* interp, znt::EntryDb& db, const std::string& docId) {
    znt::ScratchVars scratch(interp, {"__vek_dbK", "__vek_dbV"});
    const char* problem = "Forum access problems (entry_info nextid)";
    std::string start = "B" + docId;
    long answer = -1;
    if (db.get_start(text_obj(start), &answer) != TCL_OK) return znt::error(interp, problem);
    std::string key;
    if (answer >= 0) {
        Tcl_Obj* k = znt::frame_var(interp, "__vek_dbK");
        key = k ? Tcl_GetString(k) : "";
        // When the search stops on the starting entry itself, one more step is needed. If it stops
        // on another key, that key is already the next one.
        if (key == start) {
            if (db.get_next(&answer) != TCL_OK) return znt::error(interp, problem);
            Tcl_Obj* k2 = znt::frame_var(interp, "__vek_dbK");
            // No further key leaves the text empty, which gives an empty result below.
            key = (answer >= 0 && k2) ? Tcl_GetString(k2) : "";
        }
    }
    // A key with another first letter lies beyond the entries, so after the last one the result is
    // empty. For the key "B12" the result is "12".
    znt::set_result(interp, !key.empty() && key[0] == 'B' ? key.substr(1) : "");
    return TCL_OK;
}

// Looks key up into __vek_docId: its value when the answer is positive.
int info_translate(Tcl_Interp* interp, znt::EntryDb& db, Tcl_Obj* key, const std::string& fail) {
    znt::ScratchVars scratch(interp, {"__vek_docId"});
    long answer = -1;
    if (db.lookup(key, "__vek_docId", &answer) != TCL_OK) return TCL_ERROR;
    Tcl_Obj* v = znt::frame_var(interp, "__vek_docId");
    // Stricter than the tests for answer >= 0 elsewhere: an answer of 0 is a failure here.
    if (answer <= 0 || !v) return znt::error(interp, fail);
    Tcl_SetObjResult(interp, v);
    return TCL_OK;
}

int info_numberToId(Tcl_Interp* interp, znt::EntryDb& db, Tcl_Obj* number) {
    // The database key is built by the script command Vek__DocNumberKey, which leaves it as the
    // result.
    if (znt::call(interp, {Tcl_NewStringObj("Vek__DocNumberKey", -1), number}) != TCL_OK)
        return TCL_ERROR;
    Tcl_Obj* key = Tcl_GetObjResult(interp);
    // The lookup may replace the interpreter's result, so the key needs its own reference.
    Tcl_IncrRefCount(key);
    int code = info_translate(interp, db, key,
                              std::string("Unable to translate docNumber ") + Tcl_GetString(number));
    Tcl_DecrRefCount(key);
    return code;
}

// The docIds under the level keys of level 0, in key order.
int info_levelzeroids(Tcl_Interp* interp, znt::EntryDb& db) {
    znt::ScratchVars scratch(interp, {"__vek_dbK", "__vek_dbV"});
    long answer = -1;
    // The walk starts at "D", which is a prefix of the level keys it looks for.
    if (db.get_start(text_obj("D"), &answer) != TCL_OK) return TCL_ERROR;
    Tcl_Obj* ids = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(ids);
    int code = TCL_OK;
    for (bool first = true; answer >= 0; first = false) {
        Tcl_Obj* key = znt::frame_var(interp, "__vek_dbK");
        Tcl_Obj* value = znt::frame_var(interp, "__vek_dbV");
        std::vector<std::string> parts;
        if (!key || !znt::split_list(nullptr, Tcl_GetString(key), parts)) {
            code = znt::error(interp, first ? "Could not split dbkey" : "Could not split dbKey");
            break;
        }
        // Keys are lists that begin with D and the level. The first key of another level or kind
        // ends the walk normally, with the ids gathered so far.
        if (parts.size() < 2 || parts[0] != "D" || parts[1] != "0") break;
        // The value stored under a level key is the docId.
        Tcl_ListObjAppendElement(nullptr, ids, value ? value : Tcl_NewObj());
        if (db.get_next(&answer) != TCL_OK) {
            code = TCL_ERROR;
            break;
        }
    }
    if (code == TCL_OK) Tcl_SetObjResult(interp, ids);
    Tcl_DecrRefCount(ids);
    return code;
}

// One call of entry_info, over the current forum's database.
struct InfoCall {
    Tcl_Interp* interp;
    int objc;
    Tcl_Obj* const* objv;
    // The two references point at locals of cmd_entry_info, so an InfoCall must not outlive that
    // call.
    const std::string& forum;
    znt::EntryDb& db;
};

int info_isChild(InfoCall& c) { return info_tree(c.interp, c.objc, c.objv, c.forum, true); }
int info_isDescendant(InfoCall& c) { return info_tree(c.interp, c.objc, c.objv, c.forum, false); }

int info_exists_cmd(InfoCall& c) {
    std::string docId;
    // Word 2 is the first one after the option name; when it is absent, the current entry is used.
    if (!entry_docid(c.interp, c.objc, c.objv, 2, true, docId)) return TCL_ERROR;
    return info_exists(c.interp, c.db, docId);
}

int info_nextid_cmd(InfoCall& c) {
    std::string docId;
    if (!entry_docid(c.interp, c.objc, c.objv, 2, false, docId)) return TCL_ERROR;
    return info_nextid(c.interp, c.db, docId);
}

// objv[2] is present because the table demands exactly one argument for this option.
int info_numberToId_cmd(InfoCall& c) { return info_numberToId(c.interp, c.db, c.objv[2]); }

int info_topid(InfoCall& c) {
    return info_translate(c.interp, c.db, text_obj("AtopDocId"), "Unable to translate retrieve top document id");
}

int info_levelzeroids_cmd(InfoCall& c) { return info_levelzeroids(c.interp, c.db); }

using InfoHandler = int (*)(InfoCall&);
// The two numbers are the least and greatest count of words after the option. Handlers index objv
// on the strength of them, so a change here must be matched there.
const znt::Subcommand<InfoHandler> kInfoOptions[] = {
    {"isChild", 1, 2, info_isChild, "wrong # of args: entry_info isChild docIdParent ?docId?"},
    {"isDescendant", 1, 2, info_isDescendant, "wrong # of args: entry_info isDescendant docIdParent ?docId?"},
    {"exists", 0, 1, info_exists_cmd, "wrong # of args: entry_info exists ?docId?"},
    {"nextid", 0, 1, info_nextid_cmd, "wrong # of args: entry_info nextid ?docId?"},
    {"numberToId", 1, 1, info_numberToId_cmd, "wrong # of args: entry_info numberToId"},
    {"topid", 0, 0, info_topid, "wrong # of args: entry_info topid"},
    {"levelzeroids", 0, 0, info_levelzeroids_cmd, "wrong # of args: entry_info levelzeroids"},
};

int cmd_entry_info(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) return znt::error(interp, "wrong # of args: entry_info");
    const char* option = Tcl_GetString(objv[1]);
    const auto* opt = znt::find_subcommand(kInfoOptions, option);
    if (!opt) return znt::error(interp, std::string("entry_info: unknown option ") + option);
    // Checked before the forum is looked up, so a wrong call gets its usage text even without a
    // current forum.
    if (!opt->takes(objc - 2)) return znt::error(interp, opt->usage);
    std::string forum;
    if (!znt::current_forum(interp, forum)) return TCL_ERROR;
    znt::EntryDb db(interp, text_obj(znt::forum_db_name(forum)));
    InfoCall c{interp, objc, objv, forum, db};
    return opt->run(c);
}

// olm_propertyX ?-name forum? get ?propName? | put propName ?propVal?
int property_list(Tcl_Interp* interp, znt::EntryDb& db) {
    znt::ScratchVars scratch(interp, {"__vek_dbK", "__vek_dbV"});
    long answer = -1;
    if (db.get_start(text_obj("E"), &answer) != TCL_OK) return TCL_ERROR;
    Tcl_Obj* names = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(names);
    int code = TCL_OK;
    while (answer >= 0) {
        Tcl_Obj* key = znt::frame_var(interp, "__vek_dbK");
        int n = 0;
        const char* k = key ? Tcl_GetStringFromObj(key, &n) : "";
        // Properties end at the first key with another letter, or at an empty key.
        if (n == 0 || k[0] != 'E') break;
        // The leading E belongs to the key, not the name: "Ecolor" is listed as "color".
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(k + 1, n - 1));
        if (db.get_next(&answer) != TCL_OK) {
            code = TCL_ERROR;
            break;
        }
    }
    if (code == TCL_OK) Tcl_SetObjResult(interp, names);
    Tcl_DecrRefCount(names);
    return code;
}

int cmd_olm_propertyX(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    std::string forum;
    int i = 1;
    while (i < objc) {
        const char* w = Tcl_GetString(objv[i]);
        if (w[0] != '-') break;
        if (std::strcmp(w, "-name") != 0)
            return znt::error(interp, std::string("Unknown olm property option: ") + w);
        if (i + 1 < objc) forum = Tcl_GetString(objv[i + 1]);
        i += 2;
    }
    // Also catches a trailing -name without a value, since i has then passed objc.
    if (i >= objc) return znt::error(interp, "wrong # args: should be olm property -options ...");
    if (forum.empty()) {
        const char* f = Tcl_GetVar(interp, "Vek_CurrentForum", TCL_GLOBAL_ONLY);
        if (!f) return znt::error(interp, "olm property: must have current forum or -name option");
        forum = f;
    }
    std::string sub = Tcl_GetString(objv[i]);
    // Counts the words after get or put.
    int args = objc - i - 1;
    znt::EntryDb db(interp, text_obj(znt::forum_db_name(forum)));
    if (sub == "get") {
        if (args > 1) return znt::error(interp, "wrong # args: should be olm property get ?propName?");
        if (args == 0) return property_list(interp, db);
        znt::ScratchVars scratch(interp, {"__vek_dbV"});
        long answer = -1;
        Tcl_Obj* key = text_obj(std::string("E") + Tcl_GetString(objv[i + 1]));
        if (db.lookup(key, "__vek_dbV", &answer) != TCL_OK) return TCL_ERROR;
        // A property that does not exist reads as empty text, not as an error.
        Tcl_Obj* v = answer >= 0 ? znt::frame_var(interp, "__vek_dbV") : nullptr;
        Tcl_SetObjResult(interp, v ? v : Tcl_NewObj());
        return TCL_OK;
    }
    if (sub == "put") {
        if (args < 1 || args > 2)
            return znt::error(interp, "wrong # args: should be olm property put propName ?propVal?");
        Tcl_Obj* key = text_obj(std::string("E") + Tcl_GetString(objv[i + 1]));
        // Keeps the key alive across the database call, whichever branch is taken.
        Tcl_IncrRefCount(key);
        // Without a value the property is removed. An explicit empty value is still a second
        // argument, so it is stored.
        int code = args == 1 ? db.remove(key) : db.put(key, objv[i + 2]);
        // sync runs only once the put has succeeded, and its own failure becomes the command's
        // code.
        if (code == TCL_OK && args == 2) code = db.sync();
        Tcl_DecrRefCount(key);
        if (code == TCL_OK) Tcl_ResetResult(interp);
        return code;
    }
    return znt::error(interp, "bad option: should be olm property get,put");
}

}  // namespace

int register_entry_commands(Tcl_Interp* interp) {
    // The sort and slice procedures live with the document-number code but are registered here, as
    // their header says.
    static const znt::CommandEntry commands[] = {
        {"Vek__GenericSortX", cmd_Vek__GenericSortX},
        {"Vek__Slice", cmd_Vek__Slice},
        {"Vek__Gather", cmd_Vek__Gather},
        {"Vek__PairUp", cmd_Vek__PairUp},
        {"entry_info", cmd_entry_info},
        {"aval", cmd_aval},
        {"aval_raw", cmd_aval_raw},
        {"unpickle", cmd_unpickle},
        {"pickle", cmd_pickle},
        {"olm_propertyX", cmd_olm_propertyX},
    };
    return znt::register_commands(interp, commands);
}
