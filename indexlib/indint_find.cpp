// Finding a document's record by location: a binary search over the
// checkpoints of the data files in use, then a walk over at most a
// hundred directory steps.
#include "indexlib/counts.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/indint.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"

#include <cstring>

namespace hq4 {

namespace {

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

bool failed(const xstream* s) { return (s->flags & (XS_EOF | XS_ERROR)) != 0; }

// The next directory entry; a read error or the end counts as 0.
uint32_t read_entry(xstream* s) {
    if (s->end - s->cur >= 4) {
        uint32_t v = le32(s->cur) & 0xFFFFFF;
        s->cur += INDINT_STEP_SIZE;
        return v;
    }
    uint32_t v = s->ops->get24(s);
    return failed(s) ? 0 : v;
}

// What read_checkpoint answers for a checkpoint cut off after its first
// field, besides INDINT_READ_DONE and INDINT_READ_END.
constexpr int READ_CUT_OFF = -1;

int read_checkpoint(indint_checkpoint* c, xstream* s) {
    if (s->end - s->cur > INDINT_CHECKPOINT_SIZE) {
        c->offset = le32(s->cur);
        c->date = le16(s->cur + 8);
        c->dir_index = le32(s->cur + 10);
        c->start = le32(s->cur + 14);
        s->cur += INDINT_CHECKPOINT_SIZE;
        return INDINT_READ_DONE;
    }
    c->offset = s->ops->get64low(s);
    if (failed(s)) return INDINT_READ_END;
    c->date = s->ops->get16(s);
    c->dir_index = s->ops->get32(s);
    c->start = s->ops->get64low(s);
    return failed(s) ? READ_CUT_OFF : INDINT_READ_DONE;
}

// The streams a look-up holds; each goes back to its pool before the
// look-up returns or aborts.
struct held {
    indint_datafile* checkpoint_file = nullptr;
    xstream* checkpoint = nullptr;
    indint_datafile* dir_file = nullptr;
    xstream* dir = nullptr;

    void put_back() {
        if (dir) indint_put_dir_stream(dir_file, dir);
        if (checkpoint) indint_put_checkpoint_stream(checkpoint_file, checkpoint);
        dir = checkpoint = nullptr;
    }
    [[noreturn]] void fail(int kind, int line) {
        put_back();
        hq4_abort(kind, nullptr, __FILE__, line);
    }
};

// HQ4_CHECK for a look-up: the held streams go back before the abort.
#define CHECK_HELD(h, cond, kind)                \
    do {                                         \
        if (!(cond)) (h).fail((kind), __LINE__); \
    } while (0)

// The data file that holds global checkpoint number c.
int file_of_checkpoint(const indint_table* t, uint32_t c, held& h) {
    for (int i = 0; i < t->count; ++i)
        if (t->files[i].checkpoint.end > c) return i;
    h.fail(HQ4_ABORT_INTERNAL, __LINE__);
}

// Reads checkpoint n (counted within its file) from s.
void read_checkpoint_at(xstream* s, uint32_t n, indint_checkpoint* c, held& h) {
    CHECK_HELD(h, s->ops->seek(s, long(n) * INDINT_CHECKPOINT_SIZE, 0) == HQ4_OK, HQ4_ABORT_SEEK);
    int r = read_checkpoint(c, s);
    CHECK_HELD(h, r != READ_CUT_OFF, HQ4_ABORT_INTERNAL);
    CHECK_HELD(h, r != INDINT_READ_END, HQ4_ABORT_READ);
}

// The first record start of the data files after file i that have
// records, or HQ4_NONE.
uint32_t next_start(indint_datafile* files, int count, int i, held& h) {
    for (int j = i + 1; j < count; ++j) {
        indint_datafile* f = &files[j];
        if (f->dir.end <= f->dir.first) continue;
        h.checkpoint_file = f;
        h.checkpoint = indint_get_checkpoint_stream(f);
        indint_checkpoint c;
        read_checkpoint_at(h.checkpoint, 0, &c, h);
        h.put_back();
        return c.start;
    }
    return HQ4_NONE;
}

// The start of the record after the last one of file i: the first
// checkpoint of the next data file with a non-empty directory, or
// maxloc + 1 (maxloc in the old space while data files still are).
uint32_t start_after_file(const indint_table* t, int i, held& h) {
    uint32_t start = next_start(t->files, t->count, i, h);
    if (start != HQ4_NONE) return start;
    uint32_t maxloc = t->maxloc;
    if (t->map && t->mapped != HQ4_NONE) maxloc = locmap_map(t->map, maxloc);
    return maxloc + 1;
}

}  // namespace

int indint_read_doc_header(indint_doc_header* h, xstream* s) {
    if (s->end - s->cur > INDINT_HEADER_SIZE) {
        h->length = le16(s->cur);
        h->date = le16(s->cur + 2);
        h->start = le32(s->cur + 4);
        s->cur += INDINT_HEADER_SIZE;
        return INDINT_READ_DONE;
    }
    h->length = s->ops->get16(s);
    if (failed(s)) return INDINT_READ_END;
    h->date = s->ops->get16(s);
    h->start = s->ops->get64low(s);
    HQ4_CHECK(!failed(s), HQ4_ABORT_INTERNAL, nullptr);
    return INDINT_READ_DONE;
}

uint32_t indint_next_start(indint_datafile* files, int count, int i) {
    held h;
    return next_start(files, count, i, h);
}

int indint_read_checkpoint(indint_checkpoint* c, xstream* s) {
    int r = read_checkpoint(c, s);
    HQ4_CHECK(r != READ_CUT_OFF, HQ4_ABORT_INTERNAL, nullptr);
    return r;
}

int indint_find_doc(const indint_table* t, uint32_t a, indint_found* out) {
    if (a == 0 || a == HQ4_NONE) return HQ4_FAILED;
    uint32_t total = t->count > 0 ? t->files[t->count - 1].checkpoint.end : 0;
    if (total == 0) return HQ4_FAILED;  // no record at all
    held h;
    indint_checkpoint c;

    // The last checkpoint whose start is <= a, or checkpoint 0.
    uint32_t lo = 0, hi = total, best = 0;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int i = file_of_checkpoint(t, mid, h);
        indint_datafile* f = &t->files[i];
        h.checkpoint_file = f;
        h.checkpoint = indint_get_checkpoint_stream(f);
        read_checkpoint_at(h.checkpoint, mid - f->checkpoint.first, &c, h);
        h.put_back();
        if (c.start > a) {
            hi = mid;
        } else if (c.start < a) {
            best = mid;
            lo = mid + 1;
        } else {
            best = mid;
            break;
        }
    }

    int file = file_of_checkpoint(t, best, h);
    indint_datafile* f = &t->files[file];
    h.checkpoint_file = f;
    h.checkpoint = indint_get_checkpoint_stream(f);
    read_checkpoint_at(h.checkpoint, best - f->checkpoint.first, &c, h);
    uint32_t e = c.offset, date = c.date, k = c.dir_index, d = c.start;
    CHECK_HELD(h, k >= f->dir.first && k < f->dir.end && d <= a, HQ4_ABORT_INTERNAL);

    h.dir_file = f;
    h.dir = indint_get_dir_stream(f);
    CHECK_HELD(h, h.dir->ops->seek(h.dir, long(k - f->dir.first) * INDINT_STEP_SIZE, 0) == HQ4_OK, HQ4_ABORT_SEEK);

    uint32_t end;
    for (;;) {
        uint32_t entry = read_entry(h.dir);
        if (entry != 0) {
            uint32_t next = d + (entry & 0x3FFF);
            if (next > a) {
                end = next;
                break;
            }
            d = next;
            ++k;
            e += (entry >> 14) & 0x1F;
            date = (date + ((entry >> 19) & 0x1F) - 16) & 0xFFFF;
            continue;
        }
        if (best + 1 < f->checkpoint.end) {
            indint_checkpoint n;
            int r = read_checkpoint(&n, h.checkpoint);
            CHECK_HELD(h, r != READ_CUT_OFF, HQ4_ABORT_INTERNAL);
            CHECK_HELD(h, r != INDINT_READ_END, HQ4_ABORT_READ);
            end = n.start;
        } else {
            h.put_back();
            end = start_after_file(t, file, h);
        }
        if (end > a) break;
        h.put_back();
        return HQ4_FAILED;
    }
    h.put_back();
    out->offset = e;
    out->date = date;
    out->dir_index = k;
    out->start = d;
    out->end = end;
    out->file = file;
    return HQ4_OK;
}

}  // namespace hq4
