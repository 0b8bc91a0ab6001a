// Lines of database journals and checkpoints, as Tcl text.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace znt {

// CR/LF escaping of values, and its reversal; both append to out.
void filter_crlf(const std::string& text, std::string& out);
void add_back_crlf(const std::string& text, std::string& out);

// A journal or checkpoint line (without its line end) holding the words,
// the last one being the value. Reading it back (split_db_line) gives
// every word exactly; false if no such line can be made.
bool make_db_line(const std::vector<std::string>& words, std::string& line);

// Reads a line: the escaping is reversed over the whole line, then the
// line is split as a list. False when it is no list.
bool split_db_line(const std::string& line, std::vector<std::string>& words);

// Reads the lines of a journal or checkpoint file, as Tcl text. A line ends
// at LF, CR LF or CR. Reading stops at the size the file had when it was
// opened, so a file that never ends (a device) cannot be read at all.
class DbLineReader {
public:
    DbLineReader() = default;
    ~DbLineReader();
    DbLineReader(const DbLineReader&) = delete;
    DbLineReader& operator=(const DbLineReader&) = delete;

    // Opens a regular file (native path); false with errno set otherwise.
    bool open(const std::string& native);
    // The next line. False at the end of the file or at an empty line, and
    // with cut_short_ends at a last line without its line end (as a journal
    // write interrupted by a crash leaves it); failed() then tells a read
    // error or a line too long to be one.
    bool next(std::string& line, bool cut_short_ends);
    bool failed() const { return failed_; }

private:
    bool fill(size_t& scan);
    int fd_ = -1;
    unsigned long long left_ = 0;  // bytes of the file not read yet
    std::string buffer_;
    size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace znt
