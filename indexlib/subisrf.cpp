// Sub-index reader: bisection over the byte offsets of a sub-index file,
// with the first levels of every search taken from pivots cached in a
// table that all readers of the file in this process share.
#include "indexlib/bucket_read.h"
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrpf.h"
#include "indexlib/xstdio.h"

#include <cstring>

namespace hq4 {

namespace {

const char WHO[] = "subisrf";

struct entry {
    uint32_t L;
    uint32_t O;
    size_t length;  // of key
    char key[ISR_KEY_SIZE];
};

// Reads one entry; true when its key ended with a 00 byte. *eof is set
// when the end of the file was met. A key is at most 128 bytes.
bool read_entry(xstream* s, entry* e, bool* eof) {
    *eof = false;
    e->L = HQ4_NONE;
    e->O = 0;
    e->length = 0;
    e->key[0] = '\0';
    uint32_t v;
    if (!bucket_get_varint(s, &v, WHO)) {
        *eof = true;
        return false;
    }
    if (v) e->L = v;
    if (!bucket_get_varint(s, &v, WHO)) {
        *eof = true;
        return false;
    }
    e->O = v - 1;
    if (s->end - s->cur > SUBISRF_MAX_KEY) {
        const void* z = std::memchr(s->cur, 0, SUBISRF_MAX_KEY + 1);
        size_t n = z ? size_t(static_cast<const unsigned char*>(z) - s->cur) : SUBISRF_MAX_KEY;
        std::memcpy(e->key, s->cur, n);
        e->key[n] = '\0';
        e->length = n;
        s->cur += z ? n + 1 : n;
        return z != nullptr;
    }
    for (int n = 0; n < SUBISRF_MAX_KEY; ++n) {
        int c = xs_getc(s);
        if (c <= 0) {
            e->key[n] = '\0';
            e->length = size_t(n);
            if (c < 0) *eof = true;
            return c == 0;
        }
        e->key[n] = char(c);
    }
    e->key[SUBISRF_MAX_KEY] = '\0';
    e->length = SUBISRF_MAX_KEY;
    return false;
}

bool below(const entry* e, const char* key, uint32_t target) {
    int c = text_compare(e->key, key);
    return c < 0 || (c == 0 && e->L < target);
}

void seek_to(xstream* s, long offset) {
    HQ4_CHECK(s->ops->seek(s, offset, 0) == HQ4_OK, HQ4_ABORT_SEEK, WHO);
}

void set_current(subisrf* r, const entry* e) {
    std::memcpy(r->key, e->key, e->length + 1);
    r->key_length = e->length;
    r->same_key = 0;
    r->L = e->L;
    r->O = e->O;
}

subisrf_cell no_cells[1];

}  // namespace

subisrf* subisrf_open(xstream* stream) {
    subisrf* r = static_cast<subisrf*>(EMALLOC(sizeof(subisrf)));
    r->seek = subisrf_seek;
    r->next = subisrf_next;
    r->close = subisrf_close;
    r->stream = stream;
    HQ4_CHECK(stream->ops->seek(stream, 0, 2) == HQ4_OK, HQ4_ABORT_SEEK, WHO);
    r->size = stream->ops->tell(stream);
    HQ4_CHECK(r->size >= 0, HQ4_ABORT_SEEK, WHO);
    size_t length = 0;
    void* blob = stream->ops->get_blob(stream, &length);
    if (!blob) {
        long blocks = r->size / SUBISRF_BLOCK;
        size_t bytes = size_t(blocks) * sizeof(subisrf_cell);
        if (bytes == 0) {
            blob = stream->ops->set_blob(stream, no_cells, 0, 0);
        } else {
            void* cells = EMALLOC(bytes);
            std::memset(cells, 0, bytes);
            blob = stream->ops->set_blob(stream, cells, bytes, 0);
            EFREE(cells);
        }
        stream->ops->get_blob(stream, &length);
    }
    r->table = static_cast<subisrf_cell*>(blob);
    r->blocks = long(length / sizeof(subisrf_cell));
    seek_to(stream, 0);
    r->key[0] = '\0';
    r->key_length = 0;
    r->same_key = 0;
    r->L = HQ4_NONE;
    r->O = 0;
    r->at = -1;
    if (r->blocks > 0) subisrf_next(r);
    return r;
}

void subisrf_next(subisrf* r) {
    xstream* s = r->stream;
    r->at = s->ops->tell(s);
    // The entries of one key follow one another: an entry whole in the
    // buffer whose key is the current one is read without copying it.
    if (r->L != HQ4_NONE && s->end - s->cur > long(2 * VARINT_MAX + SUBISRF_MAX_KEY)) {
        const unsigned char* p = s->cur;
        uint32_t L, O1;
        int n1 = varint_decode_in_place(p, &L);
        int n2 = n1 ? varint_decode_in_place(p + n1, &O1) : 0;
        if (n2 && std::memcmp(p + n1 + n2, r->key, r->key_length + 1) == 0) {
            r->L = L ? L : HQ4_NONE;
            r->O = O1 - 1;
            r->same_key = 1;
            s->cur += size_t(n1 + n2) + r->key_length + 1;
            return;
        }
    }
    entry e;
    bool eof;
    read_entry(s, &e, &eof);
    set_current(r, &e);
}

namespace {

// The end of a search that narrowed the entry before (key, target) to the
// entries from lo on: with lo_entry, lo is the start of an entry below the
// target, else the null entry stands before lo (0).
void finish_seek(subisrf* r, long lo, bool lo_entry, const char* key, uint32_t target) {
    xstream* s = r->stream;
    entry e, current;
    bool eof;
    seek_to(s, lo);
    long at = lo;
    if (!lo_entry) {
        current.key[0] = '\0';
        current.length = 0;
        current.L = 0;
        current.O = 0;
        at = -1;
    } else {
        read_entry(s, &current, &eof);
    }
    long b;
    for (;;) {
        set_current(r, &current);
        r->at = at;
        b = s->ops->tell(s);
        if (!read_entry(s, &e, &eof) || !below(&e, key, target)) break;
        current = e;
        at = b;
    }
    seek_to(s, b);
}

}  // namespace

void subisrf_seek(subisrf* r, const char* key, uint32_t target) {
    xstream* s = r->stream;
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
    uint32_t k1 = k[0], k2 = k1 ? k[1] : 0;
    bool complete = k1 == 0 || k[1] == 0;
    long lo = 0, hi = r->size;
    long low_block = 0, high_block = r->blocks;
    entry e;
    bool eof;
    while (hi > lo) {
        long mid = (low_block + high_block) / 2;
        subisrf_cell* cell = low_block < high_block ? &r->table[mid] : nullptr;
        long pos;
        s->ops->lock(s);
        bool cached = cell && cell->first != 0;
        subisrf_cell pivot = cached ? *cell : subisrf_cell{};
        s->ops->unlock(s);
        if (cached) {
            int c = k1 != pivot.first ? (k1 < pivot.first ? -1 : 1)
                    : k2 != pivot.second ? (k2 < pivot.second ? -1 : 1) : 0;
            if (c < 0 || (c == 0 && target == 0 && complete)) {
                hi = long(pivot.offset);
                high_block = mid;
                continue;
            }
            if (c > 0) {
                lo = long(pivot.offset);
                low_block = mid + 1;
                continue;
            }
            seek_to(s, long(pivot.offset));
            pos = long(pivot.offset);
        } else {
            seek_to(s, (lo + hi) / 2);
            bucket_skip_past_zero(s);
            pos = s->ops->tell(s);
            if (pos >= hi || pos <= lo) break;
        }
        read_entry(s, &e, &eof);
        if (cell && !cached && !eof) {
            s->ops->lock(s);
            if (cell->first == 0) {
                const unsigned char* ek = reinterpret_cast<const unsigned char*>(e.key);
                *cell = subisrf_cell{uint32_t(pos), ek[0], ek[0] ? uint32_t(ek[1]) : 0};
            }
            s->ops->unlock(s);
        }
        if (below(&e, key, target)) {
            lo = pos;
            low_block = mid + 1;
        } else {
            hi = pos;
            high_block = mid;
        }
    }
    finish_seek(r, lo, lo != 0, key, target);
}

void subisrf_seek_forward(subisrf* r, const char* key, uint32_t target) {
    xstream* s = r->stream;
    long lo = r->at, hi = r->size;
    HQ4_CHECK(lo >= 0, HQ4_ABORT_INTERNAL, WHO);
    entry e;
    bool eof;
    while (hi > lo) {
        seek_to(s, lo + (hi - lo) / 2);
        bucket_skip_past_zero(s);
        long pos = s->ops->tell(s);
        if (pos >= hi || pos <= lo) break;
        read_entry(s, &e, &eof);
        if (below(&e, key, target))
            lo = pos;
        else
            hi = pos;
    }
    finish_seek(r, lo, true, key, target);
}

int subisrf_close(subisrf* r) {
    // A read error is reported; a close that fails otherwise is fatal.
    int failed = (r->stream->flags & XS_ERROR) != 0;
    HQ4_CHECK(r->stream->ops->close(r->stream) == HQ4_OK || failed, HQ4_ABORT_CLOSE, WHO);
    EFREE(r);
    return failed ? HQ4_FAILED : HQ4_OK;
}

}  // namespace hq4
