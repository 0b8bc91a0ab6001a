// Command procedures of the utility command table that live in this
// family's own files.
#pragma once

#include <tcl.h>

#include <cstddef>

int cmd_ISO8859_1_blob_to_lcwords(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_znt_log(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_contents_of_file(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_isnull(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_load_array(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_lreverse(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_md5_digest(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_mktemp(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_save_array(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_set_file_contents(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_strequal(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_strcollate(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_setlocale(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int cmd_try(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// MD5 digest of the bytes as 32 lower-case hexadecimal digits, in a block
// from malloc that the caller frees.
char* md5_hex_digest(const char* text);
char* md5_hex_digest(const char* bytes, size_t len);
