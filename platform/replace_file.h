// Replacing a file's content without rewriting it in place: the new
// content goes to a fresh file beside it, which is then renamed over the
// old name, so a process that has the old file open keeps a whole copy.
//
// Durability: unless the caller asks for none, the new file is flushed to
// disk before the rename and the directory after it, so a crash at any
// moment leaves either the old file or the new one, whole, under the name.
// Any failure leaves the old file as it was and removes the new one.
#pragma once

#include <string>

enum class Sync {
    to_disk,  // the new file and the directory reach the disk
    none,     // for files that need not survive a crash (temporary uploads)
};

class ReplacementFile {
public:
    // path is a native (byte) file name; new_mode the permissions of a
    // file that does not exist yet (an existing file keeps its own).
    explicit ReplacementFile(std::string path, Sync sync = Sync::to_disk, int new_mode = 0660);
    ~ReplacementFile();  // discards the new file unless committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file. False with errno set when it cannot be created.
    bool open();
    bool write(const char* data, size_t len);
    bool write(const std::string& s) { return write(s.data(), s.size()); }
    // Makes the new file current under the path. With keep_old, the file
    // the path named until now stays under that name as well (replacing
    // whatever it named). False with errno set; the old file is then whole
    // under the path and the new one is gone, except when only the final
    // sync of the directory failed (the new file is then in place).
    bool commit(const std::string& keep_old = std::string());
    // Removes the new file; the old one stays as it was.
    void discard();

private:
    std::string target_;
    std::string temp_;
    Sync sync_;
    int new_mode_;
    int fd_ = -1;
};

// Makes from, a file already written and closed by someone else, current
// under to, with the same durability and keep_old rule as
// ReplacementFile::commit. On failure from stays where it was.
bool rename_into_place(const std::string& from, const std::string& to, Sync sync = Sync::to_disk,
                       const std::string& keep_old = std::string());

// Flushes a directory's entries (new names, renames) to disk.
bool sync_directory(const std::string& dir);
// The directory that holds path ("." for a bare name).
std::string directory_of(const std::string& path);

// For tests only: makes the next call of a step of the replacement fail
// with the error number err.
enum class ReplaceStep { create, write, sync, rename };
void replace_file_fail_next(ReplaceStep step, int err);
