// Sub-index reader: bisection over the byte offsets of a sub-index file,
// with the first levels of every search taken from pivots cached in a
// table that all readers of the file in this process share.
#include "indexlib/bucket_read.h"
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrpf.h"
#include "indexlib/key_hash.h"
#include "indexlib/xstdio.h"

#include <cstddef>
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

// The table a sub-index file's object carries for all its readers: the
// pivot cells, and the results of recent searches for a key's first entry
// (a reader opened on a word searches for it afresh each time).
constexpr uint32_t TABLE_MAGIC = 0x53554254;  // "SUBT"
constexpr int MEMO_SLOTS = 8;

struct seek_memo {
    uint32_t used;
    uint32_t key_length;          // of the key searched for
    char key[ISR_KEY_SIZE];
    entry current;                // the entry the search found
    long at;                      // its offset, -1 for the null entry
    long next;                    // where the entry after it starts
};

struct sub_table {
    uint32_t magic;
    uint32_t blocks;
    seek_memo memo[MEMO_SLOTS];
    subisrf_cell cells[1];        // blocks of them
};

size_t table_bytes(long blocks) { return offsetof(sub_table, cells) + sizeof(subisrf_cell) * size_t(blocks); }

sub_table* table_of(subisrf* r) {
    size_t length = 0;
    void* blob = r->stream->ops->get_blob(r->stream, &length);
    sub_table* t = static_cast<sub_table*>(blob);
    if (!t || length < table_bytes(0) || t->magic != TABLE_MAGIC || length < table_bytes(t->blocks)) return nullptr;
    return t;
}

seek_memo* memo_slot(sub_table* t, const char* key, size_t length) {
    return &t->memo[key_hash(key, length) % MEMO_SLOTS];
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
    if (!stream->ops->get_blob(stream, nullptr)) {
        long blocks = r->size / SUBISRF_BLOCK;
        size_t bytes = table_bytes(blocks);
        sub_table* t = static_cast<sub_table*>(EMALLOC(bytes));
        std::memset(t, 0, bytes);
        t->magic = TABLE_MAGIC;
        t->blocks = uint32_t(blocks);
        stream->ops->set_blob(stream, t, bytes, 0);
        EFREE(t);
    }
    // A blob of another kind leaves this reader without a table.
    sub_table* t = table_of(r);
    r->table = t ? t->cells : no_cells;
    r->blocks = t ? long(t->blocks) : 0;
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

void seek_search(subisrf* r, const char* key, uint32_t target) {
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

}  // namespace

void subisrf_seek(subisrf* r, const char* key, uint32_t target) {
    // A key's first entry: a recent search's answer when there is one.
    seek_memo* memo = nullptr;
    size_t key_length = std::strlen(key);
    if (target == 0 && key_length < size_t(ISR_KEY_SIZE)) {
        if (sub_table* t = table_of(r)) {
            memo = memo_slot(t, key, key_length);
            if (memo->used && memo->key_length == key_length && std::memcmp(memo->key, key, key_length) == 0) {
                set_current(r, &memo->current);
                r->at = memo->at;
                seek_to(r->stream, memo->next);
                return;
            }
        }
    }
    seek_search(r, key, target);
    if (memo) {
        memo->used = 1;
        memo->key_length = uint32_t(key_length);
        std::memcpy(memo->key, key, key_length + 1);
        std::memcpy(memo->current.key, r->key, r->key_length + 1);
        memo->current.length = r->key_length;
        memo->current.L = r->L;
        memo->current.O = r->O;
        memo->at = r->at;
        memo->next = r->stream->ops->tell(r->stream);
    }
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
