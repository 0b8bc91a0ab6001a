// The Tcl binding of the index engine: hq4_open and the index object
// command it creates, whose documents are filled by a filter procedure
// that the scripts name for each document type.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

namespace hq4 {
struct qdx_handle;
}

// The record of one index object command.
struct mydbinfo {
    hq4::qdx_handle* handle;  // or null
    Tcl_Command token;
};

// Handed to qdx_newdoc for one document command.
struct filter_context {
    mydbinfo* record;
    Tcl_Interp* interp;
    Tcl_Obj* doctype;
    Tcl_Obj* path;
    Tcl_Obj* command_word;  // the name the object command was called by
};

// A document type and object name longer than this together are refused.
inline constexpr size_t kFilterNamesLimit = 70;

int cmd_hq4_open(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_index_object(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// The delete procedure: the handle is closed and the record freed once no
// call of the command is running.
void index_object_delete(ClientData cd);

// TCL_OK for code 0; else appends prefix and the code's name ("(unknown)"
// outside the table) to the result and answers TCL_ERROR.
int index_error_result(Tcl_Interp* interp, int code, const char* prefix);

// qdx_newdoc's callback: asks `text-index getfilter HQ4 <doctype>` for the
// filter and runs it with the path, the object's name and the first
// location; *out is the number its result gives.
int index_filter_callback(hq4::qdx_handle* h, void* context, uint32_t first, int32_t* out);

// The adddocument, upddocument and document subcommands.
int index_document_command(mydbinfo* rec, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// The search subcommand.
int index_search_command(mydbinfo* rec, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Tcl's list quoting of one element (the text itself when it needs none).
std::string list_element(const std::string& text);
// A list element that reads as text: "{text}" where braces keep it whole,
// else the list quoting of the text.
std::string brace_word(const std::string& text);
