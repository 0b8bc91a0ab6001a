// The commit's new postings: the queued lists' words and the deleted
// markers, written into a new tier or merged into the newest one.
#include "indexlib/commit.h"

#include "indexlib/cursor.h"
#include "indexlib/doclist.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/iswf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/special_words.h"
#include "indexlib/subiswf.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hq4 {

namespace {

const char WHO[] = "index_write_new_postings";
constexpr int ENTRIES_INITIAL = 1024;
// Lists walked side by side, so that their postings, scattered over the
// arena, are fetched from memory together rather than one after another.
constexpr int WALKED_TOGETHER = 64;

// A word's postings: a pending list's circular list, or the deleted
// locations.
struct posting_entry {
    const char* word;
    int bucket;
    uint32_t length;        // of word
    doclist_posting* last;  // or null for the deleted locations
    uint32_t base;          // added to the list's locations as they are read
    const uint32_t* locs;
    uint32_t nlocs;
    uint32_t order;         // the last location, ordering equal words
    uint64_t head;          // the word's first eight bytes, big-endian
};

// The first eight bytes of a word as a number that orders as the bytes do
// (unsigned, a shorter word first).
uint64_t word_head(const char* word) {
    uint64_t h = 0;
    int i = 0;
    for (; i < 8 && word[i]; ++i) h = (h << 8) | static_cast<unsigned char>(word[i]);
    return h << (8 * (8 - i));
}

struct entry_array {
    posting_entry* items = nullptr;
    int count = 0;
    int capacity = 0;

    void add(const posting_entry& e) {
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : ENTRIES_INITIAL;
            items = static_cast<posting_entry*>(EREALLOC(items, sizeof(posting_entry) * size_t(capacity)));
        }
        items[count++] = e;
    }
    ~entry_array() {
        if (items) EFREE(items);
    }
};

// The locations of entries e[0 .. n) (n at most WALKED_TOGETHER), each
// into its own array.
void gather_locations(const posting_entry* e, int n, std::vector<uint32_t>* out) {
    doclist_posting* at[WALKED_TOGETHER];
    int walking[WALKED_TOGETHER];
    int live = 0;
    for (int j = 0; j < n; ++j) {
        out[j].clear();
        if (!e[j].last) {
            out[j].assign(e[j].locs, e[j].locs + e[j].nlocs);
            continue;
        }
        at[j] = e[j].last->next;
        walking[live++] = j;
    }
    while (live > 0) {
        int still = 0;
        for (int i = 0; i < live; ++i) {
            int j = walking[i];
            doclist_posting* p = at[j];
            out[j].push_back(p->loc + e[j].base);
            if (p == e[j].last) continue;
            at[j] = p->next;
            walking[still++] = j;
        }
        live = still;
    }
}

// Bucket i has been propagated in the running cycle: its postings are
// stored in the new space.
int stored_in_new_space(const index_context* c, int i) {
    return c->map && i < c->propagate && c->mapped == HQ4_NONE;
}

// The deleted locations, sorted and unique, as stored in the last bucket.
uint32_t* deleted_locations(index_context* c, uint32_t shift, int flag, uint32_t* n) {
    uint32_t* locs = static_cast<uint32_t*>(EMALLOC(sizeof(uint32_t) * size_t(c->deleted_count)));
    for (int i = 0; i < c->deleted_count; ++i) locs[i] = uint32_t(c->deleted[i] >> 32);
    std::sort(locs, locs + c->deleted_count);
    *n = uint32_t(std::unique(locs, locs + c->deleted_count) - locs);
    if (flag) {
        // Into the new space, plus the shift that the writer takes off again.
        for (uint32_t k = 0; k < *n; ++k) {
            HQ4_CHECK(locmap_old_to_new(c->map, locs[k], &locs[k]) == HQ4_OK, HQ4_ABORT_INTERNAL, WHO);
            locs[k] += shift;
        }
    }
    return locs;
}

bool entry_before(const posting_entry& a, const posting_entry& b) {
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    if (a.head != b.head) return a.head < b.head;
    int k = std::strcmp(a.word, b.word);  // unsigned bytes, as text_compare
    if (k) return k < 0;
    return a.order < b.order;
}

// One bucket's entries into its files: the location stream, and when
// writing directly also the counts and both sub-indexes.
void write_entries(const posting_entry* e, int n, uint32_t subtrahend, const index_bucket* out, bool direct) {
    subiswf* loc_sub = nullptr;
    iswf* count = nullptr;
    subiswf* count_sub = nullptr;
    if (direct) {
        loc_sub = subiswf_open(index_open_output(out->loc_sub_path), 1);
        count = iswf_open(index_open_output(out->count_path), 1);
        count_sub = subiswf_open(index_open_output(out->count_sub_path), 1);
    }
    iswf* loc = iswf_open(index_open_output(out->loc_path), direct);
    subindex_budget loc_budget, count_budget;
    subindex_budget_start(&loc_budget, SUBINDEX_INTERVAL);
    subindex_budget_start(&count_budget, SUBINDEX_INTERVAL);
    const char* key = nullptr;
    size_t key_length = 0;
    uint64_t key_head = 0;
    uint32_t n_locs = 0;
    auto put_count = [&](bool budget) {
        iswf_put_key_length(count, key, key_length, n_locs);
        if (budget && subindex_budget_spend(&count_budget, SUBINDEX_KEY_COST))
            count_sub->put(count_sub, key, n_locs, uint32_t(iswf_tell_inline(count)));
    };
    std::vector<uint32_t> gathered[WALKED_TOGETHER];
    for (int k = 0; k < n; ++k) {
        if (k % WALKED_TOGETHER == 0) gather_locations(e + k, std::min(WALKED_TOGETHER, n - k), gathered);
        bool new_key = !key || e[k].head != key_head || std::strcmp(e[k].word, key) != 0;
        if (new_key && key && direct) put_count(true);
        bool first = true;
        for (uint32_t raw : gathered[k % WALKED_TOGETHER]) {
            uint32_t v = raw - subtrahend;
            int cost = SUBINDEX_LOC_COST;
            if (first && new_key) {
                key = e[k].word;
                key_length = e[k].length;
                key_head = e[k].head;
                iswf_put_key_length(loc, key, key_length, v);
                n_locs = 1;
                cost = SUBINDEX_KEY_COST;
            } else {
                iswf_put_loc_inline(loc, v);
                ++n_locs;
            }
            first = false;
            if (direct && subindex_budget_spend(&loc_budget, cost))
                loc_sub->put(loc_sub, key, v, uint32_t(iswf_tell_inline(loc)));
        }
    }
    if (key && direct) put_count(false);
    if (direct) {
        HQ4_CHECK(count->close(count) == HQ4_OK, HQ4_ABORT_FLUSH, out->count_path);
        HQ4_CHECK(count_sub->close(count_sub) == HQ4_OK, HQ4_ABORT_FLUSH, out->count_sub_path);
        HQ4_CHECK(loc_sub->close(loc_sub) == HQ4_OK, HQ4_ABORT_FLUSH, out->loc_sub_path);
    }
    HQ4_CHECK(loc->close(loc) == HQ4_OK, HQ4_ABORT_FLUSH, out->loc_path);
}

// Tier d's bucket and the new postings in the scratch stream, merged into
// the new tier's slot.
void merge_bucket(const index_bucket* old, const index_bucket* scratch, const index_bucket* out) {
    xstream* inputs[2] = {index_open_input(old->loc_path), index_open_input(scratch->loc_path)};
    iswf* w = iswf_open(index_open_output(out->loc_path), 1);
    int merged = index_merge_streams(inputs, 2, w, out->loc_sub_path, out->count_path, out->count_sub_path,
                                     SUBINDEX_INTERVAL);
    HQ4_CHECK(merged == HQ4_OK, HQ4_ABORT_INTERNAL, "hq4_isr_merge");
    HQ4_CHECK(w->close(w) == HQ4_OK, HQ4_ABORT_FLUSH, out->loc_path);
}

}  // namespace

int index_write_new_postings(index_context* c, uint32_t* base) {
    const int B = c->buckets;
    const int d = c->nonempty_tiers - 1;
    HQ4_CHECK(d >= 0 && d + 1 < c->tier_count, HQ4_ABORT_INTERNAL, WHO);
    const int nt = d + 1;
    const bool direct = c->nonempty_tiers < c->tierswanted && c->nonempty_tiers + 1 < c->tier_count;
    index_tier& tier_d = c->tiers[d];
    index_tier& tier_new = c->tiers[nt];
    HQ4_CHECK(tier_d.count > B && tier_new.count > B, HQ4_ABORT_INTERNAL, WHO);

    uint32_t shift = 0;
    if (c->map && c->map->count > 0)
        shift = c->map->pairs[c->map->count - 1][1] - c->map->pairs[c->map->count - 1][0];
    uint32_t b = c->maxloc;
    uint32_t doc_base = c->maxloc + (c->map && c->mapped != HQ4_NONE ? shift : 0);

    entry_array entries;
    uint32_t* deleted = nullptr;
    if (c->deleted_count > 0) {
        int flag = stored_in_new_space(c, B - 1);
        HQ4_CHECK(flag == tier_d.records[B - 1].locmap, HQ4_ABORT_INTERNAL, WHO);
        uint32_t n;
        deleted = deleted_locations(c, shift, flag, &n);
        entries.add({HQ4_DELETED_WORD, B - 1, uint32_t(std::strlen(HQ4_DELETED_WORD)), nullptr, 0, deleted, n,
                     deleted[n - 1], word_head(HQ4_DELETED_WORD)});
    }
    for (doclist* l = c->pending; l; l = l->next) {
        for (uint32_t h = 0; h < l->table_size; ++h)
            for (doclist_word* w = l->table[h]; w; w = w->next) {
                int bucket = index_is_marker_word(w->text) ? B - 1 : int(w->hash5 % uint32_t(B));
                entries.add({w->text, bucket, w->length, w->last, b, nullptr, 0, w->last->loc + b, word_head(w->text)});
            }
        for (doclist_doc* doc = l->head; doc; doc = doc->next) {
            doc->first += doc_base;
            doc->end += doc_base;
        }
        b += l->top;
        doc_base += l->top;
    }
    if (!c->pending) b += 1;
    *base = b;
    std::sort(entries.items, entries.items + entries.count,
              [](const posting_entry& a, const posting_entry& b) { return entry_before(a, b); });

    const index_bucket* scratch = &tier_new.records[B];
    int k = 0;
    for (int i = 0; i < B; ++i) {
        int flag = stored_in_new_space(c, i);
        HQ4_CHECK(flag == tier_d.records[i].locmap, HQ4_ABORT_INTERNAL, WHO);
        int first = k;
        while (k < entries.count && entries.items[k].bucket == i) ++k;
        const index_bucket* slot = &tier_new.records[i];
        write_entries(entries.items + first, k - first, flag ? shift : 0, direct ? slot : scratch, direct);
        if (direct) {
            index_set_slot(c->next_ds, slot->name, nt, i, flag);
        } else {
            merge_bucket(&tier_d.records[i], scratch, slot);
            index_set_slot(c->next_ds, tier_d.records[i].name, nt, -1, 0);
            index_set_slot(c->next_ds, slot->name, d, i, tier_d.records[i].locmap);
        }
    }
    if (!direct) {
        index_set_slot(c->next_ds, tier_d.records[B].name, nt, -1, 0);
        index_set_slot(c->next_ds, scratch->name, d, -1, 0);
    }
    if (deleted) EFREE(deleted);
    return HQ4_OK;
}

}  // namespace hq4
