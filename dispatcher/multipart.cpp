// Multipart splitter: cuts a body into a tree of parts, nested multipart
// containers becoming parents of their inner parts.
#include <cstring>
#include <new>
#include <string_view>

#include "dispatcher/request_record.h"

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only s is folded, so prefix must be in lower case.
bool starts_with_nocase(std::string_view s, size_t at, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (at > s.size() || s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = s[at + i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a += 32;
        if (a != b) return false;
    }
    return true;
}

// "--" B, then zero or more "--".
bool is_delimiter(std::string_view line, const std::string& b) {
    if (line.size() < 2 + b.size() || line.compare(0, 2, "--") != 0 ||
        line.compare(2, b.size(), b) != 0)
        return false;
    // With boundary "ab", "--ab" and "--ab--" pass, "--abc" fails on its odd remainder, and
    // "--abcd" fails because the remainder is not dashes.
    size_t rest = line.size() - 2 - b.size();
    if (rest % 2) return false;
    for (size_t i = 2 + b.size(); i < line.size(); ++i)
        if (line[i] != '-') return false;
    return true;
}

// Looks at the shape alone; whether the boundary between the dashes is the right one is for the
// caller to check.
bool has_end_tag_shape(std::string_view line) {
    return line.size() >= 5 && line.compare(0, 2, "--") == 0 &&
           line.compare(line.size() - 2, 2, "--") == 0;
}

// "content-type:" in any case, blanks, then "multipart/".
bool opens_container(std::string_view line) {
    if (!starts_with_nocase(line, 0, "content-type:")) return false;
    // 13 is the length of "content-type:".
    size_t i = 13;
    while (i < line.size() && line[i] == ' ') ++i;
    return starts_with_nocase(line, i, "multipart/");
}

// Records the failure without undoing anything: parts found before it stay in the record.
void fail(RequestRecord& rec, const char* message) {
    rec.status = 1;
    rec.message = message;
}

// Reads the boundary parameter of text into b; a failure sets the record.
bool read_boundary(RequestRecord& rec, const std::string& text, std::string& b) {
    if (!boundary_parameter(text, b)) {
        fail(rec, "Could not locate boundary tag");
        return false;
    }
    // boundary_parameter takes up to 74 characters, more than the 70 allowed here, so an overlong
    // unquoted boundary is reported instead of being cut to a legal length.
    if (b.empty() || b.size() > 70) {
        fail(rec, "Unsupported/illegal boundary tag");
        return false;
    }
    return true;
}

}  // namespace

// Moves from one ";" or "," to the next and takes the first parameter that starts with boundary=,
// written all in lower or all in upper case. A quoted value must have its closing quote within the
// limit.
bool boundary_parameter(const std::string& text, std::string& boundary) {
    size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] != ';' && text[i] != ',') ++i;
        if (i >= text.size()) return false;
        ++i;
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size()) return false;
        if (text.compare(i, 9, "boundary=") == 0 || text.compare(i, 9, "BOUNDARY=") == 0) break;
    }
    i += 9;
    if (i < text.size() && text[i] == '"') {
        size_t close = text.find('"', i + 1);
        if (close == std::string::npos || close - (i + 1) > 74) return false;
        boundary = text.substr(i + 1, close - (i + 1));
        return true;
    }
    size_t end = i;
    while (end < text.size() && !is_space(text[end]) && end - i < 74) ++end;
    boundary = text.substr(i, end - i);
    return true;
}

namespace {

// Each pass starts on a tag line. An opening tag adds a part, reads its headers and then its
// content up to the next tag; an end tag steps back to the enclosing container. The variables
// current, boundary and in_force always describe the level being read, and must change together.
void split_body(RequestRecord& rec) {
    std::string boundary;
    if (!read_boundary(rec, rec.content_type, boundary)) return;
    rec.boundaries.push_back(boundary);
    uint32_t in_force = 0;  // index of boundary in rec.boundaries

    BodyLines reader{rec.body, rec.body ? static_cast<size_t>(rec.content_length) : 0};
    const size_t size = reader.size;

    // Skips text before the first tag. An empty line stops the skip too, and since the reader
    // returns empty lines at the end of the body, the loop always ends.
    BodyLines::Line line = reader.next();
    while (!line.text.empty() && !is_delimiter(line.text, boundary)) line = reader.next();

    uint32_t current = 0;  // part number; 0: none yet
    // A tag that is the last line of the body leaves the cursor at or past size, so the loop ends
    // without looking at it.
    while (reader.cursor < size) {
        if (line.text.compare(0, 2, "--") != 0) {
            fail(rec, "Can't find a boundary tag");
            return;
        }
        if (has_end_tag_shape(line.text)) {
            // The size test admits just one pair of closing dashes, although is_delimiter accepts
            // more.
            if (line.text.size() != boundary.size() + 4 || !is_delimiter(line.text, boundary)) {
                fail(rec, "Message syntax error: bad end tag");
                return;
            }
            if (!current) return;
            if (const uint32_t parent = rec.parts[current - 1].parent) {
                // The container becomes current again, so the next part is linked as its sibling
                // and is read with the boundary of its level.
                current = parent;
                in_force = rec.parts[current - 1].boundary;
                boundary = rec.boundaries[in_force];
            }
            line = reader.next();
            continue;
        }

        // Growing the vector can move the parts, so the references below are taken after this line
        // and must not be kept across passes.
        rec.parts.emplace_back();
        const uint32_t number = static_cast<uint32_t>(rec.parts.size());
        PartRecord& part = rec.parts.back();
        if (current) {
            PartRecord& cur = rec.parts[current - 1];
            // The first part after a container's headers becomes its child, and clearing the flag
            // makes sure that happens once. If part 1 is a container with parts 2 and 3 inside, 1
            // gets child 2, 2 gets next 3, and a part after the inner end tag becomes next of 1.
            if (cur.container) {
                cur.container = 0;
                cur.child = number;
                part.parent = current;
            } else {
                cur.next = number;
                part.parent = cur.parent;
            }
        }
        // Stored before the headers are read, because a boundary declared there applies to the
        // part's children and not to its siblings.
        part.boundary = in_force;
        current = number;

        part.headers_at = static_cast<uint32_t>(reader.cursor);
        for (line = reader.next(); !line.text.empty(); line = reader.next()) {
            ++part.header_count;
            if (opens_container(line.text)) {
                part.container = 1;
                if (!read_boundary(rec, std::string(line.text), boundary)) return;
                rec.boundaries.push_back(boundary);
                in_force = static_cast<uint32_t>(rec.boundaries.size() - 1);
            }
        }

        size_t start = reader.cursor;
        do {
            line = reader.next();
        } while (!line.reaches_end && !is_delimiter(line.text, boundary));
        // The CR LF before a tag belongs to the tag, hence the 2. Content "hi" at 100 puts the tag
        // at 104, and 104 - 100 - 2 = 2. A tag directly after the headers gives -2, which is
        // stored as 0.
        long length = static_cast<long>(line.start) - static_cast<long>(start) - 2;
        // The reader's cursor can run past the body, so the offset is held to its size.
        part.data = static_cast<uint32_t>(start < size ? start : size);
        part.length = length < 0 ? 0 : static_cast<int32_t>(length);
    }
}

}  // namespace

void multipart_split(RequestRecord& rec) {
    try {
        split_body(rec);
    } catch (const std::bad_alloc&) {
        fail(rec, "Ran out of memory during parse.");
    }
}
