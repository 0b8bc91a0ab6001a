/*
 * Owns the raw body of a request and cuts lines and part contents out of it on demand, since parts
 * hold offsets and counts, not copies. BodyLines::next serves both the splitter, which records
 * where headers begin, and header_lines, which reads them again, so a change to how lines end
 * affects both. clear_request empties the record so that it can serve another request.
 */
#include <cstdlib>
#include <cstring>

#include "dispatcher/request_record.h"

RequestRecord::~RequestRecord() { free_body(); }

void RequestRecord::clear_request() {
    env.clear();
    list_fields.clear();
    // A large request gives its memory back.
    std::vector<PartRecord>().swap(parts);
    std::vector<std::string>().swap(boundaries);
    status = 0;
    message.clear();
    free_body();
    content_length = 0;
    has_content_type = false;
    content_type.clear();
}

void RequestRecord::free_body() {
    // The body must come from malloc. Setting it to null makes a second call harmless.
    std::free(body);
    body = nullptr;
}

// The old body is freed first, so bytes must not point into it. The extra byte keeps the
// allocation non-zero for an empty body.
bool RequestRecord::set_body(const char* bytes, size_t len) {
    free_body();
    body = static_cast<char*>(std::malloc(len + 1));
    if (!body) return false;
    if (len) std::memcpy(body, bytes, len);
    content_length = static_cast<long>(len);
    return true;
}

const PartRecord* RequestRecord::find_part(long n) const {
    if (n < 1 || n > part_count()) return nullptr;
    return &parts[static_cast<size_t>(n - 1)];
}

std::vector<std::string> RequestRecord::header_lines(const PartRecord& part) const {
    std::vector<std::string> lines;
    BodyLines reader{body, body ? static_cast<size_t>(content_length) : 0, part.headers_at};
    for (uint32_t i = 0; i < part.header_count; ++i) lines.emplace_back(reader.next().text);
    return lines;
}

BodyLines::Line BodyLines::next() {
    Line line{cursor, std::string_view(), true};
    if (cursor >= size) {
        // The cursor still advances here, by the width of a CR LF, so a caller can go on reading
        // empty lines past the end.
        cursor += 2;
        return line;
    }
    const char* from = body + cursor;
    size_t left = size - cursor;
    const char* cr = nullptr;
    for (const char* p = from; left >= 2 && p <= from + left - 2;) {
        // The range leaves out the body's last byte, so p[1] is still inside the body.
        p = static_cast<const char*>(std::memchr(p, '\r', from + left - 1 - p));
        if (!p) break;
        if (p[1] == '\n') {
            cr = p;
            break;
        }
        ++p;
    }
    if (cr) {
        line.text = std::string_view(from, static_cast<size_t>(cr - from));
        line.reaches_end = false;
        cursor += static_cast<size_t>(cr - from) + 2;
    } else {
        line.text = std::string_view(from, left);
        // Moves on as if a CR LF had followed the last line.
        cursor = size + 2;
    }
    return line;
}

std::string RequestRecord::part_content(const PartRecord& part) const {
    if (!body || part.length <= 0) return std::string();
    size_t size = static_cast<size_t>(content_length);
    if (part.data >= size) return std::string();
    size_t len = static_cast<size_t>(part.length);
    if (len > size - part.data) len = size - part.data;
    return std::string(body + part.data, len);
}
