// Merging whole location streams into one bucket: the bytes that
// index_write_bucket writes for the merge reader over their file readers,
// with the streams read in large blocks and decoded in place, and one
// pass over each list instead of a reader call per location.
#include "indexlib/commit.h"

#include "indexlib/bucket_read.h"
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
    for (;;) {
        int c = xs_getc(s);
        if (c <= 0) break;
        if (n == size_t(SUBISRF_MAX_KEY)) bucket_damaged(WHO);
        in->key[n++] = char(c);
    }
    in->key[n] = '\0';
    in->key_length = n;
    uint32_t v = get_value(s);
    if (v) {
        in->first = v;
        in->in_list = true;
    }
}

// Every location of the current list after its first, to its end.
template <class F>
void each_further(input* in, F put) {
    xstream* s = in->s;
    uint32_t x = in->first;
    for (;;) {
        uint32_t d;
        if (!bucket_get_varint(s, &d, WHO) || d == 0) break;
        if (d >= HQ4_NONE - x) bucket_damaged(WHO);
        x += d;
        put(x);
    }
    in->in_list = false;
}

// The writers of one bucket, spacing both sub-indexes as they go.
struct bucket_out {
    iswf* loc;
    subiswf* loc_sub;
    iswf* count;
    subiswf* count_sub;
    subindex_budget loc_budget, count_budget;
    const char* key;
    uint32_t n;

    void start_key(const char* k, uint32_t first) {
        key = k;
        n = 1;
        loc->put_key(loc, k, first);
        if (subindex_budget_spend(&loc_budget, SUBINDEX_KEY_COST)) loc_sub->put(loc_sub, k, first, uint32_t(loc->pos));
    }
    void put(uint32_t v) {
        ++n;
        iswf_put_loc_inline(loc, v);
        if (subindex_budget_spend(&loc_budget, SUBINDEX_LOC_COST)) loc_sub->put(loc_sub, key, v, uint32_t(loc->pos));
    }
    void end_key() {
        count->put_key(count, key, n);
        if (subindex_budget_spend(&count_budget, SUBINDEX_KEY_COST))
            count_sub->put(count_sub, key, n, uint32_t(count->pos));
    }
};

// The lists of several inputs on one key, as one ascending list without
// repeats.
void merge_lists(input** on, int k, std::vector<uint32_t>& out) {
    out.clear();
    std::sort(on, on + k, [](const input* a, const input* b) { return a->first < b->first; });
    bool ascending = true;
    for (int i = 0; i < k; ++i) {
        if (on[i]->first == HQ4_NONE) continue;
        if (!out.empty() && on[i]->first <= out.back()) ascending = false;
        out.push_back(on[i]->first);
        each_further(on[i], [&](uint32_t v) { out.push_back(v); });
    }
    // Older tiers hold lower locations, so the lists mostly follow one
    // another; the deleted markers of several tiers may interleave.
    if (!ascending) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

}  // namespace

void index_testing_merge_buffer(size_t size) { g_buffer_size = size ? size : MERGE_BUFFER; }

int index_merge_streams(xstream** streams, int n, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval) {
    std::vector<input> inputs(static_cast<size_t>(n));
    std::vector<input*> on(static_cast<size_t>(n));
    std::vector<uint32_t> merged;
    for (int i = 0; i < n; ++i) {
        input& in = inputs[size_t(i)];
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
    out.loc = writer;
    out.loc_sub = subiswf_open(index_open_output(loc_sub_path), 1);
    out.count = iswf_open(index_open_output(count_path), 1);
    out.count_sub = subiswf_open(index_open_output(count_sub_path), 1);
    subindex_budget_start(&out.loc_budget, interval);
    subindex_budget_start(&out.count_budget, SUBINDEX_INTERVAL);
    for (;;) {
        input* lowest = nullptr;
        for (input& in : inputs)
            if (in.key[0] && (!lowest || text_compare(in.key, lowest->key) < 0)) lowest = &in;
        if (!lowest) break;
        int k = 0;
        for (input& in : inputs)
            if (in.key[0] && (&in == lowest || std::strcmp(in.key, lowest->key) == 0)) on[size_t(k++)] = &in;
        char key[ISR_KEY_SIZE];
        std::memcpy(key, lowest->key, lowest->key_length + 1);
        if (k == 1) {
            // A key with no location ends the bucket, as it ends the merge
            // reader's walk.
            if (lowest->first == HQ4_NONE) break;
            out.start_key(key, lowest->first);
            each_further(lowest, [&](uint32_t v) { out.put(v); });
        } else {
            merge_lists(on.data(), k, merged);
            if (merged.empty()) break;
            out.start_key(key, merged[0]);
            for (size_t i = 1; i < merged.size(); ++i) out.put(merged[i]);
        }
        out.end_key();
        for (int i = 0; i < k; ++i) next_key(on[size_t(i)]);
    }
    HQ4_CHECK(out.count->close(out.count) == HQ4_OK, HQ4_ABORT_FLUSH, count_path);
    HQ4_CHECK(out.count_sub->close(out.count_sub) == HQ4_OK, HQ4_ABORT_FLUSH, count_sub_path);
    HQ4_CHECK(out.loc_sub->close(out.loc_sub) == HQ4_OK, HQ4_ABORT_FLUSH, loc_sub_path);
    int result = HQ4_OK;
    for (input& in : inputs) {
        if (in.s->ops->close(in.s) != HQ4_OK) result = HQ4_FAILED;
        if (in.buffer) EFREE(in.buffer);
    }
    return result;
}

}  // namespace hq4
