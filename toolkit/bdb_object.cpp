// The database object command: one per open database.
#include <cerrno>
#include <cstring>

#include "toolkit/bdb_object.h"
#include "toolkit/common.h"

namespace {

// Carries out the subcommands of a Tcl command bound to one open database. cmd_db_object packs the
// invocation into a Call, turns it away once the database is closed, and runs the handler that
// kDbSubcommands gives for the second word. Handlers check their own word counts, work on the
// shared db_object, and leave the answer or message in the interpreter. Put and delete pass
// through JournaledChange, which writes the journal line before the database is touched. Closing
// only empties the handle; the record itself is freed after the Tcl command is deleted and no call
// is still using it.
struct Call {
    db_object* rec;
    Tcl_Interp* interp;
    int objc;
    Tcl_Obj* const* objv;
    std::string name;  // the object command as invoked
};

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failed database call and this one.
std::string error_text() { return std::strerror(errno); }

int too_many(const Call& c, const std::string& usage) {
    return znt::error(c.interp, " too many arguments: " + c.name + " " + usage);
}

// Only keys are tested, and put and delete do so even when journaling is off, so the same keys are
// accepted either way.
bool holds_line_break(const std::string& key) { return key.find_first_of("\r\n") != std::string::npos; }

// A line break in a key would break its journal line.
const char kKeyBreak[] = "key must not contain CR or LF";

// TCL_LEAVE_ERR_MSG leaves Tcl's own message in the interpreter when the variable cannot be set,
// so callers return TCL_ERROR without adding one.
int set_var(const Call& c, Tcl_Obj* name, const std::string& bytes) {
    return Tcl_ObjSetVar2(c.interp, name, nullptr, znt::bytes_obj(bytes), TCL_LEAVE_ERR_MSG) ? TCL_OK
                                                                                              : TCL_ERROR;
}

// A change goes to the journal first, then to the database, so that a
// change that fails is made nowhere: the database stays as it was when its
// line cannot be written, and the line is taken back when the database
// refuses the change.
struct JournaledChange {
    const Call& c;
    bool journaled;
    // Filled in by begin with the offset where the line starts; not_made hands it back to cut the
    // journal there.
    off_t start = -1;

    // False with the message set when the line cannot be written.
    bool begin(const char* op, const std::string& key, const std::string& value) {
        if (!journaled) return true;
        if (db_journal_write(c.interp, c.rec->journal, op, key, value, &start) == TCL_OK) return true;
        Tcl_AppendResult(c.interp, "Failed to write in journal", nullptr);
        return false;
    }
    // The database did not make the change; errno is kept.
    void not_made() {
        if (!journaled) return;
        // Taking the line back does file work that can overwrite errno, while put and delete build
        // their message from errno afterwards.
        int saved = errno;
        db_journal_take_back(c.rec->journal, start);
        errno = saved;
    }
};

int db_put(const Call& c) {
    const char usage[] = " put ?-noreplace? ?-setcursor? keyValue dataValue ";
    unsigned flags = 0;
    bool journal = true;
    int i = 2;
    // Options end at the first word that is none of them.
    for (; i < c.objc; ++i) {
        // The first word that is no option is the key, so in "put k -journal" the value is not
        // taken as an option. With "put -noreplace k v", objc is 5 and i stops at 3, leaving the
        // two words needed.
        const char* w = Tcl_GetString(c.objv[i]);
        if (std::strcmp(w, "-noreplace") == 0)
            flags += bdb185::kNoOverwrite;
        else if (std::strcmp(w, "-setcursor") == 0)
            flags += bdb185::kSetCursor;
        else if (std::strcmp(w, "-nojournal") == 0)
            journal = false;
        else if (std::strcmp(w, "-journal") == 0)
            journal = true;
        else
            break;
    }
    if (c.objc - i < 2)
        return znt::error(c.interp, " insufficient arguments: " + c.name + " put ?-noreplace? ?-setcursor?" +
                                        " keyValue dataValue ");
    // too_many puts a space before the usage text, so the leading space of usage is skipped.
    if (c.objc - i > 2) return too_many(c, usage + 1);
    const std::string key = db_text(c.objv[i]);
    const std::string value = db_text(c.objv[i + 1]);
    if (holds_line_break(key)) return znt::error(c.interp, std::string(" put error: ") + kKeyBreak);
    // Both conditions must hold: -journal cannot start journaling on a database whose record has
    // it off, while -nojournal leaves out the line for this one change.
    JournaledChange change{c, journal && c.rec->journaling != 0};
    if (!change.begin("put", key, value)) return TCL_ERROR;
    int r = bdb185::put(c.rec->db, db_bytes(key), db_bytes(value), flags);
    // Covers a refused duplicate (1) as well as an error (negative): in both cases the stored data
    // did not change, so its line must not be replayed by a recovery.
    if (r != 0) change.not_made();
    if (r == 1) return znt::error(c.interp, "Key already exists: " + key);
    if (r < 0) return znt::error(c.interp, " put error: " + error_text());
    return TCL_OK;
}

int db_lookup(const Call& c) {
    if (c.objc < 3)
        return znt::error(c.interp, " insufficient arguments: " + c.name + " lookup keyValue ?varName?");
    if (c.objc > 4) return too_many(c, "lookup keyValue ?varName?");
    std::string value;
    int r = bdb185::get(c.rec->db, znt::to_bytes(c.objv[2]), value);
    if (r < 0) return znt::error(c.interp, " lookup error: " + error_text());
    const bool with_var = c.objc == 4;
    // A missing key is not an error. With a variable the result is -1, which no value size can
    // equal, and the variable is left alone; without one nothing is set as the result.
    if (r == 1) {
        if (with_var) znt::set_result(c.interp, "-1");
        return TCL_OK;
    }
    if (!with_var) {
        znt::set_result_bytes(c.interp, value);
        return TCL_OK;
    }
    if (set_var(c, c.objv[3], value) != TCL_OK) return TCL_ERROR;
    znt::set_long(c.interp, static_cast<long>(value.size()));
    return TCL_OK;
}

int db_get(const Call& c) {
    if (c.objc < 3)
        return znt::error(c.interp, " insufficient arguments: " + c.name + " get first|next|prev|last|start ");
    const std::string word = Tcl_GetString(c.objv[2]);
    unsigned flag;
    std::string key;
    int i = 3;
    if (word == "first")
        flag = bdb185::kFirst;
    else if (word == "next")
        flag = bdb185::kNext;
    else if (word == "prev")
        flag = bdb185::kPrev;
    else if (word == "last")
        flag = bdb185::kLast;
    else if (word == "start") {
        if (c.objc < 4) return znt::error(c.interp, " missing argument: " + c.name + " get start key ");
        flag = bdb185::kCursor;
        // For start, key goes into seq as the place to begin; after the call it is read as the key
        // found, as with the other words.
        key = znt::to_bytes(c.objv[3]);
        i = 4;
    } else
        return znt::error(c.interp,
                          " invalid argument: " + word + " must be one of: first, next, prev, last, start.");
    // Counts the words after the position: "get next k v" has objc 5 and i 3, "get start a k v"
    // has objc 6 and i 4, and both give 2. Only 0 or 2 is accepted.
    const int vars = c.objc - i;
    if (vars == 1) return znt::error(c.interp, "Both key and data variables required");
    if (vars > 2) return too_many(c, "get first|next|prev|last|start ?keyVar dataVar?");
    std::string value;
    int r = bdb185::seq(c.rec->db, key, value, flag);
    if (r < 0) return znt::error(c.interp, " get error: " + bdb185::error_text(errno));
    if (r == 1) {
        if (vars) znt::set_result(c.interp, "-1");
        return TCL_OK;
    }
    if (!vars) {
        Tcl_Obj* pair[2] = {znt::bytes_obj(key), znt::bytes_obj(value)};
        Tcl_SetObjResult(c.interp, Tcl_NewListObj(2, pair));
        return TCL_OK;
    }
    // The key variable is set first, so it keeps its new value if setting the data variable then
    // fails.
    if (set_var(c, c.objv[i], key) != TCL_OK || set_var(c, c.objv[i + 1], value) != TCL_OK)
        return TCL_ERROR;
    znt::set_long(c.interp, static_cast<long>(value.size()));
    return TCL_OK;
}

int db_delete(const Call& c) {
    bool journal = true;
    int i = 2;
    // The two options are accepted only in this order, each at most once; when both are given,
    // -journal wins.
    if (i < c.objc && std::strcmp(Tcl_GetString(c.objv[i]), "-nojournal") == 0) {
        journal = false;
        ++i;
    }
    if (i < c.objc && std::strcmp(Tcl_GetString(c.objv[i]), "-journal") == 0) {
        journal = true;
        ++i;
    }
    if (c.objc - i < 1) return znt::error(c.interp, " insufficient arguments: " + c.name);
    if (c.objc - i > 1) return too_many(c, "delete ?-nojournal? ?-journal? keyValue");
    const std::string key = db_text(c.objv[i]);
    if (holds_line_break(key))
        return znt::error(c.interp, " delete error: (" + c.name + ") " + kKeyBreak);
    // The line goes to the journal whether or not the key is there.
    JournaledChange change{c, journal && c.rec->journaling != 0};
    // A delete has no value, so an empty one is passed. Recovery rejects journal lines of fewer
    // than three words and uses just the first two of a delete.
    if (!change.begin("delete", key, "")) return TCL_ERROR;
    int r = bdb185::del(c.rec->db, db_bytes(key));
    if (r < 0) {
        change.not_made();
        return znt::error(c.interp, " delete error: (" + c.name + ") " + error_text());
    }
    // True when a key was removed, false when it was not there. In the second case the journal
    // line stays, and replaying it does no harm, because recovery stops only on a negative return.
    znt::set_bool(c.interp, r == 0);
    return TCL_OK;
}

int db_sync(const Call& c) {
    if (c.objc > 2) return too_many(c, "sync");
    if (bdb185::sync(c.rec->db) < 0) return znt::error(c.interp, " sync error: " + error_text());
    return TCL_OK;
}

int db_close(const Call& c) {
    if (c.objc > 2) return too_many(c, "close");
    db_object* rec = c.rec;
    if (rec->journaling) {
        // Without the setting, small journals wait for a later close.
        const bool set = Tcl_GetVar2(c.interp, "Vek_Db_Journal_Threshold", nullptr, TCL_GLOBAL_ONLY);
        // Only the existence of the variable counts, not its value. When set, a journal of 1 byte
        // already brings a checkpoint; otherwise 100000 bytes still wait and 100001 do not. A size
        // of -1, meaning failure, never passes.
        const Tcl_WideInt threshold = set ? 0 : 100000;
        const Tcl_WideInt size = db_journal_size(rec);
        db_close_journal(rec);
        if (size > threshold) {
            // Must run before the database is closed, since it writes out the open database. Its
            // outcome is dropped and the result cleared, so a failed checkpoint does not fail the
            // close.
            db_checkpoint(rec);
            Tcl_ResetResult(c.interp);
        }
    }
    int r = bdb185::close(rec->db);
    int err = errno;
    // The library frees the handle even when closing fails.
    rec->db = nullptr;
    if (r < 0) return znt::error(c.interp, std::string(" close error: ") + std::strerror(err));
    return TCL_OK;
}

int db_checkpoint_cmd(const Call& c) {
    if (c.objc > 2) return too_many(c, "checkpoint");
    return db_checkpoint(c.rec);
}

// Listed in the table so that lock is answered with this message and not as an unknown function.
int db_lock(const Call& c) { return znt::error(c.interp, " not implemented: " + c.name + " lock"); }

// Word counts are checked by each handler, with its own message.
using DbHandler = int (*)(const Call&);
// Handlers may count on rec->db being open when they start, because cmd_db_object checks it before
// the lookup.
const znt::Subcommand<DbHandler> kDbSubcommands[] = {
    {"put", 0, znt::kAnyWords, db_put},
    {"lookup", 0, znt::kAnyWords, db_lookup},
    {"get", 0, znt::kAnyWords, db_get},
    {"delete", 0, znt::kAnyWords, db_delete},
    {"lock", 0, znt::kAnyWords, db_lock},
    {"sync", 0, znt::kAnyWords, db_sync},
    {"close", 0, znt::kAnyWords, db_close},
    {"checkpoint", 0, znt::kAnyWords, db_checkpoint_cmd},
};

void db_object_release(char* block) {
    db_object* rec = reinterpret_cast<db_object*>(block);
    // The handle is null after a close subcommand, so it is not closed twice.
    if (rec->db) bdb185::close(rec->db);
    db_close_journal(rec);
    delete rec;
}

}  // namespace

int cmd_db_object(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Call c{static_cast<db_object*>(cd), interp, objc, objv, Tcl_GetString(objv[0])};
    if (objc < 2) return znt::error(interp, " insufficient arguments: " + c.name + " function ?args? ");
    // Comes before the subcommand lookup, so after a close every function name, even close itself,
    // gets this message.
    if (c.rec->db == nullptr)
        return znt::error(interp, " object usage error: " + c.name + " has been closed.");
    const auto* sub = znt::find_subcommand(kDbSubcommands, Tcl_GetString(objv[1]));
    if (!sub) return znt::error(interp, " unknown function: " + c.name + " (get, put, delete, lock, sync) ");
    // Setting a variable can run a trace that deletes this command.
    Tcl_Preserve(c.rec);
    int code = sub->run(c);
    Tcl_Release(c.rec);
    return code;
}

// Frees the record at once when no call holds it; otherwise the release waits for the Tcl_Release
// in cmd_db_object.
void db_object_free(ClientData cd) { Tcl_EventuallyFree(cd, db_object_release); }
