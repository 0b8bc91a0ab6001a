// flindex: element fetch over a two-entry cache of split list variables.
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/obj_refs.h"
#include "toolkit/registration.h"

namespace {

// Keeps the split elements of up to two list variables per interpreter, so that repeated fetches
// need not split again. fetch looks for an entry by name and frame level and uses it only while
// the variable still holds the same value object; otherwise it splits anew and replaces a slot. A
// trace on the variable drops the entry on a write or unset. The shared cache is counted by
// reference, because traces can outlast the command, and each trace set must be matched by exactly
// one unref.
struct CacheEntry {
    std::string key;  // variable name, then the frame level in decimal
    // The entry owns a reference to this object. That keeps its address from being reused, so
    // comparing pointers in fetch is enough to tell an unchanged value.
    Tcl_Obj* value;   // the variable's value when it was split
    ObjRefs elements;
};

// The client data of flindex, one per interpreter. It lives while the
// command or any trace it set still names it.
struct FlindexCache {
    int order[2] = {0, 1};  // most recently used slot first
    CacheEntry* slots[2] = {nullptr, nullptr};
    int refs = 1;           // the command, each trace set, each running call
    bool dead = false;      // the command has been deleted
    Tcl_Obj* level_word = nullptr;
};

void release_entry(FlindexCache* cache, int slot) {
    CacheEntry* e = cache->slots[slot];
    if (e == nullptr) return;
    Tcl_DecrRefCount(e->value);
    delete e;
    cache->slots[slot] = nullptr;
}

void unref(FlindexCache* cache) {
    // The last holder frees everything, so a caller must not touch the cache after its own unref.
    if (--cache->refs > 0) return;
    release_entry(cache, 0);
    release_entry(cache, 1);
    if (cache->level_word) Tcl_DecrRefCount(cache->level_word);
    delete cache;
}

// The level of the variable frame in force, 0 at global level.
bool frame_level(Tcl_Interp* interp, FlindexCache* cache, long* level) {
    // Evaluating the level command overwrites the result, so the interpreter's state is put aside
    // and restored whether or not the call works.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    int code = Tcl_EvalObjv(interp, 1, &cache->level_word, 0);
    bool ok = code == TCL_OK && Tcl_GetLongFromObj(nullptr, Tcl_GetObjResult(interp), level) == TCL_OK;
    Tcl_RestoreInterpState(interp, saved);
    return ok;
}

// Setting and removing share these flags, since Tcl removes a trace only when flags, procedure and
// client data all match.
constexpr int kTraceFlags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

}  // namespace

static std::string flindex_cache_key(const std::string& name, long level) {
    // Variable x at level 2 gives x2. Different pairs can give the same text, so fetch also
    // compares the value.
    return name + std::to_string(level);
}

static void flindex_touch(FlindexCache* cache, int slot) {
    // There are just two slots, so the other one is 1 - slot and becomes the next to be replaced.
    cache->order[0] = slot;
    cache->order[1] = 1 - slot;
}

static int flindex_lru_slot(FlindexCache* cache) { return cache->order[1]; }

// Removes this trace from the variable changed under name1(name2), when it
// is there.
static void untrace_self(Tcl_Interp* interp, FlindexCache* cache, const char* name1,
                         const char* name2, int flags);

static char* flindex_var_trace(ClientData data, Tcl_Interp* interp, const char* name1,
                               const char* name2, int flags) {
    FlindexCache* cache = static_cast<FlindexCache*>(data);
    bool destroyed = (flags & TCL_TRACE_DESTROYED) != 0;
    // frame_level runs a command, so it is tried only while the interpreter and the flindex
    // command still exist.
    bool live = !cache->dead && !(flags & TCL_INTERP_DESTROYED) && !Tcl_InterpDeleted(interp);
    long level = 0;
    if (live && frame_level(interp, cache, &level)) {
        std::string name = name1;
        // For an array element Tcl passes the two parts apart; they are joined as a(b), the form a
        // script gives to flindex.
        if (name2) name = name + "(" + name2 + ")";
        std::string key = flindex_cache_key(name, level);
        for (int slot = 0; slot < 2; ++slot) {
            CacheEntry* e = cache->slots[slot];
            if (e == nullptr || e->key != key) continue;
            release_entry(cache, slot);
            // After a write the variable keeps its trace, so it is taken off here; the next fetch
            // sets it again along with a new entry.
            if (!destroyed) untrace_self(interp, cache, name1, name2, flags);
            break;
        }
    } else if (cache->dead && !destroyed && !Tcl_InterpDeleted(interp)) {
        untrace_self(interp, cache, name1, name2, flags);
    }
    // A variable that goes takes its traces with it.
    if (destroyed) unref(cache);
    // A trace that returns a string makes the write fail with it; null lets the write go ahead.
    return nullptr;
}

static void untrace_self(Tcl_Interp* interp, FlindexCache* cache, const char* name1,
                         const char* name2, int flags) {
    int scope = flags & (TCL_GLOBAL_ONLY | TCL_NAMESPACE_ONLY);
    bool present = false;
    ClientData c = nullptr;
    // Tcl_UntraceVar2 does not tell whether it removed anything, so the trace is looked for first.
    // Without this check a reference could be dropped for a trace that was not there.
    while ((c = Tcl_VarTraceInfo2(interp, name1, name2, scope, flindex_var_trace, c))) {
        if (c == cache) present = true;
    }
    if (!present) return;
    Tcl_UntraceVar2(interp, name1, name2, scope | kTraceFlags, flindex_var_trace, cache);
    unref(cache);
}

static void flindex_cache_free(ClientData data) {
    FlindexCache* cache = static_cast<FlindexCache*>(data);
    // Marked dead first, so that traces still set and a fetch still running store nothing more.
    // The entries go at once, but the structure stays until the last of those holders lets go.
    cache->dead = true;
    release_entry(cache, 0);
    release_entry(cache, 1);
    unref(cache);
}

namespace {

void set_element(Tcl_Interp* interp, const ObjRefs& elements, long index) {
    // An index below zero or past the end gives an empty result, not an error.
    if (index >= 0 && static_cast<size_t>(index) < elements.size()) {
        Tcl_SetObjResult(interp, elements[index]);
    } else {
        Tcl_ResetResult(interp);
    }
}

int fail(Tcl_Interp* interp, const char* what, Tcl_Obj* name) {
    Tcl_Obj* msg = Tcl_NewStringObj(what, -1);
    Tcl_AppendObjToObj(msg, name);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

// An entry pushed out by another variable leaves its trace behind. Finding it here keeps a later
// fetch from setting a second one and counting it twice.
bool has_trace(Tcl_Interp* interp, const char* name, FlindexCache* cache) {
    ClientData c = nullptr;
    while ((c = Tcl_VarTraceInfo(interp, name, 0, flindex_var_trace, c))) {
        if (c == cache) return true;
    }
    return false;
}

int fetch(FlindexCache* cache, Tcl_Interp* interp, Tcl_Obj* const objv[]) {
    const char* name = Tcl_GetString(objv[1]);
    // A variable named args bypasses the cache, and its index goes to ::lindex as written.
    if (std::strcmp(name, "args") == 0) {
        Tcl_Obj* args = Tcl_GetVar2Ex(interp, "args", nullptr, TCL_LEAVE_ERR_MSG);
        if (args == nullptr) return TCL_ERROR;
        return znt::call(interp, {Tcl_NewStringObj("::lindex", -1), args, objv[2]});
    }
    long index = znt::leading_long(Tcl_GetString(objv[2]));
    long level = 0;
    if (!frame_level(interp, cache, &level)) level = 0;
    std::string key = flindex_cache_key(name, level);

    // The variable is read every time: an entry stands only while the
    // variable still holds the very value that was split.
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name, nullptr, 0);
    for (int slot = 0; slot < 2; ++slot) {
        CacheEntry* e = cache->slots[slot];
        if (e == nullptr || e->key != key) continue;
        if (value != nullptr && e->value == value) {
            flindex_touch(cache, slot);
            set_element(interp, e->elements, index);
            return TCL_OK;
        }
        // The key matches but the value has changed, so the slot is emptied and the new split can
        // take it.
        release_entry(cache, slot);
    }

    if (value == nullptr) return fail(interp, "Could not find array:", objv[1]);
    // This reference passes to the entry; each path below that discards the entry must drop it.
    Tcl_IncrRefCount(value);
    CacheEntry* entry = new CacheEntry{key, value, ObjRefs()};
    if (!entry->elements.split(nullptr, value)) {
        Tcl_DecrRefCount(value);
        delete entry;
        return fail(interp, "Could not split list:", objv[1]);
    }
    set_element(interp, entry->elements, index);
    // Reading the variable can fire a script's read trace that deletes flindex. The element is
    // still returned, but nothing is stored or traced.
    if (cache->dead) {
        Tcl_DecrRefCount(value);
        delete entry;
        return TCL_OK;
    }
    // An empty slot is used first; with both full and order {0, 1}, slot 1 is replaced.
    int slot = cache->slots[0] == nullptr ? 0 : (cache->slots[1] == nullptr ? 1 : flindex_lru_slot(cache));
    release_entry(cache, slot);
    cache->slots[slot] = entry;
    if (!has_trace(interp, name, cache) &&
        Tcl_TraceVar(interp, name, kTraceFlags, flindex_var_trace, cache) == TCL_OK) {
        // Counted only when the trace was really set. If setting it fails, the entry still serves,
        // since fetch checks the value each time.
        ++cache->refs;
    }
    flindex_touch(cache, slot);
    return TCL_OK;
}

}  // namespace

static int cmd_flindex(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # args: should be \"flindex listName index\"");
    FlindexCache* cache = static_cast<FlindexCache*>(data);
    ++cache->refs;  // the command may be deleted by a trace while it runs
    int code = fetch(cache, interp, objv);
    unref(cache);
    return code;
}

int register_flindex_command(Tcl_Interp* interp) {
    FlindexCache* cache = new FlindexCache;
    cache->level_word = Tcl_NewStringObj("::tcl::info::level", -1);
    Tcl_IncrRefCount(cache->level_word);
    if (znt::create_command(interp, "flindex", cmd_flindex, cache, flindex_cache_free) != TCL_OK) {
        // Drops the reference the cache was created with, which frees it and the level word.
        flindex_cache_free(cache);
        return TCL_ERROR;
    }
    return TCL_OK;
}
