// Interpreter creation, and the commands that equip slave interpreters:
// Vek_copy_globals, Vek_unknown_proc_fault, Vek_profile, Vek_tx_init and
// the native unknown they install.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clicks.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

Tcl_Interp* create_interp_with_args(int argc, char** argv) {
    // Tcl wants this call before the first interpreter is made, since it sets up the library as
    // well as the executable's name.
    Tcl_FindExecutable(argc > 0 ? argv[0] : nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // In this encoding one byte is one character, so strings from the system convert without loss.
    // The C locale below keeps number formats independent of the user's settings.
    Tcl_SetSystemEncoding(nullptr, "iso8859-1");
    setlocale(LC_ALL, "C");

    int first = 1;
    std::string argv0 = argc > 0 ? argv[0] : "";
    // A first argument without a leading dash is taken as the script: "prog a.tcl x y" gives argv0
    // a.tcl, argv {x y} and argc 2, while "prog -v x" keeps argv0 prog and argv {-v x}.
    if (argc >= 2 && argv[1][0] != '-') {
        argv0 = argv[1];
        first = 2;
    }
    std::vector<std::string> words;
    for (int i = first; i < argc; ++i) words.push_back(znt::from_bytes(argv[i], strlen(argv[i])));
    znt::set_global(interp, "argv", znt::merge_list(words));
    znt::set_global(interp, "argc", std::to_string(words.size()));
    znt::set_global(interp, "argv0", znt::from_bytes(argv0));
    znt::set_global(interp, "tcl_interactive", "0");
    return interp;
}

namespace {

// A procedure's definition as the words of a `proc` command, read from
// src through the public introspection commands. False when name is not
// a procedure there.
bool read_proc(Tcl_Interp* src, Tcl_Obj* name, std::vector<Tcl_Obj*>& def) {
    // The info calls below overwrite the result of src, which may be in the middle of its own
    // work, so its state is saved here and put back at the end.
    Tcl_InterpState state = Tcl_SaveInterpState(src, TCL_OK);
    bool found = false;
    Tcl_Obj* argList = Tcl_NewListObj(0, nullptr);
    Tcl_Obj* body = nullptr;
    Tcl_IncrRefCount(argList);
    if (znt::call(src, {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("args", -1), name},
                  TCL_EVAL_GLOBAL) == TCL_OK) {
        Tcl_Obj* names = Tcl_GetObjResult(src);
        // The reference keeps the list of formals alive while the info default calls replace the
        // interpreter's result.
        Tcl_IncrRefCount(names);
        std::vector<Tcl_Obj*> formals;
        znt::split_list(nullptr, names, formals);
        found = true;
        for (Tcl_Obj* formal : formals) {
            Tcl_Obj* var = Tcl_NewStringObj("__vek_default", -1);
            if (znt::call(src, {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("default", -1), name,
                                formal, var},
                          TCL_EVAL_GLOBAL) != TCL_OK) {
                found = false;
                break;
            }
            int has = 0;
            Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(src), &has);
            // A formal with a default becomes a two-element list, as proc expects: for b with
            // default 5 the argument list gets {b 5}, while a plain a goes in as it is.
            if (has) {
                Tcl_Obj* pair[2] = {formal,
                                    Tcl_GetVar2Ex(src, "__vek_default", nullptr, TCL_GLOBAL_ONLY)};
                // The new list takes its own reference to the default value, so this has to come
                // before the variable is unset.
                Tcl_ListObjAppendElement(nullptr, argList, Tcl_NewListObj(2, pair));
                Tcl_UnsetVar2(src, "__vek_default", nullptr, TCL_GLOBAL_ONLY);
            } else {
                Tcl_ListObjAppendElement(nullptr, argList, formal);
            }
        }
        Tcl_DecrRefCount(names);
        if (found && znt::call(src, {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("body", -1), name},
                               TCL_EVAL_GLOBAL) == TCL_OK) {
            // Borrowed from the result of src; the references taken on the words of def must come
            // before the state is restored, which replaces that result.
            body = Tcl_GetObjResult(src);
        } else {
            found = false;
        }
    }
    if (found) def = {Tcl_NewStringObj("proc", -1), name, argList, body};
    // On success the caller owns one reference to each word and releases them after use. def has
    // to be empty on entry, because this loop also runs when nothing was found.
    for (Tcl_Obj* w : def) Tcl_IncrRefCount(w);
    Tcl_DecrRefCount(argList);
    Tcl_RestoreInterpState(src, state);
    return found;
}

// Looks name up in first, then in second (either may be null), and defines
// it in target at global level. True when found.
bool fault_in(Tcl_Interp* first, Tcl_Interp* second, Tcl_Interp* target, Tcl_Obj* name) {
    std::vector<Tcl_Obj*> def;
    // The second interpreter is asked only when the first is null or lacks the procedure, so a
    // definition in first wins.
    bool found = (first && read_proc(first, name, def)) || (second && read_proc(second, name, def));
    if (!found) return false;
    // The return code is dropped, so true means that a definition was found, not that target
    // accepted it; proc fails, for instance, when the name lies in a namespace that target does
    // not have.
    Tcl_EvalObjv(target, static_cast<int>(def.size()), def.data(), TCL_EVAL_GLOBAL);
    Tcl_ResetResult(target);
    for (Tcl_Obj* w : def) Tcl_DecrRefCount(w);
    return true;
}

// Stores the clicks since start in the global array Vek_ProcFaultPerf under the procedure's name;
// a later fault of the same name overwrites the element.
void set_fault_perf(Tcl_Interp* interp, Tcl_Obj* name, unsigned long start) {
    long elapsed = static_cast<long>(znt_clicks() - start);
    Tcl_SetVar2Ex(interp, "Vek_ProcFaultPerf", Tcl_GetString(name), Tcl_NewLongObj(elapsed),
                  TCL_GLOBAL_ONLY);
}

// What an installed unknown command needs to find definitions. It is allocated by Vek_tx_init and
// does not own the interpreters; slave and pristine may be null.
struct FaultRecord {
    Tcl_Interp* master;
    Tcl_Interp* slave;
    Tcl_Interp* pristine;
};

// Tcl calls unknown with the failed command's words behind its own name, so "foo 1 2" arrives as
// "unknown foo 1 2". The procedure is looked up in master, then pristine, defined in the slave,
// and the original words are run again.
int cmd_unknown(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* rec = static_cast<FaultRecord*>(cd);
    unsigned long start = znt_clicks();
    if (objc < 2) return znt::error(interp, "Unknown procedure: ");
    Tcl_Obj* name = objv[1];
    // Without a slave there is nowhere to define the procedure, so the command just reports the
    // name as unknown.
    if (rec->slave == nullptr) {
        return znt::error(interp, std::string("Unknown procedure: ") + Tcl_GetString(name));
    }
    bool found = fault_in(rec->master, rec->pristine, rec->slave, name);
    // Recorded before the command runs, so the time covers the search and the definition. Failed
    // searches are recorded too.
    set_fault_perf(rec->slave, name, start);
    // A definition that did not take would fault in again forever.
    Tcl_CmdInfo info;
    if (found && !Tcl_GetCommandInfo(rec->slave, Tcl_GetString(name), &info)) found = false;
    if (!found) {
        Tcl_ResetResult(rec->slave);
        return znt::error(interp, std::string("Unknown procedure: ") + Tcl_GetString(name));
    }
    // Drops the word unknown and runs the rest. Without the global flag the procedure starts from
    // the current call frame, so upvar and uplevel reach the code that made the call.
    int code = Tcl_EvalObjv(rec->slave, objc - 1, const_cast<Tcl_Obj**>(objv + 1), 0);
    if (code == TCL_ERROR) Tcl_AddErrorInfo(rec->slave, " (faulted)\n");
    return code;
}

void free_fault_record(ClientData cd) { delete static_cast<FaultRecord*>(cd); }

// Takes an optional slave and an optional pristine interpreter, both looked up below the caller.
// With a slave, unknown is installed there and faults procedures in from the caller; without one
// it goes into the caller itself and has no slave to fill.
int cmd_Vek_tx_init(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_Interp* slave = nullptr;
    Tcl_Interp* pristine = nullptr;
    if (objc > 1) {
        slave = Tcl_GetSlave(interp, Tcl_GetString(objv[1]));
        if (!slave) {
            return znt::error(interp, std::string("Unknown slave interpreter: \"") +
                                          Tcl_GetString(objv[1]) + "\"");
        }
    }
    if (objc > 2) {
        pristine = Tcl_GetSlave(interp, Tcl_GetString(objv[2]));
        if (!pristine) {
            return znt::error(interp, std::string("Unknown pristine interpreter: \"") +
                                          Tcl_GetString(objv[2]) + "\"");
        }
    }
    auto* rec = new FaultRecord{interp, slave, pristine};
    Tcl_Interp* target = slave ? slave : interp;
    // Once this succeeds the record belongs to the new command and goes with it through
    // free_fault_record; on failure it is freed here.
    if (znt::create_command(target, "unknown", cmd_unknown, rec, free_fault_record) != TCL_OK) {
        free_fault_record(rec);
        // The script sees the caller's result, so an error raised in the slave has to be moved
        // over.
        if (target != interp) Tcl_TransferResult(target, TCL_ERROR, interp);
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// The scripted way to fault in a procedure, with no stored record: the interpreters are named in
// the call, and the words from objv[4] on are the command to repeat. For "foo 1" objc is 6, so
// objc - 4 gives its two words.
int cmd_Vek_unknown_proc_fault(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    unsigned long start = znt_clicks();
    const char* cmd = Tcl_GetString(objv[0]);
    if (objc < 5) {
        return znt::error(interp, std::string("wrong # args: should be \"") + cmd +
                                      " slave pristine mode procName ?arg ...?\"");
    }
    Tcl_Interp* slave = Tcl_GetSlave(interp, Tcl_GetString(objv[1]));
    if (!slave) {
        Tcl_ResetResult(interp);
        return znt::error(interp, std::string(cmd) + ": unknown slave interpreter " +
                                      Tcl_GetString(objv[1]));
    }
    Tcl_Obj* name = objv[4];
    Tcl_Interp* pristine = nullptr;
    // Tcl_GetSlave takes an empty path as the calling interpreter itself, so an empty word is
    // caught first to mean no pristine. An unknown name gives null, which fault_in skips.
    if (Tcl_GetString(objv[2])[0] != '\0') pristine = Tcl_GetSlave(interp, Tcl_GetString(objv[2]));
    Tcl_ResetResult(interp);
    bool found = fault_in(interp, pristine, slave, name);

    // In this mode the procedure is defined but not run, and the result is whether it was found.
    // Other mode words go on to run the command.
    if (strcmp(Tcl_GetString(objv[3]), "noreissue") == 0) {
        znt::set_bool(interp, found);
        return TCL_OK;
    }
    Tcl_Obj* call = Tcl_NewListObj(objc - 4, objv + 4);
    Tcl_IncrRefCount(call);
    int code;
    if (!found) {
        // The message is built in the slave, where the command failed. A caller other than the
        // slave gets the error code with an empty result.
        Tcl_AppendResult(slave, cmd, ": ", Tcl_GetString(name),
                         " (proc not in toolkit or application)\n", "Faulty command: ",
                         Tcl_GetString(call), static_cast<char*>(nullptr));
        Tcl_AddErrorInfo(slave, "\n ... \n");
        if (slave != interp) Tcl_ResetResult(interp);
        code = TCL_ERROR;
    } else {
        // Taken before the command runs, so its own running time is not counted. Unlike in
        // cmd_unknown, the time is stored in the calling interpreter.
        set_fault_perf(interp, name, start);
        code = Tcl_EvalObjv(slave, objc - 4, const_cast<Tcl_Obj**>(objv + 4), 0);
        Tcl_Obj* result = Tcl_DuplicateObj(Tcl_GetObjResult(slave));
        if (code == TCL_ERROR) {
            char buf[64];
            snprintf(buf, sizeof buf, "%d", Tcl_GetErrorLine(slave));
            std::string msg = std::string("\n   (from f-proc \"") + Tcl_GetString(name) +
                              "\" line " + buf + ")";
            Tcl_AddErrorInfo(slave, msg.c_str());
            // The slave can be the caller itself. When it is not, both the result and the error
            // trace have to be carried over, since each interpreter keeps its own.
            if (slave != interp) {
                Tcl_SetObjResult(interp, result);
                Tcl_AddErrorInfo(interp, msg.c_str());
            }
        } else if (slave != interp) {
            Tcl_SetObjResult(interp, result);
        }
    }
    Tcl_DecrRefCount(call);
    return code;
}

// Copies global variables between interpreters. The source is the caller unless -from names a
// slave; -to is required. The names come from -onlythese or else from info globals in the source,
// and -exclude removes names from either list.
int cmd_Vek_copy_globals(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* cmd = Tcl_GetString(objv[0]);
    if (objc < 2) return znt::error(interp, "wrong # of arguments");
    const char* from = nullptr;
    const char* to = nullptr;
    Tcl_Obj* exclude = nullptr;
    Tcl_Obj* only = nullptr;
    for (int i = 1; i < objc; i += 2) {
        const char* opt = Tcl_GetString(objv[i]);
        if (strcmp(opt, "-from") && strcmp(opt, "-to") && strcmp(opt, "-exclude") &&
            strcmp(opt, "-onlythese")) {
            return znt::error(interp, std::string(cmd) + ": unknown option (" + opt +
                                          "), expecting -from -to -exclude, or -onlythese.");
        }
        if (i + 1 >= objc) {
            return znt::error(interp, std::string(cmd) + ": option " + opt + " needs a value");
        }
        Tcl_Obj* value = objv[i + 1];
        if (!strcmp(opt, "-from")) from = Tcl_GetString(value);
        else if (!strcmp(opt, "-to")) to = Tcl_GetString(value);
        else if (!strcmp(opt, "-exclude")) exclude = value;
        else only = value;
    }
    if (to == nullptr) return znt::error(interp, std::string(cmd) + ": no destination (-to) given");
    Tcl_Interp* src = from ? Tcl_GetSlave(interp, from) : interp;
    if (!src) {
        Tcl_ResetResult(interp);
        return znt::error(interp, std::string("Source interpreter (") + from + ") is unknown.");
    }
    Tcl_Interp* dst = Tcl_GetSlave(interp, to);
    if (!dst) {
        Tcl_ResetResult(interp);
        return znt::error(interp, std::string("Destination interpreter (") + to + ") is unknown.");
    }
    std::vector<Tcl_Obj*> excluded;
    if (exclude && !znt::split_list(interp, exclude, excluded)) return TCL_ERROR;
    Tcl_Obj* names = nullptr;
    if (only) {
        names = only;
        Tcl_IncrRefCount(names);
    } else {
        int code = znt::call(src, {"info", "globals"});
        if (code != TCL_OK) {
            if (src != interp) Tcl_SetObjResult(interp, Tcl_GetObjResult(src));
            Tcl_AddErrorInfo(interp, "Trying to retrieve globals.");
            return code;
        }
        // A held copy of the names, because the array get calls in the loop replace the result of
        // src.
        names = Tcl_DuplicateObj(Tcl_GetObjResult(src));
        Tcl_IncrRefCount(names);
    }
    std::vector<Tcl_Obj*> list;
    if (!znt::split_list(interp, names, list)) {
        Tcl_DecrRefCount(names);
        return TCL_ERROR;
    }
    for (Tcl_Obj* nameObj : list) {
        const char* name = Tcl_GetString(nameObj);
        // These are left out even when -onlythese lists them: tcl_ variables such as tcl_version
        // describe their own interpreter, and env is tied to the process environment.
        if (strncmp(name, "tcl_", 4) == 0 || strcmp(name, "env") == 0) continue;
        bool skip = false;
        for (Tcl_Obj* ex : excluded) skip = skip || strcmp(Tcl_GetString(ex), name) == 0;
        if (skip) continue;
        // Null for an array as well as for a name that is not set. Both go on to array get, which
        // gives an empty list for an unset name, so nothing is copied then.
        Tcl_Obj* value = Tcl_GetVar2Ex(src, name, nullptr, TCL_GLOBAL_ONLY);
        if (value) {
            Tcl_SetVar2Ex(dst, name, nullptr, value, TCL_GLOBAL_ONLY);
            continue;
        }
        Tcl_InterpState state = Tcl_SaveInterpState(src, TCL_OK);
        if (znt::call(src, {Tcl_NewStringObj("array", -1), Tcl_NewStringObj("get", -1), nameObj},
                      TCL_EVAL_GLOBAL) == TCL_OK) {
            Tcl_Obj* pairs = Tcl_GetObjResult(src);
            Tcl_IncrRefCount(pairs);
            std::vector<Tcl_Obj*> items;
            znt::split_list(nullptr, pairs, items);
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                // Elements are set one by one, so elements that an array of this name already has
                // in the destination stay unless the source has the same key.
                Tcl_SetVar2Ex(dst, name, Tcl_GetString(items[i]), items[i + 1], TCL_GLOBAL_ONLY);
            }
            Tcl_DecrRefCount(pairs);
        }
        Tcl_RestoreInterpState(src, state);
    }
    Tcl_DecrRefCount(names);
    Tcl_ResetResult(dst == interp ? interp : dst);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Profile record: shared by the slave's interpreter data and the trace.
struct ProfileRecord {
    // Null once the log is closed; the trace and the log subcommand test it before they write.
    Tcl_Channel chan;
    long min_depth;
    // Counts the two holders, so the record outlives whichever of them is torn down first.
    int refs;
};

void release_profile(ProfileRecord* rec) {
    if (--rec->refs == 0) delete rec;
}

// Runs when the slave's interpreter data goes away. It ends and closes the log, then clears chan
// so that a trace still alive writes nothing. The channel was not registered with an interpreter,
// so Tcl_Close is the call that closes it.
void profile_cleanup(ClientData cd, Tcl_Interp*) {
    auto* rec = static_cast<ProfileRecord*>(cd);
    if (rec->chan) {
        Tcl_WriteChars(rec->chan, "## End\n", -1);
        Tcl_Close(nullptr, rec->chan);
        rec->chan = nullptr;
    }
    release_profile(rec);
}

void profile_trace_delete(ClientData cd) { release_profile(static_cast<ProfileRecord*>(cd)); }

int profile_trace(ClientData cd, Tcl_Interp*, int level, const char* command, Tcl_Command,
                  int objc, Tcl_Obj* const objv[]) {
    auto* rec = static_cast<ProfileRecord*>(cd);
    // Returning TCL_OK lets the traced command go ahead, whether or not it is logged.
    if (!rec->chan || level < rec->min_depth) return TCL_OK;
    // One entry is a Tcl list: the word ptrace, the nesting level, the clicks, the command's
    // source text and its words after substitution. List quoting keeps spaces and braces in the
    // words readable for Tcl.
    Tcl_Obj* line[5] = {Tcl_NewStringObj("ptrace", -1), Tcl_NewIntObj(level),
                        Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(znt_clicks())),
                        Tcl_NewStringObj(command, -1), Tcl_NewListObj(objc, objv)};
    Tcl_Obj* list = Tcl_NewListObj(5, line);
    Tcl_IncrRefCount(list);
    Tcl_WriteObj(rec->chan, list);
    Tcl_WriteChars(rec->chan, "\n", 1);
    Tcl_DecrRefCount(list);
    return TCL_OK;
}

// The slave is looked up before the subcommand is examined, so an unknown slave is reported first.
// enable takes the slave, the deepest level to trace, the log file and optionally the lowest level
// to log.
int cmd_Vek_profile(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* cmd = Tcl_GetString(objv[0]);
    if (objc < 3) return znt::error(interp, "wrong # of args");
    Tcl_Interp* slave = Tcl_GetSlave(interp, Tcl_GetString(objv[2]));
    if (!slave) {
        Tcl_ResetResult(interp);
        return znt::error(interp, std::string(cmd) + ": unknown slave interpreter " +
                                      Tcl_GetString(objv[2]));
    }
    const char* sub = Tcl_GetString(objv[1]);
    if (strcmp(sub, "enable") == 0) {
        if (objc < 5) return znt::error(interp, "wrong # of args");
        // The log holds command words, so it is not made world-readable.
        Tcl_Channel chan = Tcl_OpenFileChannel(nullptr, Tcl_GetString(objv[4]), "a", 0660);
        if (!chan) return znt::error(interp, "could not open the profile log file");
        // Starts with two references, one for the interpreter data and one for the trace, each
        // given back by its own delete callback.
        auto* rec = new ProfileRecord{chan, objc > 5 ? znt::leading_long(Tcl_GetString(objv[5])) : 0, 2};
        Tcl_SetAssocData(slave, "ZNT-profiler", profile_cleanup, rec);
        long level = znt::leading_long(Tcl_GetString(objv[3]));
        // Tcl applies level as the upper bound, with 0 for no bound, and profile_trace applies
        // min_depth as the lower one: level 3 with min_depth 2 logs levels 2 and 3. With flags of
        // 0, commands that Tcl would compile inline are traced as well.
        Tcl_CreateObjTrace(slave, static_cast<int>(level), 0, profile_trace, rec,
                           profile_trace_delete);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (strcmp(sub, "disable") == 0) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (strcmp(sub, "log") == 0) {
        auto* rec = static_cast<ProfileRecord*>(Tcl_GetAssocData(slave, "ZNT-profiler", nullptr));
        if (!rec) return znt::error(interp, "profiling not enabled for interpreter");
        // Writes the word as it stands, without a newline, so the caller supplies any line ending.
        if (objc > 3 && rec->chan) Tcl_WriteObj(rec->chan, objv[3]);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    return znt::error(interp, "options are: enable, disable");
}

}  // namespace

// cmd_unknown is not in the table, because Vek_tx_init creates it with a record of its own.
int register_interp_commands(Tcl_Interp* interp) {
    static const znt::CommandEntry commands[] = {
        {"Vek_copy_globals", cmd_Vek_copy_globals},
        {"Vek_unknown_proc_fault", cmd_Vek_unknown_proc_fault},
        {"Vek_profile", cmd_Vek_profile},
        {"Vek_tx_init", cmd_Vek_tx_init},
    };
    return znt::register_commands(interp, commands);
}
