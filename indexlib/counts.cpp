/*
 * Converts 32-bit values to and from the two stored forms: text counts and 8-byte fields. HQ4_NONE
 * has a text of its own, "$", and as the result of a field read it also stands for a short read.
 */
#include "indexlib/counts.h"

#include "indexlib/xstdio.h"

namespace hq4 {

void format_count(char* buffer, uint32_t value) {
    if (value == HQ4_NONE)
        std::snprintf(buffer, COUNT_TEXT_SIZE, "$");
    else
        std::snprintf(buffer, COUNT_TEXT_SIZE, "%lu", static_cast<unsigned long>(value));
}

void write_count(FILE* file, uint32_t value) {
    char text[COUNT_TEXT_SIZE];
    format_count(text, value);
    std::fputs(text, file);
}

uint32_t parse_count(const char** cursor) {
    const char* p = *cursor;
    if (*p == '$') {
        *cursor = p + 1;
        return HQ4_NONE;
    }
    // The sum wraps modulo 2^32: "4294967296" gives 0.
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + uint32_t(*p++ - '0');
    *cursor = p;
    return v;
}

uint32_t parse_count_stream(xstream* stream, int* current) {
    int c = *current;
    if (c == '$') {
        *current = xs_getc(stream);
        return HQ4_NONE;
    }
    uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + uint32_t(c - '0');
        c = xs_getc(stream);
    }
    *current = c;
    return v;
}

void write_u64le(FILE* file, uint32_t value) {
    // The upper four bytes are zero, so 0x01020304 is stored as 04 03 02 01 00 00 00 00.
    unsigned char b[U64LE_SIZE] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                   uint8_t(value >> 24), 0, 0, 0, 0};
    fwrite_unlocked(b, 1, sizeof b, file);
}

uint32_t read_u64le(xstream* stream) {
    uint32_t v = stream->ops->get64low(stream);
    // The flags count only after the read, as it is the read that sets them.
    return (stream->flags & (XS_EOF | XS_ERROR)) ? HQ4_NONE : v;
}

}  // namespace hq4
