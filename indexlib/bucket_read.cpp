/*
 * Handles what the inline varint reader leaves over: codes near the end of the read buffer,
 * gathered byte by byte. It also skips to a list's end and aborts on damaged data.
 */
#include "indexlib/bucket_read.h"

#include "indexlib/hq4_abort.h"
#include "indexlib/varint.h"

#include <cstring>

namespace hq4 {

void bucket_damaged(const char* who) { HQ4_ABORT(HQ4_ABORT_READ, who); }

bool bucket_get_varint_slow(xstream* s, uint32_t* v, const char* who) {
    if (s->end - s->cur >= BUCKET_DECODE_IN_PLACE) return bucket_get_varint(s, v, who);
    unsigned char code[VARINT_MAX];
    for (int i = 0; i < VARINT_MAX; ++i) {
        int c = xs_getc(s);
        if (c < 0) return false;
        code[i] = static_cast<unsigned char>(c);
        // Bit 0 of the first byte says that more follow; in later bytes bit 7 does.
        bool last = i == 0 ? !(c & 1) : !(c & 0x80);
        if (last) {
            if (varint_decode(code, size_t(i + 1), v) != i + 1) bucket_damaged(who);
            return true;
        }
    }
    bucket_damaged(who);
}

void bucket_skip_past_zero(xstream* s) {
    for (;;) {
        if (s->cur != s->end) {
            void* z = std::memchr(s->cur, 0, size_t(s->end - s->cur));
            if (z) {
                s->cur = static_cast<unsigned char*>(z) + 1;
                return;
            }
            s->cur = s->end;
        }
        // This call consumes a byte, so it must be tested here: a zero or the stream's end stops
        // the skip.
        if (xs_getc(s) <= 0) return;
    }
}

}  // namespace hq4
