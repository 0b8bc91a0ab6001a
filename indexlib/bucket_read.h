// Decoding helpers shared by the bucket-file readers.
#pragma once

#include "indexlib/counts.h"
#include "indexlib/varint.h"
#include "indexlib/xstdio.h"

#include <cstdint>
#include <cstring>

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
// Decodes the differences that follow location *c straight from the
// buffer while a whole code fits, passing every location below target
// (eight one-byte codes at a time where it can). True when it stopped on
// the list's end (*d 0) or on the difference *d whose location reaches
// target; false when the buffer ran short. *c is the last location passed.
// A location past 32 bits is damage: HQ4_ABORT_READ naming who.
inline bool bucket_pass_below(xstream* s, uint32_t* c, uint32_t target, uint32_t* d, const char* who) {
    constexpr uint64_t low = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const unsigned char* p = s->cur;
    uint32_t x = *c;
    bool stopped = false;
    while (s->end - p >= BUCKET_DECODE_IN_PLACE) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // Eight one-byte codes (bit 0 clear), none the list's end (00).
        if (!(w & low) && !((w - low) & ~w & high)) {
            uint64_t v = (w >> 1) & 0x7F7F7F7F7F7F7F7Full;
            uint64_t pairs = (v & 0x00FF00FF00FF00FFull) + ((v >> 8) & 0x00FF00FF00FF00FFull);
            uint64_t sum = (pairs * 0x0001000100010001ull) >> 48;
            if (x + sum < target) {
                x += uint32_t(sum);
                p += 8;
                continue;
            }
        }
        // Codes of one or two bytes without a branch between them.
        uint32_t b0 = p[0], b1 = p[1], odd = b0 & 1, v;
        if (odd & (b1 >> 7)) {
            int n = varint_decode_in_place(p, &v);
            if (n == VARINT_DAMAGED) bucket_damaged(who);
            p += n;
        } else {
            v = (b0 >> 1) | (((b1 & 0x7F) << 7) & (0u - odd));
            p += 1 + odd;
        }
        if (v == 0 || v >= HQ4_NONE - x || x + v >= target) {
            if (v && v >= HQ4_NONE - x) bucket_damaged(who);
            *d = v;
            stopped = true;
            break;
        }
        x += v;
    }
    s->cur = const_cast<unsigned char*>(p);
    *c = x;
    return stopped;
}
// Reads up to and including the next 00 byte, or to the end.
void bucket_skip_past_zero(xstream* s);

}  // namespace hq4
