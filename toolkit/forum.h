// The forum class-definition command: its subcommand handlers and the
// helpers they share.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace forum {

// A subcommand handler gets the whole command: objv[0] is "forum",
// objv[1] the subcommand word, the rest its words.
using Handler = int (*)(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Class naming and file evaluation.
int sub_class(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_inherit(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_module(Tcl_Interp*, int, Tcl_Obj* const[]);

// Procedure definitions.
int sub_view(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_message(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_proc(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_on_tx(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_banner(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_crash_handler(Tcl_Interp*, int, Tcl_Obj* const[]);

// Words handed on to other commands.
int sub_ignored(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_on_load(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_load(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_mailbox(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_set_colorscheme(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_default_group(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_grid(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_link(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_button(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_form_object(Tcl_Interp*, int, Tcl_Obj* const[]);

// Class tables.
int sub_attribute(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_button_table(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_toolbar(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_right(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_map_right(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_default_policy(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_default_message(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_version(Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_debug(Tcl_Interp*, int, Tcl_Obj* const[]);

// The command behind "forum default_group".
int cmd_Vek__define_default_group(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);

// "forum <sub>: wrong # of arguments".
int wrong_args(Tcl_Interp* interp, Tcl_Obj* sub);

// A word as Tcl text.
std::string text(Tcl_Obj* obj);

// Value of a global variable as Tcl text; false when it does not exist.
bool global_value(Tcl_Interp* interp, const char* name, std::string& out);
// Sets a global scalar or array element; false (with the interpreter's
// message) when it cannot be set.
bool set_global(Tcl_Interp* interp, const std::string& name, const std::string& value,
                const char* element = nullptr);

// The current class (Vek_CurrentForumClass); empty when there is none.
std::string current_class(Tcl_Interp* interp);

// Calls a command with the given words in the caller's frame. With
// clear_result, a successful call leaves the empty result.
int hand_on(Tcl_Interp* interp, std::vector<Tcl_Obj*> words, bool clear_result);

}  // namespace forum
