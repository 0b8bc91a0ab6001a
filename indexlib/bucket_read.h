// Decoding helpers shared by the bucket-file readers.
#pragma once

#include "indexlib/xstdio.h"

#include <cstdint>

namespace hq4 {

// Reads one varint: true and the value, or false when the stream ends
// before or inside the code. A code that cannot be a u32 is damage:
// HQ4_ABORT_READ naming who.
bool bucket_get_varint_slow(xstream* s, uint32_t* v, const char* who);
inline bool bucket_get_varint(xstream* s, uint32_t* v, const char* who) {
    // One-byte codes straight from the buffer.
    if (s->cur != s->end && !(*s->cur & 1)) {
        *v = *s->cur++ >> 1u;
        return true;
    }
    return bucket_get_varint_slow(s, v, who);
}
// Reads up to and including the next 00 byte, or to the end.
void bucket_skip_past_zero(xstream* s);
// Damaged file: HQ4_ABORT_READ naming who.
[[noreturn]] void bucket_damaged(const char* who);

}  // namespace hq4
