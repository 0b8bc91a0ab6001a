// The database object record and the routines its commands share.
#pragma once

#include <tcl.h>

#include <string>

#include "toolkit/bdb185.h"

struct db_object {
    bdb185::Handle* db = nullptr;  // null after close
    bdb185::BtreeInfo btree_info;
    bdb185::HashInfo hash_info;
    Tcl_Channel journal = nullptr;
    int journaling = 0;
    std::string path;  // Tcl text
    Tcl_Interp* interp = nullptr;
};

// Files are made readable by the owner and group only.
constexpr int kDbFileMode = 0660;

// Opens a journal or checkpoint channel (Tcl access word) with bytes
// passed through unchanged; null on failure.
Tcl_Channel db_open_text_channel(const std::string& path, const char* access);

// Closes the journal if it is open.
void db_close_journal(db_object* rec);

// Writes one journal line and flushes it. On failure appends
// "Could not write to journal file" to the result.
int db_journal_write(Tcl_Interp* interp, Tcl_Channel journal, const char* op,
                     const std::string& key, const std::string& value);

// Writes a fresh checkpoint of the open database and restarts the journal;
// reports through rec->interp.
int db_checkpoint(db_object* rec);

// A Tcl object's text, and Tcl text as bytes (keys, values, paths).
std::string db_text(Tcl_Obj* obj);
std::string db_bytes(const std::string& text);

int cmd_bdb_recover(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// The object command and its delete procedure.
int cmd_db_object(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
void db_object_free(ClientData cd);
