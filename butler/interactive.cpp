// The butler's read-evaluate loop on the interpreter's standard channels.
#include <unistd.h>

#include "butler/butler.h"
#include "toolkit/common.h"

namespace {

// Channels as last looked up; null where there is none. Evaluated scripts can close or replace
// them, so look_up runs again after each evaluation.
struct StdChannels {
    Tcl_Channel in, out, err;
    void look_up() {
        in = Tcl_GetStdChannel(TCL_STDIN);
        out = Tcl_GetStdChannel(TCL_STDOUT);
        err = Tcl_GetStdChannel(TCL_STDERR);
    }
};

void write_line(Tcl_Channel chan, Tcl_Obj* text) {
    if (!chan) return;
    Tcl_WriteObj(chan, text);
    Tcl_WriteChars(chan, "\n", 1);
}

// A prompt script that succeeds prints its own prompt. If tcl_prompt1 is unset or fails, "% "
// appears instead; a continuation line has no such fallback.
void prompt(Tcl_Interp* interp, StdChannels& chans, bool partial) {
    const char* name = partial ? "tcl_prompt2" : "tcl_prompt1";
    bool fallback = !partial;
    if (Tcl_Obj* script = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY)) {
        // The script may unset or change the variable that holds it, so a reference keeps it alive
        // while it runs.
        Tcl_IncrRefCount(script);
        int code = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(script);
        chans.look_up();
        if (code == TCL_OK) {
            fallback = false;
        } else {
            write_line(chans.err, Tcl_GetObjResult(interp));
            Tcl_AddErrorInfo(interp, "\n    (script that generates prompt)");
        }
    }
    if (fallback && chans.out) Tcl_WriteChars(chans.out, "% ", 2);
    if (chans.out) Tcl_Flush(chans.out);
}

// Evaluates a complete command at global level, through the history when
// the interpreter has one.
int eval_command(Tcl_Interp* interp, Tcl_Obj* command) {
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, "history", &info)) {
        return Tcl_RecordAndEvalObj(interp, command, TCL_EVAL_GLOBAL);
    }
    return Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
}

}  // namespace

void run_interactive_loop(Tcl_Interp* interp) {
    bool interactive = isatty(0);
    StdChannels chans;
    chans.look_up();
    Tcl_Obj* buffer = Tcl_NewObj();
    Tcl_IncrRefCount(buffer);
    bool partial = false;
    for (;;) {
        if (interactive) prompt(interp, chans, partial);
        if (!chans.in) break;
        int length = Tcl_GetsObj(chans.in, buffer);
        if (length < 0) break;
        if (length == 0 && Tcl_Eof(chans.in) && !partial) break;
        // Tcl_GetsObj appends the line without its newline. Putting it back separates the lines of
        // a longer command: "proc f {} {" is incomplete, and the next line "}" joins it in buffer.
        Tcl_AppendToObj(buffer, "\n", 1);
        if (!Tcl_CommandComplete(Tcl_GetString(buffer))) {
            partial = true;
            continue;
        }
        partial = false;
        // Evaluation may keep a reference to the command, for instance in the history, and a
        // shared object must not be appended to. The next line therefore starts in a fresh object.
        Tcl_Obj* command = buffer;
        buffer = Tcl_NewObj();
        Tcl_IncrRefCount(buffer);
        int code = eval_command(interp, command);
        Tcl_DecrRefCount(command);
        chans.look_up();
        if (code != TCL_OK) {
            write_line(chans.err, Tcl_GetObjResult(interp));
        } else if (interactive) {
            Tcl_Obj* result = Tcl_GetObjResult(interp);
            int size = 0;
            Tcl_GetStringFromObj(result, &size);
            if (size > 0) write_line(chans.out, result);
        }
    }
    Tcl_DecrRefCount(buffer);
    // Going through the exit command lets a script's redefinition of it run; Tcl_Exit ends the
    // process if that returns.
    znt::call(interp, {"exit", "0"}, TCL_EVAL_GLOBAL);
    Tcl_Exit(0);
}
