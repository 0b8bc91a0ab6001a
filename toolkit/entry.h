// The forum entry family: calls of a forum's database object by separate
// words, the scratch variables they use, and the entry cache.
#pragma once

#include <tcl.h>

#include <initializer_list>
#include <string>

namespace znt {

// The database object command of a forum.
inline std::string forum_db_name(const std::string& forum) { return "Vek_DB." + forum; }

// Calls one database object in the calling procedure's frame. Each call
// leaves the object's answer (a length, or -1 for nothing) in *answer; a
// failed call leaves the object's message in the result.
class EntryDb {
public:
    EntryDb(Tcl_Interp* interp, Tcl_Obj* name);
    ~EntryDb();
    EntryDb(const EntryDb&) = delete;
    EntryDb& operator=(const EntryDb&) = delete;

    int lookup(Tcl_Obj* key, const char* var, long* answer);
    int get_start(Tcl_Obj* key, long* answer);  // into __vek_dbK, __vek_dbV
    int get_next(long* answer);
    int put(Tcl_Obj* key, Tcl_Obj* value);
    int remove(Tcl_Obj* key);
    int sync();

private:
    int invoke(std::initializer_list<Tcl_Obj*> words, long* answer);
    Tcl_Interp* interp_;
    Tcl_Obj* name_;
};

// Unsets the named variables of the calling frame when it goes out of
// scope, leaving the interpreter's result alone.
class ScratchVars {
public:
    ScratchVars(Tcl_Interp* interp, std::initializer_list<const char*> names);
    ~ScratchVars();
    ScratchVars(const ScratchVars&) = delete;
    ScratchVars& operator=(const ScratchVars&) = delete;

private:
    Tcl_Interp* interp_;
    const char* names_[4];
    int count_;
};

// A variable of the calling frame, or nullptr.
Tcl_Obj* frame_var(Tcl_Interp* interp, const char* name);

// Answers one attribute of an entry, through the forum's entry cache, as
// aval (raw false) or aval_raw (raw true) do. An empty docId means
// Vek_CurrentDocId of the calling frame. *stored, when given, tells
// whether the answer came from a stored value.
int entry_attribute(Tcl_Interp* interp, const std::string& forum, const std::string& docId,
                    const char* attr, bool raw, bool bypass, bool* stored = nullptr);

// Vek_CurrentForum, with the interpreter's read message on failure.
bool current_forum(Tcl_Interp* interp, std::string& forum);

}  // namespace znt

// The key walks of the entry family.
int cmd_Vek__Gather(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_Vek__PairUp(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
