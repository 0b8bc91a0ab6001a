// One propagation step of a compaction cycle: bucket number p of the
// newer tiers merged into the cycle's target tier, through the delete
// filter when documents were deleted; the last step ends the cycle.
#include "indexlib/commit.h"

#include "indexlib/dataset.h"
#include "indexlib/delete.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/isr_delete.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"

#include <cstdlib>

namespace hq4 {

namespace {

const char WHO[] = "propagate_index";
// Merged sizes below this many KB may stay above tier 0.
constexpr long TARGET_SIZE_LIMIT = 1000000;

long size_kb(const char* path) {
    long n = os_file_size(path);
    return n < 0 ? 0 : (n + 1023) / 1024;
}

// The map that index_write_delete_locmap just wrote; it must describe the
// old space that maxloc closes.
hq4_locmap* load_new_map(index_context* c) {
    xstream* s = hq4_xfopen(c->locmap_path, "rb");
    HQ4_CHECK(s, HQ4_ABORT_OPEN, "hq4_xfopen");
    hq4_locmap* m = hq4_locmap_file(s);
    HQ4_CHECK(locmap_fits(m, c->maxloc, 0), HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    return m;
}

// The target tier of bucket p, walking down from the newest tier d:
// sum receives the sizes of the tiers above it.
int choose_target(const index_context* c, int p, int d, int stored, bool filter, long* sum) {
    int t = d;
    long cur = size_kb(c->tiers[d].records[p].loc_path);
    *sum = 0;
    while (t > 0) {
        if (p > 0) {
            if (t == stored) break;
        } else {
            long below = size_kb(c->tiers[t - 1].records[p].loc_path);
            if (!filter && t < c->tierswanted && below > cur + *sum &&
                (t < c->tierswanted - 1 || cur + *sum < TARGET_SIZE_LIMIT))
                break;
        }
        *sum += cur;
        cur = size_kb(c->tiers[t - 1].records[p].loc_path);
        --t;
    }
    return t;
}

// Bucket p of tiers d down to t into t's spare slot; the tiers above t
// get an empty bucket p.
void merge_into_target(index_context* c, int p, int d, int t, hq4_locmap* map) {
    const int B = c->buckets;
    xstream* inputs[DATASET_MAX_TIERS];
    int n = 0;
    FILE* target_out = nullptr;
    for (int e = d; e >= t; --e) {
        index_bucket& slot = c->tiers[e].records[p];
        index_bucket& spare = c->tiers[e].records[B];
        inputs[n++] = index_open_input(slot.loc_path);
        FILE* f = index_open_output(spare.loc_path);
        if (e != t) {
            index_finish_output(f, spare.loc_path);
            index_empty_file(spare.loc_sub_path);
            index_empty_file(spare.count_path);
            index_empty_file(spare.count_sub_path);
        } else {
            target_out = f;
        }
        index_set_slot(c->next_ds, slot.name, e, -1, 0);
        index_set_slot(c->next_ds, spare.name, e, p, map != nullptr);
    }
    const index_bucket& out = c->tiers[t].records[B];
    iswf* w = iswf_open(target_out, 1);
    const int interval = t == 0 ? SUBINDEX_INTERVAL_TIER0 : SUBINDEX_INTERVAL;
    int closed;
    if (map) {
        // Deleted documents leave through the filter over the merge.
        isrp* readers[DATASET_MAX_TIERS];
        for (int i = 0; i < n; ++i) readers[i] = isrpf_open(inputs[i]);
        isr* reader = n == 1 ? readers[0] : hq4_isr_merge(readers, n);
        reader = isr_delete_open(reader, map);
        index_write_bucket(reader, w, out.loc_sub_path, out.count_path, out.count_sub_path, interval);
        closed = reader->close(reader);
    } else {
        closed = index_merge_streams(inputs, n, w, out.loc_sub_path, out.count_path, out.count_sub_path, interval);
    }
    HQ4_CHECK(closed == HQ4_OK, HQ4_ABORT_INTERNAL, WHO);
    HQ4_CHECK(w->close(w) == HQ4_OK, HQ4_ABORT_FLUSH, out.loc_path);
}

// A tier whose numbered buckets before the last hold no location (a
// missing file does not count as empty).
bool tier_is_spent(const index_context* c, int e) {
    for (int i = 0; i + 1 < c->buckets; ++i)
        if (os_file_size(c->tiers[e].records[i].loc_path) != 0) return false;
    return true;
}

// The cycle's propagation is complete: flags cleared, the spares outside
// the cycle's tiers emptied, spent tiers dropped, maxloc in the new space.
void end_cycle(index_context* c, int d, int t, hq4_locmap* map) {
    for (dataset_entry* e = c->next_ds->entries; e; e = e->next)
        if (e->kind == DS_INDEX) e->locmap = 0;
    for (int e = 0; e < c->tier_count; ++e) {
        if (e >= t && e <= d) continue;
        for (int i = 0; i < c->tiers[e].count; ++i)
            if (c->tiers[e].records[i].bucket == -1) index_truncate_bucket(&c->tiers[e].records[i]);
    }
    for (int e = c->tier_count - 1; e > t; --e) {
        if (e > d) continue;
        if (!tier_is_spent(c, e)) break;
        for (dataset_entry* x = c->next_ds->entries; x; x = x->next)
            if (x->kind == DS_INDEX && x->tier == e) x->bucket = -1;
    }
    if (map) {
        uint32_t shift = map->count ? map->pairs[map->count - 1][1] - map->pairs[map->count - 1][0] : 0;
        index_set_param_count(c->next_ds, "maxloc", c->maxloc - shift);
        index_set_param_int(c->next_ds, "spaces", c->spaces + 1);
    }
    index_set_param_count(c->next_ds, "mapped", 0);
}

}  // namespace

int propagate_index(index_context* c) {
    const int B = c->buckets;
    const int p = c->propagate;
    if (p >= B) return HQ4_OK;
    hq4_locmap* map = nullptr;
    int stored = 0;
    if (p > 0) {
        const char* v = dataset_param(c->ds, "proptier");
        stored = std::atoi(v ? v : "0");
        if (c->map) map = locmap_retain(c->map);
    } else {
        HQ4_CHECK(!c->map, HQ4_ABORT_INTERNAL, WHO);
        if (c->mode == 0) {
            int r = index_write_delete_locmap(c);
            HQ4_CHECK(r != HQ4_FAILED, HQ4_ABORT_INTERNAL, "index_write_delete_locmap");
            if (r == DELETE_LOCMAP_WRITTEN) {
                map = load_new_map(c);
                dataset_set_bucket(c->next_ds, c->locmap_name, 0);
                index_set_param_count(c->next_ds, "mapped", HQ4_NONE);
            }
        }
    }
    const int d = c->nonempty_tiers - 1;
    HQ4_CHECK(d >= 0, HQ4_ABORT_INTERNAL, WHO);
    HQ4_CHECK(p < c->tiers[d].count, HQ4_ABORT_INTERNAL, WHO);
    long sum;
    int t = choose_target(c, p, d, stored, map != nullptr, &sum);
    if (p == 0) index_set_param_int(c->next_ds, "proptier", t);
    if (map || sum > 0) merge_into_target(c, p, d, t, map);
    if (p + 1 == B) end_cycle(c, d, t, map);
    index_set_param_int(c->next_ds, "propagate", p + 1);
    HQ4_CHECK(!map || locmap_release(map) == HQ4_OK, HQ4_ABORT_INTERNAL, WHO);
    return HQ4_OK;
}

}  // namespace hq4
