/*
 * Replaces a file by filling a temporary file beside it and renaming that over the target, so the
 * target is not written in place. A ReplacementFile goes through open, write and commit; discard,
 * which the destructor and open also run, drops a file that was not committed. commit and
 * rename_into_place share put_in_place, which handles the second name for the old file, the rename
 * and the directory sync. Failures return false, with errno carried past several of the clean-up
 * calls.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

namespace {

struct Injected {
    bool armed = false;
    ReplaceStep step = ReplaceStep::write;
    int err = 0;
};
Injected g_injected;

// True (with errno set) when a test asked this step to fail now.
bool injected(ReplaceStep step) {
    if (!g_injected.armed || g_injected.step != step) return false;
    // Disarmed on use, so a retry of the same step goes through.
    g_injected.armed = false;
    errno = g_injected.err;
    return true;
}

bool sync_fd(int fd) {
    if (injected(ReplaceStep::sync)) return false;
    return fsync(fd) == 0;
}

bool sync_path(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = sync_fd(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// Gives the file at path the second name keep_old. *moved tells that the
// file had to be moved there (no hard links here), so that a failure after
// this step can put it back.
bool keep_old_name(const std::string& path, const std::string& keep_old, bool* moved) {
    *moved = false;
    // link refuses a name that exists, so a leftover has to go first; ENOENT means there was none.
    if (unlink(keep_old.c_str()) != 0 && errno != ENOENT) return false;
    // ENOENT is taken to mean that there is no old file to keep, which counts as success.
    if (link(path.c_str(), keep_old.c_str()) == 0 || errno == ENOENT) return true;
    // After this fallback nothing stands at path until the new file is renamed there or the old
    // one is moved back.
    if (rename(path.c_str(), keep_old.c_str()) == 0) {
        *moved = true;
        return true;
    }
    return errno == ENOENT;
}

// The rename and what follows it. On failure target is whole and temp
// stays where it was.
bool put_in_place(const std::string& temp, const std::string& target, Sync sync,
                  const std::string& keep_old) {
    bool moved = false;
    if (!keep_old.empty() && !keep_old_name(target, keep_old, &moved)) return false;
    if (injected(ReplaceStep::rename) || rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        if (moved) rename(keep_old.c_str(), target.c_str());
        errno = saved;
        return false;
    }
    if (sync == Sync::none) return true;
    std::string dir = directory_of(target);
    // The new name is an entry in the directory, so the directory itself is synced to make the
    // rename last through a crash.
    bool ok = sync_directory(dir);
    // The sync stands before "&& ok" so that it runs even when the first one failed.
    if (!keep_old.empty() && directory_of(keep_old) != dir) ok = sync_directory(directory_of(keep_old)) && ok;
    return ok;
}

}  // namespace

std::string directory_of(const std::string& path) {
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

void replace_file_fail_next(ReplaceStep step, int err) { g_injected = {true, step, err}; }

ReplacementFile::ReplacementFile(std::string path, Sync sync, int new_mode)
    : target_(std::move(path)), sync_(sync), new_mode_(new_mode) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open() {
    discard();
    // A symbolic link keeps pointing where it did: its target is replaced.
    struct stat st;
    bool exists = false;
    mode_t mode = 0;
    if (lstat(target_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(target_.c_str(), resolved) != nullptr) target_ = resolved;
        }
        if (stat(target_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            exists = true;
            mode = st.st_mode & 07777;
        }
    }
    std::random_device rd;
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (injected(ReplaceStep::create)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary file lies in the target's directory because rename cannot cross file
        // systems.
        std::string name = target_ + ".new";
        // The - 1 leaves the string's closing zero out of the choice.
        for (int i = 0; i < 6; ++i) name += chars[rd() % (sizeof chars - 1)];
        // O_EXCL makes the call fail on a name already taken, and the loop then tries another one.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode_);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // fchmod is not cut down by the umask as the mode given to open is, so the old file's
        // permission bits can carry over.
        if (exists) fchmod(fd, mode);
        fd_ = fd;
        temp_ = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool ReplacementFile::write(const char* data, size_t len) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    while (len > 0) {
        if (injected(ReplaceStep::write)) return false;
        // write may take fewer bytes than asked; the loop goes on with the rest.
        ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplacementFile::commit(const std::string& keep_old) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The descriptor and the name move into locals, so the object is empty whatever the outcome: a
    // second commit fails with EBADF, and discard finds nothing to remove.
    int fd = fd_;
    fd_ = -1;
    std::string temp = std::move(temp_);
    temp_.clear();
    // The content is synced before the rename; otherwise a crash could leave the target's name on
    // data that had not reached the disk.
    bool ok = sync_ == Sync::none || sync_fd(fd);
    int saved = errno;
    // close can report a late write error, and the file is then not put in place.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && put_in_place(temp, target_, sync_, keep_old)) return true;
    if (ok) saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) close(fd_);
    // Resetting both fields makes a repeated call do nothing.
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool rename_into_place(const std::string& from, const std::string& to, Sync sync,
                       const std::string& keep_old) {
    // As in commit, the content goes to disk before the rename, but a failure here does not unlink
    // from.
    if (sync == Sync::to_disk && !sync_path(from)) return false;
    return put_in_place(from, to, sync, keep_old);
}
