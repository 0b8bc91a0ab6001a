// Numbers in the engine's files: counts in text with "$" for 0xFFFFFFFF,
// and 8-byte little-endian fields that carry a 32-bit value.
#pragma once

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct xstream;

inline constexpr uint32_t HQ4_NONE = 0xFFFFFFFFu;

// The text of a count: the ten digits of the largest u32 and a NUL.
inline constexpr int COUNT_TEXT_SIZE = 11;
static_assert(COUNT_TEXT_SIZE == sizeof "4294967295");
// An 8-byte little-endian field.
inline constexpr int U64LE_SIZE = 8;

// buffer needs room for COUNT_TEXT_SIZE bytes.
void format_count(char* buffer, uint32_t value);
void write_count(FILE* file, uint32_t value);
// Reads "$" or decimal digits at *cursor and moves past them; no digit
// gives 0 and leaves the cursor.
uint32_t parse_count(const char** cursor);
// The same on a stream: *current is the character already read, and is
// left on the first character after the number (-1 at the end).
uint32_t parse_count_stream(xstream* stream, int* current);

void write_u64le(FILE* file, uint32_t value);
// The low 32 bits of the next 8-byte field; 0xFFFFFFFF when the stream
// ended inside it (or a read failed).
uint32_t read_u64le(xstream* stream);

}  // namespace hq4
