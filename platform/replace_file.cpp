#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

ReplacementFile::ReplacementFile(std::string path) : target_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open() {
    discard();
    // A symbolic link keeps pointing where it did: its target is replaced.
    struct stat st;
    bool exists = false;
    mode_t mode = 0660;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target_ + ".new";
        for (int i = 0; i < 6; ++i) name += chars[rd() % (sizeof chars - 1)];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (exists) fchmod(fd, mode);
        fd_ = fd;
        temp_ = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool ReplacementFile::write(const char* data, size_t len) {
    if (fd_ < 0) return false;
    while (len > 0) {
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

bool ReplacementFile::commit() {
    if (fd_ < 0) return false;
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
        int saved = errno;
        unlink(temp_.c_str());
        temp_.clear();
        errno = saved;
        return false;
    }
    temp_.clear();
    return true;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
