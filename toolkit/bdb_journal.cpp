// Journal lines and checkpoints of database objects.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"
#include "toolkit/bdb_lines.h"
#include "toolkit/bdb_object.h"
#include "toolkit/common.h"

std::string db_text(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return std::string(s, len);
}

std::string db_bytes(const std::string& text) { return znt::to_bytes(text.c_str(), static_cast<int>(text.size())); }

int db_open_journal(const std::string& path, bool truncate) {
    // Opened here rather than by name through Tcl, so that the path means
    // exactly what it means to the database library.
    int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return ::open(db_bytes(path + ".journal").c_str(), flags, kDbFileMode);
}

void db_close_journal(db_object* rec) {
    if (rec->journaling) {
        ::close(rec->journal);
        rec->journal = -1;
        rec->journaling = 0;
    }
}

off_t db_journal_size(const db_object* rec) { return rec->journaling ? lseek(rec->journal, 0, SEEK_END) : -1; }

namespace {

const char kJournalWriteError[] = "Could not write to journal file";
const char kCheckpointWriteError[] = "Could not write to checkpoint file";

// Writes all of the bytes, or none: a partial write is cut off again.
bool append_whole(int fd, const std::string& bytes, off_t start) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int saved = n < 0 ? errno : EIO;
            if (done > 0) db_journal_take_back(fd, start);
            errno = saved;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Lines of a checkpoint collected into blocks for the file.
class CheckpointWriter {
public:
    explicit CheckpointWriter(ReplacementFile& file) : file_(file) {}
    bool add(const std::string& text) {
        buffer_ += znt::to_bytes(text.data(), static_cast<int>(text.size()));
        return buffer_.size() < kBlock || flush();
    }
    bool flush() {
        bool ok = file_.write(buffer_);
        buffer_.clear();
        return ok;
    }

private:
    static constexpr size_t kBlock = 65536;
    ReplacementFile& file_;
    std::string buffer_;
};

// Writes the whole database as the new checkpoint; the previous one stays
// as the .bak file. TCL_ERROR with the message set; nothing is changed then.
int write_checkpoint_file(db_object* rec, const std::string& checkpoint) {
    Tcl_Interp* interp = rec->interp;
    ReplacementFile file(db_bytes(checkpoint));
    if (!file.open()) return znt::error(interp, "could not open the checkpoint file");
    CheckpointWriter out(file);
    if (!out.add(bdb185::type_of(rec->db) == bdb185::Type::hash ? "1\n" : "0\n"))
        return znt::error(interp, kCheckpointWriteError);
    std::string key, value, line;
    int r = bdb185::seq(rec->db, key, value, bdb185::kFirst);
    while (r == 0) {
        if (!znt::make_db_line({znt::from_bytes(key), znt::from_bytes(value)}, line) ||
            !out.add(line + '\n'))
            return znt::error(interp, kCheckpointWriteError);
        r = bdb185::seq(rec->db, key, value, bdb185::kNext);
    }
    if (r < 0) return znt::error(interp, " checkpoint error: " + bdb185::error_text(errno));
    if (!out.flush() || !file.commit(db_bytes(checkpoint + ".bak")))
        return znt::error(interp, kCheckpointWriteError);
    return TCL_OK;
}

}  // namespace

int db_journal_write(Tcl_Interp* interp, int journal, const char* op, const std::string& key,
                     const std::string& value, off_t* start) {
    std::string line;
    *start = lseek(journal, 0, SEEK_END);
    if (*start < 0 || !znt::make_db_line({op, key, value}, line) ||
        !append_whole(journal, db_bytes(line + '\n'), *start)) {
        Tcl_AppendResult(interp, kJournalWriteError, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

void db_journal_take_back(int journal, off_t start) {
    // When even this fails nothing more can be done: the line stays.
    if (start >= 0 && ftruncate(journal, start) != 0) return;
}

int db_checkpoint(db_object* rec) {
    // The new checkpoint is whole on disk before it takes the place of the
    // previous one and before the journal restarts; at every moment the
    // files on disk rebuild the database.
    Tcl_Interp* interp = rec->interp;
    if (!rec->writer) return znt::error(interp, " checkpoint error: the database is open read-only");
    if (write_checkpoint_file(rec, rec->path + ".checkpoint") != TCL_OK) return TCL_ERROR;
    db_close_journal(rec);
    int journal = db_open_journal(rec->path, true);
    if (journal < 0) return znt::error(interp, "could not clear out the journal file");
    rec->journal = journal;
    rec->journaling = 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
}
