// The database object record and the routines its commands share.
#pragma once

#include <sys/types.h>
#include <tcl.h>

#include <string>

#include "toolkit/bdb185.h"

struct db_object {
    bdb185::Handle* db = nullptr;  // null after close
    bdb185::BtreeInfo btree_info;
    bdb185::HashInfo hash_info;
    int journal = -1;  // the journal file, appended to
    int journaling = 0;
    // The handle may change the file, so its checkpoint may restart the
    // journal: the database is open read-write, or being rebuilt.
    bool writer = false;
    std::string path;  // Tcl text
    Tcl_Interp* interp = nullptr;
};

// Files are made readable by the owner and group only.
constexpr int kDbFileMode = 0660;

// Opens <path>.journal for appending (emptied first with truncate); the
// descriptor, or -1 with errno set.
int db_open_journal(const std::string& path, bool truncate);

// Closes the journal if it is open.
void db_close_journal(db_object* rec);

// The journal's size, which is where the next line goes; -1 on failure.
off_t db_journal_size(const db_object* rec);

// Writes one journal line, which reaches the file before the call returns.
// On failure the journal is cut back to where it was (no partial line
// stays) and "Could not write to journal file" is appended to the result.
// *start is where the line begins, for db_journal_take_back.
int db_journal_write(Tcl_Interp* interp, int journal, const char* op, const std::string& key,
                     const std::string& value, off_t* start);

// Takes back the line written at start, when its change was not made.
void db_journal_take_back(int journal, off_t start);

// Writes a fresh checkpoint of the open database and restarts the journal;
// reports through rec->interp. Only a writer's handle checkpoints: a
// read-only one sees the file as it is on disk, older than what a writer
// holds in its cache, and restarting the journal then would lose changes.
int db_checkpoint(db_object* rec);

// A Tcl object's text, and Tcl text as bytes (keys, values, paths).
std::string db_text(Tcl_Obj* obj);
std::string db_bytes(const std::string& text);

int cmd_bdb_recover(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// The object command and its delete procedure.
int cmd_db_object(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
void db_object_free(ClientData cd);
