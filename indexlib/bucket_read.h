// Decoding helpers shared by the bucket-file readers.
#pragma once

#include "indexlib/varint.h"
#include "indexlib/xstdio.h"

#include <cstdint>

namespace hq4 {

// Damaged file: HQ4_ABORT_READ naming who.
[[noreturn]] void bucket_damaged(const char* who);

// Reads one varint: true and the value, or false when the stream ends
// before or inside the code. A code that cannot be a u32 is damage:
// HQ4_ABORT_READ naming who.
bool bucket_get_varint_slow(xstream* s, uint32_t* v, const char* who);
// Bytes left in the buffer for a varint to be decoded in place.
inline constexpr long BUCKET_DECODE_IN_PLACE = 11;
static_assert(BUCKET_DECODE_IN_PLACE >= VARINT_MAX);
inline bool bucket_get_varint(xstream* s, uint32_t* v, const char* who) {
    // Codes straight from the buffer while a whole one fits.
    if (s->end - s->cur >= BUCKET_DECODE_IN_PLACE) {
        int n = varint_decode_in_place(s->cur, v);
        if (n == VARINT_DAMAGED) bucket_damaged(who);
        s->cur += n;
        return true;
    }
    if (s->cur != s->end && !(*s->cur & 1)) {
        *v = *s->cur++ >> 1u;
        return true;
    }
    return bucket_get_varint_slow(s, v, who);
}
// Reads up to and including the next 00 byte, or to the end.
void bucket_skip_past_zero(xstream* s);

}  // namespace hq4
