// Location-stream writer: key lists with prefix-compressed keys, the first
// location absolute and the others as differences, ending in one 00 byte.
// The count stream uses the same writer with one value per key.
#pragma once

#include "indexlib/hq4_result.h"
#include "indexlib/varint.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

inline constexpr int HQ4_MAX_KEY = 128;
inline constexpr int ISWF_KEY_SIZE = 132;
static_assert(ISWF_KEY_SIZE >= HQ4_MAX_KEY + 1, "a key and its NUL");

struct iswf {
    uint32_t last;                     // last value written; 0 before the first key
    char prev_key[ISWF_KEY_SIZE];
    void (*put_loc)(iswf*, uint32_t value);
    void (*put_key)(iswf*, const char* key, uint32_t first);
    int (*close)(iswf*);
    long (*tell)(iswf*);
    FILE* file;
    int check;                         // close also runs os_fflush_check
    size_t prev_length;                // of prev_key
    long pos;                          // the file's offset of buf[0]
    unsigned char* buf;                // bytes not yet handed to file
    size_t used;
};

// The writer's own buffer: the file gets it in chunks of this size.
inline constexpr size_t ISWF_BUFFER = 65536;
// Room a key list's start needs: separator, prefix code, key, NUL, value.
inline constexpr size_t ISWF_KEY_ROOM = 1 + 5 + HQ4_MAX_KEY + 1 + 5;

// Takes over file, opened for binary writing.
iswf* iswf_open(FILE* file, int check);
// Keys ascend, each once; a key longer than HQ4_MAX_KEY bytes is
// HQ4_ABORT_INTERNAL.
void iswf_put_key(iswf* w, const char* key, uint32_t first);
// The same for a key of len bytes (its NUL at key[len]).
void iswf_put_key_length(iswf* w, const char* key, size_t len, uint32_t first);
// value must be above the last one written.
void iswf_put_loc(iswf* w, uint32_t value);
// Hands the buffered bytes to the file.
void iswf_flush(iswf* w);
inline void iswf_put_loc_inline(iswf* w, uint32_t value) {
    if (w->used > ISWF_BUFFER - VARINT_MAX) iswf_flush(w);
    w->used += size_t(varint_encode_inline(value - w->last, w->buf + w->used));
    w->last = value;
}
inline long iswf_tell_inline(const iswf* w) { return w->pos + long(w->used); }
long iswf_tell(iswf* w);
// Writes the terminating 00, flushes, closes the file and frees w; HQ4_OK,
// or HQ4_FAILED on any failure.
int iswf_close(iswf* w);

// Shared by the writers: flush, check and close; HQ4_OK or HQ4_FAILED.
int hq4_writer_finish(FILE* file, int check);

}  // namespace hq4
