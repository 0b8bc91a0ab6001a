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
    long pos;                          // the file's offset: where the next byte goes
};

// Takes over file, opened for binary writing.
iswf* iswf_open(FILE* file, int check);
// Keys ascend, each once; a key longer than HQ4_MAX_KEY bytes is
// HQ4_ABORT_INTERNAL.
void iswf_put_key(iswf* w, const char* key, uint32_t first);
// value must be above the last one written.
void iswf_put_loc(iswf* w, uint32_t value);
inline void iswf_put_loc_inline(iswf* w, uint32_t value) {
    w->pos += varint_put(w->file, value - w->last);
    w->last = value;
}
long iswf_tell(iswf* w);
// Writes the terminating 00, flushes, closes the file and frees w; HQ4_OK,
// or HQ4_FAILED on any failure.
int iswf_close(iswf* w);

// Shared by the writers: flush, check and close; HQ4_OK or HQ4_FAILED.
int hq4_writer_finish(FILE* file, int check);

}  // namespace hq4
