// bdb_recover: rebuilds a database from its checkpoint and journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/replace_file.h"
#include "toolkit/bdb_lines.h"
#include "toolkit/bdb_object.h"
#include "toolkit/common.h"

namespace {

std::string error_text(int err) { return std::strerror(err); }

// What one recovery holds open; closed on every way out.
struct Recovery {
    Tcl_Interp* interp;
    std::string file;  // Tcl text
    std::unique_ptr<znt::DbLineReader> reader;
    bdb185::Handle* db = nullptr;
    bool rebuilding = false;  // the .recover file is ours to remove

    ~Recovery() {
        if (db) bdb185::close(db);
        if (rebuilding) unlink(native(".recover").c_str());
    }
    std::string native(const char* suffix) const { return db_bytes(file + suffix); }
    int fail(const std::string& message) { return znt::error(interp, message); }
    bool open(const char* suffix) {
        reader = std::make_unique<znt::DbLineReader>();
        return reader->open(native(suffix));
    }

    // Replays the lines of the open file; min is the words a line needs.
    int replay(size_t min, const char* format_error, bool journal) {
        std::string line;
        std::vector<std::string> words;
        // A checkpoint is written whole; only a journal can end in a cut line.
        while (reader->next(line, journal)) {
            if (!znt::split_db_line(line, words) || words.size() < min) return fail(format_error);
            int r = 0;
            if (!journal)
                r = bdb185::put(db, db_bytes(words[0]), db_bytes(words[1]), 0);
            else if (words[0] == "put")
                r = bdb185::put(db, db_bytes(words[1]), db_bytes(words[2]), 0);
            else if (words[0] == "delete")
                r = bdb185::del(db, db_bytes(words[1]));
            if (r < 0) return fail(" put error: " + error_text(errno));
        }
        if (reader->failed())
            return fail(journal ? "could not read the journal file" : "could not read the checkpoint file");
        reader.reset();
        return TCL_OK;
    }
};

}  // namespace

int cmd_bdb_recover(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2)
        return znt::error(interp, std::string(" insufficient arguments ") + Tcl_GetString(objv[0]) + " filename ");
    Recovery rc{interp, Tcl_GetString(objv[1]), nullptr};

    struct stat st;
    if (stat(rc.native(".checkpoint").c_str(), &st) != 0)
        return rc.fail(" Cannot recover, a checkpoint file does not exist: " + error_text(errno));
    if (!rc.open(".checkpoint")) return rc.fail("could not open the checkpoint file");
    std::string first;
    if (!rc.reader->next(first, false)) {
        if (rc.reader->failed()) return rc.fail("could not read the checkpoint file");
        return rc.fail("checkpoint file is corrupted");
    }
    const bdb185::Type type = std::atoi(first.c_str()) == 1 ? bdb185::Type::hash : bdb185::Type::btree;

    // The rebuild file, and whatever an earlier recovery that failed left
    // of it, are this recovery's own.
    const std::string n_recover = rc.native(".recover");
    unlink(n_recover.c_str());
    bdb185::remove_creation_leftover(n_recover);
    bdb185::BtreeInfo btree;
    bdb185::HashInfo hash;
    rc.db = bdb185::open(n_recover, O_RDWR | O_CREAT | O_EXCL, kDbFileMode, type, btree, hash);
    if (rc.db == nullptr) {
        if (errno == ENOMEM) return rc.fail(" insufficient memory to open database ");
        return rc.fail(" Unable to open database: " + error_text(errno));
    }
    rc.rebuilding = true;
    if (rc.replay(2, "checkpoint file is in wrong format", false) != TCL_OK) return TCL_ERROR;

    if (!rc.open(".journal")) return rc.fail("could not open the journal file");
    if (rc.replay(3, "journal file is in wrong format", true) != TCL_OK) return TCL_ERROR;
    int r = bdb185::close(rc.db);
    int err = errno;
    rc.db = nullptr;
    if (r < 0) return rc.fail(" close error: " + error_text(err));

    // The rebuilt file takes the database's place, and the old one stays
    // as the .old file; the checkpoint and the journal stay until the fresh
    // checkpoint below replaces them, so the files on disk rebuild the
    // database at every moment.
    const std::string n_file = rc.native("");
    if (!rename_into_place(n_recover, n_file, Sync::to_disk, rc.native(".old")))
        return rc.fail(" Unable to replace database: " + error_text(errno));
    rc.rebuilding = false;

    // The recovery is the writer of the rebuilt file: its checkpoint
    // restarts the journal.
    db_object rec;
    rec.path = rc.file;
    rec.interp = interp;
    rec.writer = true;
    rec.db = bdb185::open(n_file, O_RDONLY, kDbFileMode, type, btree, hash);
    if (rec.db == nullptr) return rc.fail(" Unable to open database: " + error_text(errno));
    int code = db_checkpoint(&rec);
    bdb185::close(rec.db);
    db_close_journal(&rec);
    if (code == TCL_OK) Tcl_ResetResult(interp);
    return TCL_OK;
}
