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

Tcl_Channel db_open_text_channel(const std::string& path, const char* access) {
    // Opened here rather than by name through Tcl, so that the path means
    // exactly what it means to the database library.
    int flags, mode;
    if (std::strcmp(access, "a+") == 0) {
        flags = O_RDWR | O_CREAT | O_APPEND;
        mode = TCL_READABLE | TCL_WRITABLE;
    } else if (std::strcmp(access, "w") == 0) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        mode = TCL_WRITABLE;
    } else {
        flags = O_RDONLY;
        mode = TCL_READABLE;
    }
    int fd = ::open(db_bytes(path).c_str(), flags | O_CLOEXEC, kDbFileMode);
    if (fd < 0) return nullptr;
    // Appending: the position is the file's size.
    if ((flags & O_APPEND) && lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return nullptr;
    }
    Tcl_Channel chan = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)), mode);
    if (chan == nullptr) {
        ::close(fd);
        return nullptr;
    }
    Tcl_SetChannelOption(nullptr, chan, "-encoding", "iso8859-1");
    return chan;
}

void db_close_journal(db_object* rec) {
    if (rec->journaling) {
        Tcl_Close(nullptr, rec->journal);
        rec->journal = nullptr;
        rec->journaling = 0;
    }
}

namespace {

const char kJournalWriteError[] = "Could not write to journal file";
const char kCheckpointWriteError[] = "Could not write to checkpoint file";

bool write_line(Tcl_Channel chan, const std::vector<std::string>& words) {
    std::string line;
    if (!znt::make_db_line(words, line)) return false;
    line += '\n';
    return Tcl_WriteChars(chan, line.data(), static_cast<int>(line.size())) >= 0;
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
    if (r < 0) return znt::error(interp, std::string(" checkpoint error: ") + std::strerror(errno));
    if (!out.flush() || !file.commit(db_bytes(checkpoint + ".bak")))
        return znt::error(interp, kCheckpointWriteError);
    return TCL_OK;
}

}  // namespace

int db_journal_write(Tcl_Interp* interp, Tcl_Channel journal, const char* op,
                     const std::string& key, const std::string& value) {
    if (!write_line(journal, {op, key, value}) || Tcl_Flush(journal) != TCL_OK) {
        Tcl_AppendResult(interp, kJournalWriteError, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int db_checkpoint(db_object* rec) {
    // The new checkpoint is whole on disk before it takes the place of the
    // previous one and before the journal restarts; at every moment the
    // files on disk rebuild the database.
    Tcl_Interp* interp = rec->interp;
    if (write_checkpoint_file(rec, rec->path + ".checkpoint") != TCL_OK) return TCL_ERROR;
    db_close_journal(rec);
    Tcl_Channel journal = db_open_text_channel(rec->path + ".journal", "w");
    if (journal == nullptr) return znt::error(interp, "could not clear out the journal file");
    rec->journal = journal;
    rec->journaling = 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
}
