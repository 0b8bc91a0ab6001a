#include "toolkit/bdb_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "toolkit/common.h"

namespace znt {

void filter_crlf(const std::string& text, std::string& out) {
    if (text.find_first_of("\r\n") == std::string::npos) {
        out += text;
        return;
    }
    for (char c : text) {
        if (c == '\n')
            out += "\\012";
        else if (c == '\r')
            out += "\\015";
        else
            out += c;
    }
}

void add_back_crlf(const std::string& text, std::string& out) {
    // The escapes are ASCII, so the scan over Tcl's internal form matches
    // one over characters.
    const size_t n = text.size();
    size_t i = 0;
    while (i + 3 < n) {
        char c = text[i];
        if (c == '\\' && text[i + 1] == '\\') {
            out.append(text, i, 2);
            i += 2;
        } else if (c == '\\' && text[i + 1] == '0' && text[i + 2] == '1') {
            if (text[i + 3] == '2') {
                out += '\n';
                i += 4;
            } else if (text[i + 3] == '5') {
                out += '\r';
                i += 4;
            } else {
                out.append(text, i, 2);
                i += 2;
            }
        } else {
            out += c;
            ++i;
        }
    }
    out.append(text, i, std::string::npos);
}

bool split_db_line(const std::string& line, std::vector<std::string>& words) {
    std::string text;
    add_back_crlf(line, text);
    return split_list(nullptr, text.c_str(), words);
}

namespace {

bool bare_word(const std::string& w) {
    if (w.empty()) return false;
    for (unsigned char c : w) {
        if (!(std::isalnum(c) || std::strchr("_.:/+-", c))) return false;
    }
    return true;
}

// A quoted list element whose reading survives the escape reversal: every
// backslash is doubled (the reversal leaves a doubled backslash alone),
// line breaks become the escapes the reversal turns back into them (raw
// breaks are fine inside quotes), and NUL is an octal escape.
std::string quoted_word(const std::string& w) {
    std::string q = "\"";
    for (size_t i = 0; i < w.size(); ++i) {
        unsigned char c = w[i];
        if (c == '\\')
            q += "\\\\";
        else if (c == '"')
            q += "\\\"";
        else if (c == '\n')
            q += "\\012";
        else if (c == '\r')
            q += "\\015";
        else if (c == 0xC0 && i + 1 < w.size() && static_cast<unsigned char>(w[i + 1]) == 0x80) {
            q += "\\000";
            ++i;
        } else
            q += static_cast<char>(c);
    }
    q += '"';
    return q;
}

bool reads_back(const std::string& line, const std::vector<std::string>& words) {
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    std::vector<std::string> back;
    return split_db_line(line, back) && back == words;
}

}  // namespace

bool make_db_line(const std::vector<std::string>& words, std::string& line) {
    // The plain form: a list with the value CR/LF-escaped. It reads back
    // exactly for most values; others get the quoted form.
    std::vector<std::string> plain(words);
    if (!plain.empty()) {
        std::string escaped;
        filter_crlf(plain.back(), escaped);
        plain.back() = escaped;
    }
    line = merge_list(plain);
    if (reads_back(line, words)) return true;
    line.clear();
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) line += ' ';
        line += bare_word(words[i]) ? words[i] : quoted_word(words[i]);
    }
    return reads_back(line, words);
}

namespace {

constexpr size_t kChunk = 65536;
// No line that a put can write is this long: a longer one is damage.
constexpr size_t kLongestLine = size_t(1) << 29;

}  // namespace

DbLineReader::~DbLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool DbLineReader::open(const std::string& native) {
    fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        failed_ = true;  // only a regular file has an end
    else
        left_ = static_cast<unsigned long long>(st.st_size);
    return true;
}

// Reads the next piece of the file after the unread part of the buffer;
// scan, a position in the buffer, moves with it.
bool DbLineReader::fill(size_t& scan) {
    buffer_.erase(0, at_);
    scan -= at_;
    at_ = 0;
    const size_t want = left_ < kChunk ? static_cast<size_t>(left_) : kChunk;
    const size_t had = buffer_.size();
    buffer_.resize(had + want);
    ssize_t n;
    do {
        n = ::read(fd_, &buffer_[had], want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    buffer_.resize(had + static_cast<size_t>(n));
    // A file that shrank ends where it ends now.
    left_ = n == 0 ? 0 : left_ - static_cast<unsigned long long>(n);
    return true;
}

bool DbLineReader::next(std::string& line, bool cut_short_ends) {
    if (failed_) return false;
    size_t scan = at_;
    for (;;) {
        size_t p = buffer_.find_first_of("\r\n", scan);
        if (p != std::string::npos && !(buffer_[p] == '\r' && p + 1 == buffer_.size() && left_ > 0)) {
            const size_t begin = at_;
            at_ = p + 1;
            if (buffer_[p] == '\r' && at_ < buffer_.size() && buffer_[at_] == '\n') ++at_;
            // An empty line ends the file.
            if (p == begin) return false;
            line = from_bytes(buffer_.data() + begin, p - begin);
            return true;
        }
        if (p != std::string::npos) {
            scan = p;  // a CR at the end of what is read: an LF may follow
        } else if (left_ == 0) {
            if (at_ == buffer_.size()) return false;
            const size_t begin = at_;
            at_ = buffer_.size();
            if (cut_short_ends) return false;
            line = from_bytes(buffer_.data() + begin, buffer_.size() - begin);
            return true;
        } else {
            scan = buffer_.size();
        }
        if (buffer_.size() - at_ > kLongestLine) {
            failed_ = true;
            return false;
        }
        if (!fill(scan)) return false;
    }
}

}  // namespace znt
