/*
 * Encodes and decodes 32-bit values as one to five bytes. The two decoders, one over memory and
 * one over a stream, take the first byte themselves and pass later ones to add_continuation, so
 * both refuse the same codes.
 */
#include "indexlib/varint.h"

#include "indexlib/hq4_result.h"
#include "indexlib/xstdio.h"

namespace hq4 {

int varint_encode(uint32_t v, unsigned char out[VARINT_MAX]) {
    if (v < 128) {
        out[0] = uint8_t(v << 1);
        return 1;
    }
    // 300 is 2 * 128 + 44: the low 7 bits, 44, give the byte 0x59, and the rest gives the byte
    // 0x02.
    out[0] = uint8_t(((v & 0x7F) << 1) | 1);
    uint32_t rest = v >> 7;
    int n = 1;
    while (rest >= 128) {
        out[n++] = uint8_t((rest & 0x7F) | 0x80);
        rest >>= 7;
    }
    out[n++] = uint8_t(rest);
    return n;
}


namespace {

// Adds continuation byte number i (1..4) to v; false when it cannot belong
// to a u32 code.
bool add_continuation(uint32_t* v, int i, unsigned c) {
    // The fifth byte is shifted by 28, so just its low 4 bits fit.
    if (i == VARINT_MAX - 1 && c > 0x0F) return false;  // bits above 31, or more bytes
    *v |= uint32_t(c & 0x7F) << (7 * i);
    return true;
}

}  // namespace

int varint_decode_long(const unsigned char* p, size_t avail, uint32_t* v) {
    if (avail == 0) return VARINT_DAMAGED;
    unsigned b = p[0];
    *v = b >> 1;
    if (!(b & 1)) return 1;
    for (int i = 1; i < VARINT_MAX; ++i) {
        if (size_t(i) >= avail) return VARINT_DAMAGED;
        unsigned c = p[i];
        if (!add_continuation(v, i, c)) return VARINT_DAMAGED;
        if (!(c & 0x80)) return i + 1;
    }
    return VARINT_DAMAGED;
}

int xs_get_varint(xstream* s, uint32_t* v) {
    int b = xs_getc(s);
    if (b < 0) return HQ4_FAILED;
    *v = unsigned(b) >> 1;
    if (!(b & 1)) return HQ4_OK;
    for (int i = 1; i < VARINT_MAX; ++i) {
        int c = xs_getc(s);
        if (c < 0 || !add_continuation(v, i, unsigned(c))) return HQ4_FAILED;
        if (!(c & 0x80)) return HQ4_OK;
    }
    return HQ4_FAILED;
}

}  // namespace hq4
