/*
 * Builds a sorted key stream in a private buffer that sits in front of the FILE. Starting a key
 * and adding a value both encode against what the previous call left in last and prev_key, so
 * calls must come in stream order, with a key started before its further values. Closing writes
 * the end byte and frees the writer even when the file could not be finished.
 */
#include "indexlib/iswf.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/os.h"
#include "indexlib/varint.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the key prefix scan reads words little-endian");

namespace hq4 {

iswf* iswf_open(FILE* file, int check) {
    iswf* w = static_cast<iswf*>(EMALLOC(sizeof(iswf)));
    w->last = 0;
    w->prev_key[0] = '\0';
    w->prev_length = 0;
    w->put_loc = iswf_put_loc;
    w->put_key = iswf_put_key;
    w->close = iswf_close;
    w->tell = iswf_tell;
    w->file = file;
    w->check = check;
    // Every later byte goes through the writer, which counts it.
    w->pos = std::ftell(file);
    w->buf = static_cast<unsigned char*>(EMALLOC(ISWF_BUFFER));
    w->used = 0;
    return w;
}

void iswf_flush(iswf* w) {
    // The result is not looked at here: a failed write sets the file's error indicator, which
    // hq4_writer_finish reads at the end.
    fwrite_unlocked(w->buf, 1, w->used, w->file);
    w->pos += long(w->used);
    w->used = 0;
}

void iswf_put_key(iswf* w, const char* key, uint32_t first) { iswf_put_key_length(w, key, std::strlen(key), first); }

void iswf_put_key_length(iswf* w, const char* key, size_t len, uint32_t first) {
    HQ4_CHECK(len <= size_t(HQ4_MAX_KEY), HQ4_ABORT_INTERNAL, nullptr);
    // ISWF_KEY_ROOM covers the longest key with both its codes, so the writes below need no bounds
    // checks of their own.
    if (w->used > ISWF_BUFFER - ISWF_KEY_ROOM) iswf_flush(w);
    unsigned char* out = w->buf + w->used;
    if (w->last != 0) *out++ = 0;
    // The prefix shared with the previous key, eight bytes at a time.
    size_t m = len < w->prev_length ? len : w->prev_length;
    size_t p = 0;
    for (uint64_t a, b; p + 8 <= m; p += 8) {
        std::memcpy(&a, key + p, 8);
        std::memcpy(&b, w->prev_key + p, 8);
        if (a != b) {
            // The lowest differing bit lies in the first differing byte: bit 19 gives 19 / 8 = 2,
            // so two more bytes are shared.
            p += size_t(__builtin_ctzll(a ^ b)) / 8;  // the first byte that differs
            m = p;
            break;
        }
    }
    while (p < m && key[p] == w->prev_key[p]) ++p;
    // The code is the shared length plus one: "apply" after "apple" shares 4 bytes, so it is
    // stored as 5, "y" and the NUL.
    out += varint_encode_inline(uint32_t(p + 1), out);
    std::memcpy(out, key + p, len - p + 1);
    out += len - p + 1;
    std::memcpy(w->prev_key + p, key + p, len - p + 1);
    w->prev_length = len;
    w->last = first;
    out += varint_encode_inline(first, out);
    w->used = size_t(out - w->buf);
}

void iswf_put_loc(iswf* w, uint32_t value) { iswf_put_loc_inline(w, value); }

long iswf_tell(iswf* w) { return iswf_tell_inline(w); }

int hq4_writer_finish(FILE* file, int check) {
    bool failed = std::fflush(file) != 0 || std::ferror(file);
    if (check && os_fflush_check(file) != HQ4_OK) failed = true;
    if (std::fclose(file) != 0) failed = true;
    return failed ? HQ4_FAILED : HQ4_OK;
}

int iswf_close(iswf* w) {
    // The last value may have filled the buffer exactly, and the end byte needs one more place.
    if (w->used == ISWF_BUFFER) iswf_flush(w);
    w->buf[w->used++] = 0;  // the stream's end
    iswf_flush(w);
    int r = hq4_writer_finish(w->file, w->check);
    EFREE(w->buf);
    EFREE(w);
    return r;
}

}  // namespace hq4
