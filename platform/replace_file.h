// Replacing a file's content without rewriting it in place: the new
// content goes to a fresh file beside it, which is then renamed over the
// old name, so a process that has the old file open keeps a whole copy.
#pragma once

#include <string>

class ReplacementFile {
public:
    // path is a native (byte) file name.
    explicit ReplacementFile(std::string path);
    ~ReplacementFile();  // discards the new file unless committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file (mode 0660, or the old file's mode). False with
    // errno set when it cannot be created.
    bool open();
    bool write(const char* data, size_t len);
    bool write(const std::string& s) { return write(s.data(), s.size()); }
    // Closes the new file and renames it over the old name.
    bool commit();
    // Removes the new file; the old one stays as it was.
    void discard();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};
