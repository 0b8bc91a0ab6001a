// Database family: bdb_open, bdb_recover and the CR/LF escaping commands.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "toolkit/bdb_lines.h"
#include "toolkit/bdb_object.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// Pairs a -mode word of bdb_open with the open(2) flags it stands for.
struct OpenMode {
    const char* word;
    int flags;
};
const OpenMode kModes[] = {
    {"r", O_RDONLY},
    {"rw", O_RDWR},
    {"rwc", O_RDWR | O_CREAT},
    {"rwcx", O_RDWR | O_CREAT | O_EXCL},
};

// Collects all options before anything is opened, so a bad option leaves no file, journal or
// command behind. Then come the database, the journal for writers, and last the Tcl command; each
// failure undoes the steps before it.
int cmd_bdb_open(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const std::string cmd = Tcl_GetString(objv[0]);
    if (objc < 2) return znt::error(interp, " insufficient arguments " + cmd + " db_name ?args? ");
    bool have_file = false;
    std::string path;
    bdb185::Type type = bdb185::Type::btree;
    int flags = O_RDONLY;
    uint32_t cachesize = 0;
    // Options come in pairs, and a repeated one overrides the earlier. The name is checked before
    // the value, so an unknown last word is reported as unknown, not as lacking a value.
    for (int i = 2; i < objc; i += 2) {
        const std::string opt = Tcl_GetString(objv[i]);
        if (opt != "-file" && opt != "-type" && opt != "-mode" && opt != "-cachesize")
            return znt::error(interp, " unknown argument: " + opt);
        // With "bdb_open db -file x -mode", objc is 5 and i is 4, so i + 1 reaches objc and -mode
        // is refused.
        if (i + 1 >= objc) return znt::error(interp, " argument: " + opt + " requires a value.");
        const std::string value = db_text(objv[i + 1]);
        if (opt == "-file") {
            path = value;
            have_file = true;
        } else if (opt == "-type") {
            if (value == "btree")
                type = bdb185::Type::btree;
            else if (value == "hash")
                type = bdb185::Type::hash;
            else
                return znt::error(interp, "-type must be btree or hash.");
        } else if (opt == "-mode") {
            const OpenMode* found = nullptr;
            for (const auto& m : kModes)
                if (value == m.word) found = &m;
            if (found == nullptr)
                return znt::error(interp, " argument: -mode must be r, rw, rwc, or rwcx");
            flags = found->flags;
        } else {
            cachesize = static_cast<uint32_t>(std::atoi(value.c_str()));
        }
    }
    if (!have_file) return znt::error(interp, " argument: -file is required.");

    db_object* rec = new (std::nothrow) db_object();
    if (rec == nullptr) return znt::error(interp, " insufficient memory to open database ");
    rec->btree_info.cachesize = cachesize;
    rec->path = path;
    rec->interp = interp;
    // rec->path stays in Tcl's text form, since db_open_journal does its own conversion; only the
    // library call gets the bytes.
    rec->db = bdb185::open(db_bytes(path), flags, kDbFileMode, type, rec->btree_info,
                           rec->hash_info);
    if (rec->db == nullptr) {
        // Saved first, because freeing the record may change errno.
        int err = errno;
        delete rec;
        return znt::error(interp, std::string(" Unable to open database: ") + std::strerror(err));
    }
    // O_ACCMODE masks out O_CREAT and O_EXCL, so rw, rwc and rwcx all count as writers.
    if ((flags & O_ACCMODE) == O_RDWR) {
        rec->writer = true;
        // false keeps the lines already in the journal; new ones are appended after them.
        rec->journal = db_open_journal(path, false);
        if (rec->journal < 0) {
            bdb185::close(rec->db);
            delete rec;
            return znt::error(interp, "could not open the journal file");
        }
        // Set only once the descriptor is valid, as db_close_journal closes it only when this is
        // set.
        rec->journaling = 1;
    }
    // On success the command holds rec, with db_object_free as its delete procedure. On failure
    // rec is still ours and is taken apart here.
    if (znt::create_command(interp, Tcl_GetString(objv[1]), cmd_db_object, rec, db_object_free) !=
        TCL_OK) {
        bdb185::close(rec->db);
        db_close_journal(rec);
        delete rec;
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, objv[1]);
    return TCL_OK;
}

// Only checks the argument count and converts; the escaping itself is done by znt::filter_crlf.
int cmd_vek_filtercrlf(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "Syntax: filtercrlf dataline");
    std::string out;
    znt::filter_crlf(db_text(objv[1]), out);
    znt::set_result(interp, out);
    return TCL_OK;
}

int cmd_vek_addbackcrlf(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "Syntax: addbackcrlf dataline");
    std::string out;
    znt::add_back_crlf(db_text(objv[1]), out);
    znt::set_result(interp, out);
    return TCL_OK;
}

}  // namespace

// Returns the result of register_commands. A new command of this family needs a row in the table.
int register_bdb_commands(Tcl_Interp* interp) {
    static const znt::CommandEntry commands[] = {
        {"bdb_open", cmd_bdb_open},
        {"bdb_recover", cmd_bdb_recover},
        {"vek_filtercrlf", cmd_vek_filtercrlf},
        {"vek_addbackcrlf", cmd_vek_addbackcrlf},
    };
    return znt::register_commands(interp, commands);
}
