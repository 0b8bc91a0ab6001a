#include "toolkit/bdb_lines.h"

#include <cctype>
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

bool read_db_line(Tcl_Channel chan, std::string& line, bool cut_short_ends, bool* failed) {
    *failed = false;
    Tcl_Obj* obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    int n = Tcl_GetsObj(chan, obj);
    bool got = false;
    if (n < 0) {
        *failed = !Tcl_Eof(chan) && !Tcl_InputBlocked(chan);
    } else if (n > 0 && !(cut_short_ends && Tcl_Eof(chan))) {
        int len = 0;
        const char* s = Tcl_GetStringFromObj(obj, &len);
        line.assign(s, len);
        got = true;
    }
    Tcl_DecrRefCount(obj);
    return got;
}

}  // namespace znt
