// Walks over a forum database's keys: Vek__Gather collects docIds in key
// order or below an entry, Vek__PairUp builds the pairs that the sort
// comparators and Vek__Slice work on.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/docnumber.h"
#include "toolkit/entry.h"

namespace {

// Steps through a forum database with get_start and get_next, reading each key and value from
// __vek_dbK and __vek_dbV until the answer turns negative or a key leaves the wanted range. Keys
// that begin with B carry the docId in their tail and a record as value; those that begin with C
// follow document numbers and have the docId as value. Both commands fill a list they hold
// themselves and make it the result only on success, so that a failure keeps its message.
const char kWrongArgs[] = "wrong number of arguments";

bool key_begins(Tcl_Obj* key, char c) {
    // An unset key variable counts as no match, which ends the walks; an empty key fails the
    // comparison too.
    if (!key) return false;
    return Tcl_GetString(key)[0] == c;
}

// Walks the keys from start while they begin with prefix; collects each
// docId (the key's tail for record keys, the value otherwise).
int gather_prefix(Tcl_Interp* interp, znt::EntryDb& db, char prefix, bool from_key,
                  Tcl_Obj* ids) {
    long answer = -1;
    char start[2] = {prefix, 0};
    if (db.get_start(Tcl_NewStringObj(start, 1), &answer) != TCL_OK) return TCL_ERROR;
    while (answer >= 0) {
        Tcl_Obj* key = znt::frame_var(interp, "__vek_dbK");
        // The start key is the bare prefix, so the first key with that letter opens the walk and
        // the first with another letter ends it.
        if (!key_begins(key, prefix)) break;
        if (from_key) {
            int n = 0;
            const char* k = Tcl_GetStringFromObj(key, &n);
            // The prefix is one byte: key B12 has n = 3, and the two bytes from k + 1 give docId
            // 12.
            Tcl_ListObjAppendElement(nullptr, ids, Tcl_NewStringObj(k + 1, n - 1));
        } else {
            Tcl_Obj* v = znt::frame_var(interp, "__vek_dbV");
            Tcl_ListObjAppendElement(nullptr, ids, v ? v : Tcl_NewObj());
        }
        if (db.get_next(&answer) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

// The entries below one entry, in document-number order; with child_only
// just its direct children.
int gather_subtree(Tcl_Interp* interp, znt::EntryDb& db, const std::string& docId,
                   bool child_only, Tcl_Obj* ids) {
    std::string forum;
    if (!znt::current_forum(interp, forum)) return TCL_ERROR;
    bool stored = false;
    if (znt::entry_attribute(interp, forum, docId, "docNumber", true, false, &stored) != TCL_OK)
        return TCL_ERROR;
    if (!stored) return TCL_ERROR;  // the "not stored" text stands as the error
    // The number is copied out of the result because the Vek__DocNumberKey call below replaces
    // that result with the start key.
    Tcl_Obj* number = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_IncrRefCount(number);
    std::vector<long> parent;
    int code = TCL_OK;
    if (!znt::split_docnumber(number, parent)) {
        code = znt::error(interp, "Could not split left document number");
    } else if (znt::call(interp, {Tcl_NewStringObj("Vek__DocNumberKey", -1), number}) != TCL_OK) {
        code = TCL_ERROR;
    }
    Tcl_DecrRefCount(number);
    if (code != TCL_OK) return code;

    Tcl_Obj* start = Tcl_GetObjResult(interp);
    long answer = -1;
    if (db.get_start(start, &answer) != TCL_OK) return TCL_ERROR;
    // The first key found stands for the entry itself, so it is stepped over; only what follows
    // can lie below it.
    if (answer >= 0 && db.get_next(&answer) != TCL_OK) return TCL_ERROR;
    while (answer >= 0) {
        Tcl_Obj* key = znt::frame_var(interp, "__vek_dbK");
        if (!key_begins(key, 'C')) break;
        int n = 0;
        // A key below the entry has more elements than the parent's number has parts, plus one.
        // For a parent of two parts, a key of three elements or fewer is no longer below it and
        // ends the walk.
        if (Tcl_ListObjLength(nullptr, key, &n) != TCL_OK ||
            n <= static_cast<int>(parent.size()) + 1)
            break;
        bool take = true;
        // A deeper entry is passed over rather than ending the walk, since the descendants of one
        // child come before the next child.
        if (child_only) {
            std::vector<long> below;
            Tcl_Obj* tail = Tcl_NewStringObj(Tcl_GetString(key) + 1, -1);
            // The reference taken here lets both the error path and the normal path free the tail
            // with one decrement.
            Tcl_IncrRefCount(tail);
            if (!znt::split_docnumber(tail, below)) {
                Tcl_DecrRefCount(tail);
                return znt::error(interp, "Could not split right document number");
            }
            Tcl_DecrRefCount(tail);
            take = znt::docnumber_is_child(parent, below);
        }
        if (take) {
            Tcl_Obj* v = znt::frame_var(interp, "__vek_dbV");
            Tcl_ListObjAppendElement(nullptr, ids, v ? v : Tcl_NewObj());
        }
        if (db.get_next(&answer) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

// One pair {docId {value docId}}, quoted as a list.
void append_pair(Tcl_Obj* pairs, Tcl_Obj* docId, Tcl_Obj* record, int position) {
    Tcl_Obj* value = nullptr;
    Tcl_ListObjIndex(nullptr, record, position, &value);
    // The record's element is shared, and Tcl does not allow appending to a shared object, so a
    // copy is extended. With record {a b}, position 1 and docId 7, the copy becomes "b 7" and the
    // pair {7 {b 7}}. A position past the record's end leaves value null, and the sort text is
    // then a space and the docId.
    Tcl_Obj* sort = value ? Tcl_DuplicateObj(value) : Tcl_NewObj();
    Tcl_AppendToObj(sort, " ", 1);
    Tcl_AppendObjToObj(sort, docId);
    Tcl_Obj* pair[2] = {docId, sort};
    Tcl_ListObjAppendElement(nullptr, pairs, Tcl_NewListObj(2, pair));
}

int pair_record(Tcl_Interp* interp, Tcl_Obj* pairs, Tcl_Obj* docId, Tcl_Obj* record,
                int position) {
    int n = 0;
    // A missing value and one that is not a list give the same error, and nothing is appended to
    // pairs.
    if (!record || Tcl_ListObjLength(nullptr, record, &n) != TCL_OK)
        return znt::error(interp, "Could not split dbVal");
    append_pair(pairs, docId, record, position);
    return TCL_OK;
}

int pair_all(Tcl_Interp* interp, znt::EntryDb& db, int position, Tcl_Obj* pairs) {
    long answer = -1;
    if (db.get_start(Tcl_NewStringObj("B", 1), &answer) != TCL_OK) return TCL_ERROR;
    while (answer >= 0) {
        Tcl_Obj* key = znt::frame_var(interp, "__vek_dbK");
        if (!key_begins(key, 'B')) break;
        Tcl_Obj* docId = Tcl_NewStringObj(Tcl_GetString(key) + 1, -1);
        // Held across pair_record so that the docId is freed even when no pair takes it up.
        Tcl_IncrRefCount(docId);
        int code = pair_record(interp, pairs, docId, znt::frame_var(interp, "__vek_dbV"), position);
        Tcl_DecrRefCount(docId);
        if (code != TCL_OK) return code;
        if (db.get_next(&answer) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

int pair_subset(Tcl_Interp* interp, znt::EntryDb& db, int position, Tcl_Obj* subset,
                Tcl_Obj* pairs) {
    std::vector<Tcl_Obj*> ids;
    if (!znt::split_list(nullptr, subset, ids)) return znt::error(interp, "Could not split subSet");
    // Pairs follow the order of the subset, and a docId listed twice gets two pairs.
    for (Tcl_Obj* docId : ids) {
        long answer = -1;
        Tcl_Obj* key = Tcl_NewStringObj("B", 1);
        Tcl_AppendObjToObj(key, docId);
        if (db.lookup(key, "__vek_dbV", &answer) != TCL_OK) return TCL_ERROR;
        // A negative answer means there is no such record; that docId is left out without an
        // error.
        if (answer < 0) continue;
        if (pair_record(interp, pairs, docId, znt::frame_var(interp, "__vek_dbV"), position) !=
            TCL_OK)
            return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

// Vek__Gather db what ?relation? ?docId?
int cmd_Vek__Gather(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3 || objc > 5) return znt::error(interp, kWrongArgs);
    // Declared before any walk starts, so every return below clears both variables from the
    // caller's frame.
    znt::ScratchVars scratch(interp, {"__vek_dbK", "__vek_dbV"});
    znt::EntryDb db(interp, objv[1]);
    std::string what = Tcl_GetString(objv[2]);
    std::string relation = objc > 3 ? Tcl_GetString(objv[3]) : "";
    Tcl_Obj* ids = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(ids);
    int code;
    // For docId, relation and the fourth argument are ignored; any other word selects the C keys.
    if (what == "docId") {
        code = gather_prefix(interp, db, 'B', true, ids);
    } else if (relation.empty()) {
        code = gather_prefix(interp, db, 'C', false, ids);
    } else {
        std::string docId = objc > 4 ? Tcl_GetString(objv[4]) : "";
        // Only childOf limits the walk to direct children; any other relation that is not empty
        // takes the whole subtree. An empty docId stands for the current one.
        code = gather_subtree(interp, db, docId, relation == "childOf", ids);
    }
    if (code == TCL_OK) Tcl_SetObjResult(interp, ids);
    Tcl_DecrRefCount(ids);
    return code;
}

// Vek__PairUp db cAttr attrName selector subSet
int cmd_Vek__PairUp(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 6) return znt::error(interp, kWrongArgs);
    znt::ScratchVars scratch(interp, {"__vek_dbK", "__vek_dbV"});
    std::vector<std::string> attrs;
    if (!znt::split_list(nullptr, Tcl_GetString(objv[2]), attrs))
        return znt::error(interp, "Could not split cAttr argument");
    std::string attr = Tcl_GetString(objv[3]);
    // The attribute's place in cAttr is also its place in each record: with cAttr {a b c} and
    // attrName b, position is 1. The first match wins, and -1 marks a name that is not listed.
    int position = -1;
    for (size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i] == attr) {
            position = static_cast<int>(i);
            break;
        }
    }
    if (position < 0)
        return znt::error(interp, "foreach_entry -sortedBy " + attr + " impossible: no such attr");
    znt::EntryDb db(interp, objv[1]);
    Tcl_Obj* pairs = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(pairs);
    // The selector is compared as text. Exactly "0" pairs every record and ignores subSet; any
    // other text, even "00", pairs just the docIds in subSet.
    int code = std::strcmp(Tcl_GetString(objv[4]), "0") == 0
                   ? pair_all(interp, db, position, pairs)
                   : pair_subset(interp, db, position, objv[5], pairs);
    if (code == TCL_OK) Tcl_SetObjResult(interp, pairs);
    Tcl_DecrRefCount(pairs);
    return code;
}
