// Journal lines and checkpoints of database objects.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int channel_fd(Tcl_Channel chan) {
    ClientData handle = nullptr;
    if (Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle) != TCL_OK) return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

void sync_directory_of(const std::string& native) {
    std::string dir = native;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

// Writes the whole database to a new file at tmp and makes it reach the
// disk. TCL_ERROR with the message set; the file is then removed.
int write_checkpoint_file(db_object* rec, const std::string& tmp) {
    Tcl_Interp* interp = rec->interp;
    std::string native = db_bytes(tmp);
    Tcl_Channel out = db_open_text_channel(tmp, "w");
    if (out == nullptr) return znt::error(interp, "could not open the checkpoint file");
    auto abandon = [&](const std::string& message) {
        Tcl_Close(nullptr, out);
        unlink(native.c_str());
        return znt::error(interp, message);
    };

    const char* header = bdb185::type_of(rec->db) == bdb185::Type::hash ? "1\n" : "0\n";
    if (Tcl_WriteChars(out, header, 2) < 0) return abandon(kCheckpointWriteError);
    std::string key, value;
    int r = bdb185::seq(rec->db, key, value, bdb185::kFirst);
    while (r == 0) {
        if (!write_line(out, {znt::from_bytes(key), znt::from_bytes(value)}))
            return abandon(kCheckpointWriteError);
        r = bdb185::seq(rec->db, key, value, bdb185::kNext);
    }
    if (r < 0) return abandon(std::string(" checkpoint error: ") + std::strerror(errno));
    if (Tcl_Flush(out) != TCL_OK) return abandon(kCheckpointWriteError);
    int fd = channel_fd(out);
    if (fd < 0 || fsync(fd) != 0) return abandon(kCheckpointWriteError);
    if (Tcl_Close(nullptr, out) != TCL_OK) {
        unlink(native.c_str());
        return znt::error(interp, kCheckpointWriteError);
    }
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
    // The new checkpoint is whole on disk before the previous one steps
    // aside and before the journal restarts; at every moment the files
    // on disk rebuild the database.
    Tcl_Interp* interp = rec->interp;
    const std::string checkpoint = rec->path + ".checkpoint";
    const std::string tmp = checkpoint + ".new";
    if (write_checkpoint_file(rec, tmp) != TCL_OK) return TCL_ERROR;

    const std::string n_checkpoint = db_bytes(checkpoint);
    const std::string n_bak = db_bytes(checkpoint + ".bak");
    const std::string n_tmp = db_bytes(tmp);
    unlink(n_bak.c_str());
    if (link(n_checkpoint.c_str(), n_bak.c_str()) != 0 && errno != ENOENT &&
        rename(n_checkpoint.c_str(), n_bak.c_str()) != 0 && errno != ENOENT) {
        unlink(n_tmp.c_str());
        return znt::error(interp, kCheckpointWriteError);
    }
    if (rename(n_tmp.c_str(), n_checkpoint.c_str()) != 0) {
        unlink(n_tmp.c_str());
        return znt::error(interp, kCheckpointWriteError);
    }
    sync_directory_of(n_checkpoint);

    db_close_journal(rec);
    Tcl_Channel journal = db_open_text_channel(rec->path + ".journal", "w");
    if (journal == nullptr) return znt::error(interp, "could not clear out the journal file");
    rec->journal = journal;
    rec->journaling = 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
}
