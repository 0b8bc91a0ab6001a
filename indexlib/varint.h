// The location varint of the bucket files: v < 128 is the byte 2v; larger
// values start with an odd byte holding the low 7 bits, then the rest in
// little-endian base 128 with bit 7 set on all but the last byte. No value
// above 0 contains a zero byte; a u32 takes at most 5 bytes.
#pragma once

#include "indexlib/hq4_result.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace hq4 {

struct xstream;

inline constexpr int VARINT_MAX = 5;
// What varint_decode answers for a code it cannot take.
inline constexpr int VARINT_DAMAGED = 0;

// Writes the code of v into out; returns its length.
int varint_encode(uint32_t v, unsigned char out[VARINT_MAX]);
// The same, with codes of up to three bytes written without a call.
inline int varint_encode_inline(uint32_t v, unsigned char* out) {
    if (v < 128) {
        out[0] = uint8_t(v << 1);
        return 1;
    }
    if (v < (1u << 14)) {
        out[0] = uint8_t(((v & 0x7F) << 1) | 1);
        out[1] = uint8_t(v >> 7);
        return 2;
    }
    if (v < (1u << 21)) {
        out[0] = uint8_t(((v & 0x7F) << 1) | 1);
        out[1] = uint8_t((v >> 7) | 0x80);
        out[2] = uint8_t(v >> 14);
        return 3;
    }
    return varint_encode(v, out);
}
// Writes the code of v; answers its length. The engine's output files
// belong to one thread: no stream locking.
inline int varint_put(FILE* file, uint32_t v) {
    unsigned char b[VARINT_MAX];
    int n = varint_encode_inline(v, b);
    for (int i = 0; i < n; ++i) putc_unlocked(b[i], file);
    return n;
}
// Decodes one value from at most avail bytes; returns the bytes used, or
// VARINT_DAMAGED when the code is cut short, longer than 5 bytes or above
// 32 bits.
int varint_decode_long(const unsigned char* p, size_t avail, uint32_t* v);
inline int varint_decode(const unsigned char* p, size_t avail, uint32_t* v) {
    if (avail > 0 && !(p[0] & 1)) {
        *v = p[0] >> 1u;
        return 1;
    }
    return varint_decode_long(p, avail, v);
}
// Decodes one value at p, where at least VARINT_MAX bytes are readable:
// the bytes used, or VARINT_DAMAGED as varint_decode_long.
inline int varint_decode_in_place(const unsigned char* p, uint32_t* v) {
    uint32_t b = p[0];
    if (!(b & 1)) {
        *v = b >> 1;
        return 1;
    }
    uint32_t x = b >> 1;
    uint32_t c = p[1];
    x |= (c & 0x7F) << 7;
    if (!(c & 0x80)) return *v = x, 2;
    c = p[2];
    x |= (c & 0x7F) << 14;
    if (!(c & 0x80)) return *v = x, 3;
    c = p[3];
    x |= (c & 0x7F) << 21;
    if (!(c & 0x80)) return *v = x, 4;
    c = p[4];
    if (c > 0x0F) return VARINT_DAMAGED;  // bits above 31, or a sixth byte
    *v = x | (c << 28);
    return 5;
}
// Decodes one value from a stream: HQ4_OK, or HQ4_FAILED at the end of the
// stream, on a read error or on a damaged code.
int xs_get_varint(xstream* s, uint32_t* v);

}  // namespace hq4
