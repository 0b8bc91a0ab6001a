// Merging whole location streams into one bucket: the bytes that
// index_write_bucket writes for the merge reader over their file readers,
// with the streams read in large blocks and decoded in place, and one
// pass over each list instead of a reader call per location.
#include "indexlib/commit.h"

#include "indexlib/bucket_read.h"
#include "indexlib/bucket_write.h"
#include "indexlib/counts.h"
#include "indexlib/dataset.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"

#include <cstring>
#include <utility>

namespace hq4 {

namespace {

// Damage is reported as the file reader reports it.
const char WHO[] = "isrpf";
constexpr size_t MERGE_BUFFER = 262144;
size_t g_buffer_size = MERGE_BUFFER;

// One input stream, standing on a key as a file reader would.
struct input {
    xstream* s;
    unsigned char* buffer;  // ours, or null when the stream reads the file's image
    char key[ISR_KEY_SIZE]; // "" once the stream has ended
    size_t key_length;
    uint32_t first;         // the list's first location; HQ4_NONE for none
    bool in_list;           // the list is not read to its end
};

uint32_t get_value(xstream* s) {
    uint32_t v;
    return bucket_get_varint(s, &v, WHO) ? v : 0;
}

// The next key and its first location.
void next_key(input* in) {
    xstream* s = in->s;
    if (in->in_list) bucket_skip_past_zero(s);
    in->in_list = false;
    in->first = HQ4_NONE;
    uint32_t p1 = get_value(s);
    if (p1 == 0) {
        in->key[0] = '\0';
        in->key_length = 0;
        return;
    }
    size_t n = p1 - 1;
    if (n > in->key_length) bucket_damaged(WHO);
    // The rest of the key, straight from the buffer when its end is there.
    size_t room = SUBISRF_MAX_KEY - n;
    size_t avail = size_t(s->end - s->cur);
    const void* z = std::memchr(s->cur, 0, avail < room + 1 ? avail : room + 1);
    if (z) {
        size_t m = size_t(static_cast<const unsigned char*>(z) - s->cur);
        std::memcpy(in->key + n, s->cur, m);
        n += m;
        s->cur += m + 1;
    } else {
        for (;;) {
            int c = xs_getc(s);
            if (c <= 0) break;
            if (n == size_t(SUBISRF_MAX_KEY)) bucket_damaged(WHO);
            in->key[n++] = char(c);
        }
    }
    in->key[n] = '\0';
    in->key_length = n;
    uint32_t v = get_value(s);
    if (v) {
        in->first = v;
        in->in_list = true;
    }
}

// The next location of in's list after x; HQ4_NONE at its end.
inline uint32_t next_location(input* in, uint32_t x) {
    uint32_t d;
    if (!bucket_get_varint(in->s, &d, WHO) || d == 0) {
        in->in_list = false;
        return HQ4_NONE;
    }
    if (d >= HQ4_NONE - x) bucket_damaged(WHO);
    return x + d;
}

// One input's list while the key's lists are merged.
struct list_cursor {
    input* in;
    uint32_t v;  // current location
};

// Writes t's list from its location t.v on while below second, *last
// being the location written last. Each difference goes out as it came in,
// decoded and coded again with the stream and the writer held in locals.
// Leaves t.v on the first location not written: at or above second, or
// HQ4_NONE at the list's end.
void run(list_cursor& t, uint32_t second, uint32_t* last, bucket_out& out) {
    if (t.v != *last) {
        out.put(t.v);
        *last = t.v;
    }
    xstream* s = t.in->s;
    iswf* w = out.loc;
    enum { SHORT, DUE, END, REACHED } why;
    for (;;) {
        const unsigned char* p = s->cur;
        const unsigned char* const end = s->end;
        unsigned char* q = w->buf + w->used;
        unsigned char* const qend = w->buf + ISWF_BUFFER - VARINT_MAX;
        int left = out.loc_budget.left;
        uint32_t x = t.v, n = out.n, reached = HQ4_NONE;
        for (;;) {
            if (end - p < BUCKET_DECODE_IN_PLACE || q > qend) {
                why = SHORT;
                break;
            }
            // Codes of one or two bytes without a branch between them,
            // copied as they are (each is already the shortest code).
            uint32_t b0 = p[0], b1 = p[1], odd = b0 & 1, d;
            bool as_read = !(odd & (b1 - 1 >= 0x7F));
            int len;
            if (as_read) {
                d = (b0 >> 1) | (((b1 & 0x7F) << 7) & (0u - odd));
                len = int(1 + odd);
            } else {
                len = varint_decode_in_place(p, &d);
                if (len == VARINT_DAMAGED) bucket_damaged(WHO);
            }
            p += len;
            if (d == 0) {
                why = END;
                break;
            }
            // One test for both: second is at most HQ4_NONE.
            if (uint64_t(x) + d >= second) {
                if (d >= HQ4_NONE - x) bucket_damaged(WHO);
                reached = x + d;
                why = REACHED;
                break;
            }
            x += d;
            if (as_read) {
                q[0] = uint8_t(b0);
                q[1] = uint8_t(b1);
                q += len;
            } else {
                q += varint_encode_inline(d, q);
            }
            ++n;
            if (--left <= 0) {
                why = DUE;
                break;
            }
        }
        s->cur = const_cast<unsigned char*>(p);
        w->used = size_t(q - w->buf);
        w->last = x;
        out.loc_budget.left = left;
        out.n = n;
        t.v = *last = x;
        switch (why) {
        case DUE:
            out.loc_budget.left = out.loc_budget.interval;
            out.loc_sub->put(out.loc_sub, out.key, x, uint32_t(iswf_tell_inline(w)));
            break;
        case END:
            t.in->in_list = false;
            t.v = HQ4_NONE;
            return;
        case REACHED:
            t.v = reached;
            return;
        case SHORT:
            if (q > qend) {
                iswf_flush(w);
                break;
            }
            // Near the end of the read buffer: one location the careful way.
            t.v = next_location(t.in, x);
            if (t.v >= second) return;
            out.put(t.v);
            *last = t.v;
            break;
        }
    }
}

// The union of the lists of the inputs on one key, ascending and each
// location once, into out. Older tiers hold lower locations, so the lists
// mostly follow one another: the lowest list runs on by itself while it
// stays below the others. False when no list holds a location.
bool merge_key(input** on, int k, const char* key, size_t key_length, bucket_out& out) {
    list_cursor c[DATASET_MAX_TIERS + 1];
    int m = 0;
    for (int i = 0; i < k; ++i)
        if (on[i]->first != HQ4_NONE) c[m++] = {on[i], on[i]->first};
    if (m == 0) return false;
    for (int i = 1; i < m; ++i)
        for (int j = i; j > 0 && c[j].v < c[j - 1].v; --j) std::swap(c[j], c[j - 1]);
    out.start_key(key, key_length, c[0].v);
    uint32_t last = c[0].v;
    for (;;) {
        uint32_t second = m > 1 ? c[1].v : HQ4_NONE;
        list_cursor& t = c[0];
        run(t, second, &last, out);
        if (t.v == HQ4_NONE) {
            if (--m == 0) return true;
            for (int i = 0; i < m; ++i) c[i] = c[i + 1];
            continue;
        }
        for (int j = 1; j < m && c[j].v < c[j - 1].v; ++j) std::swap(c[j], c[j - 1]);
    }
}

}  // namespace

void index_testing_merge_buffer(size_t size) { g_buffer_size = size ? size : MERGE_BUFFER; }

int index_merge_streams(xstream** streams, int n, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval) {
    HQ4_CHECK(n >= 0 && n <= DATASET_MAX_TIERS, HQ4_ABORT_INTERNAL, "hq4_isr_merge");
    input inputs[DATASET_MAX_TIERS];
    input* on[DATASET_MAX_TIERS];
    for (int i = 0; i < n; ++i) {
        input& in = inputs[i];
        in.s = streams[i];
        in.buffer = nullptr;
        if (!in.s->buf_start && !in.s->file->image) {
            in.buffer = static_cast<unsigned char*>(EMALLOC(g_buffer_size));
            in.s->ops->attach_buffer(in.s, in.buffer, 0, g_buffer_size);
        }
        in.key[0] = '\0';
        in.key_length = 0;
        in.in_list = false;
        next_key(&in);
    }
    bucket_out out;
    out.open(writer, loc_sub_path, count_path, count_sub_path, interval);
    for (;;) {
        // The inputs on the lowest key.
        int k = 0;
        for (int i = 0; i < n; ++i) {
            if (!inputs[i].key[0]) continue;
            int c = k ? std::strcmp(inputs[i].key, on[0]->key) : -1;  // unsigned bytes, as text_compare
            if (c < 0) k = 0;
            if (c <= 0) on[k++] = &inputs[i];
        }
        if (k == 0) break;
        char key[ISR_KEY_SIZE];
        size_t length = on[0]->key_length;
        std::memcpy(key, on[0]->key, length + 1);
        // A key with no location ends the bucket, as it ends the merge
        // reader's walk.
        if (!merge_key(on, k, key, length, out)) break;
        out.end_key();
        for (int i = 0; i < k; ++i) next_key(on[i]);
    }
    out.close(loc_sub_path, count_path, count_sub_path);
    int result = HQ4_OK;
    for (int i = 0; i < n; ++i) {
        if (inputs[i].s->ops->close(inputs[i].s) != HQ4_OK) result = HQ4_FAILED;
        if (inputs[i].buffer) EFREE(inputs[i].buffer);
    }
    return result;
}

}  // namespace hq4
