// Helpers shared by every command family: bytes at the native boundary,
// the leading-digits number rule, results, list split/merge and calls of
// commands by separate words.
#pragma once

#include <tcl.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace znt {

// Tcl text (one character U+0000..U+00FF per byte) <-> native bytes.
std::string to_bytes(const char* utf, int len = -1);
std::string to_bytes(Tcl_Obj* obj);
Tcl_Obj* bytes_obj(const char* bytes, size_t len);
inline Tcl_Obj* bytes_obj(const std::string& s) { return bytes_obj(s.data(), s.size()); }
// Tcl text for native bytes, as a std::string holding Tcl's internal form.
std::string from_bytes(const char* bytes, size_t len);
inline std::string from_bytes(const std::string& s) { return from_bytes(s.data(), s.size()); }

// Leading-digits rule: optional blanks and sign, then digits; anything that
// does not begin with a number counts as 0.
long leading_long(const char* text);
unsigned long leading_ulong(const char* text);

// Results.
void set_result(Tcl_Interp* interp, const std::string& text);
void set_result_bytes(Tcl_Interp* interp, const char* bytes, size_t len);
inline void set_result_bytes(Tcl_Interp* interp, const std::string& s) {
    set_result_bytes(interp, s.data(), s.size());
}
int error(Tcl_Interp* interp, const std::string& message);  // sets message, returns TCL_ERROR
void set_bool(Tcl_Interp* interp, bool value);
void set_long(Tcl_Interp* interp, long value);

// Lists (elements as Tcl text).
bool split_list(Tcl_Interp* interp, const char* list, std::vector<std::string>& out);
bool split_list(Tcl_Interp* interp, Tcl_Obj* list, std::vector<Tcl_Obj*>& out);
std::string merge_list(const std::vector<std::string>& elements);

// Calls a command with separate words (no script text is built).
// flags: 0 for the current frame, TCL_EVAL_GLOBAL for global level.
int call(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& words, int flags = 0);
int call(Tcl_Interp* interp, std::initializer_list<const char*> words, int flags = 0);

// Global variables (Tcl text); get_global returns nullptr when unset.
const char* get_global(Tcl_Interp* interp, const char* name, const char* element = nullptr);
void set_global(Tcl_Interp* interp, const char* name, const std::string& value,
                const char* element = nullptr);

// Creates a command. TCL_ERROR with a message when the interpreter takes
// no new commands (it is being deleted); the delete procedure is not run
// then, so the caller still owns the client data.
int create_command(Tcl_Interp* interp, const char* name, Tcl_ObjCmdProc* proc,
                   ClientData data = nullptr, Tcl_CmdDeleteProc* free_proc = nullptr);

// A family's command table: each command registered in order, without
// client data or delete procedure. TCL_OK, or TCL_ERROR at the first
// command that could not be created.
struct CommandEntry {
    const char* name;
    Tcl_ObjCmdProc* proc;
};
template <size_t N>
int register_commands(Tcl_Interp* interp, const CommandEntry (&table)[N]) {
    for (const CommandEntry& e : table)
        if (create_command(interp, e.name, e.proc) != TCL_OK) return TCL_ERROR;
    return TCL_OK;
}

// An object command's subcommand table: one row per subcommand word, with
// the number of words it takes after that word and its handler. usage, when
// a row gives it, is the message of a wrong number of words; rows without
// it leave the count to their command's own message or to the handler.
constexpr int kAnyWords = -1;
template <class Handler>
struct Subcommand {
    const char* name;
    int min_words;
    int max_words;  // kAnyWords: no upper limit
    Handler run;
    const char* usage = nullptr;

    bool takes(int words) const {
        return words >= min_words && (max_words == kAnyWords || words <= max_words);
    }
};

// The row of word (compared exactly), or nullptr.
template <class Handler, size_t N>
const Subcommand<Handler>* find_subcommand(const Subcommand<Handler> (&table)[N], const char* word) {
    for (const Subcommand<Handler>& row : table)
        if (std::strcmp(row.name, word) == 0) return &row;
    return nullptr;
}

// Looks up an interpreter by a slave path relative to interp (an empty
// path is interp itself). Returns nullptr when there is none.
Tcl_Interp* find_slave(Tcl_Interp* interp, const char* path);

}  // namespace znt
