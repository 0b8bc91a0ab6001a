// compose_form: a whole HTML form written into the response buffer.
#pragma once

#include <tcl.h>

#include <string>

int cmd_compose_form(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// A command as it stood when compose_form started (emit or emitln),
// invoked through its command procedure with its name and one text.
// A delete trace tells when the command is gone, so that a script run by
// an item cannot leave a dangling procedure behind.
class CapturedCommand {
public:
    CapturedCommand(Tcl_Interp* interp, const char* name);
    ~CapturedCommand();
    CapturedCommand(const CapturedCommand&) = delete;
    CapturedCommand& operator=(const CapturedCommand&) = delete;
    bool found() const { return live_; }
    int invoke(Tcl_Obj* text);
    int invoke(const char* text);

private:
    static void deleted(ClientData data, Tcl_Interp*, const char*, const char*, int);
    Tcl_Interp* interp_;
    std::string name_;
    Tcl_Command token_ = nullptr;
    Tcl_Obj* word_;
    bool live_ = false;
};

// What one compose_form call works with.
struct FormComposer {
    Tcl_Interp* interp;
    std::string command;  // the command word as invoked
    std::string table;    // <class>_formobj_table
    CapturedCommand& emit;
    CapturedCommand& emitln;
};

// Processes the item words in order; the error of the first failing one.
int compose_form_items(FormComposer& c, int objc, Tcl_Obj* const objv[]);
