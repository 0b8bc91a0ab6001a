// The writers of one bucket: its location stream (the caller's writer),
// the count stream and both sub-indexes, spaced as the lists go out.
#pragma once

#include "indexlib/commit.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"

#include <cstddef>
#include <cstdint>

namespace hq4 {

struct bucket_out {
    iswf* loc;
    subiswf* loc_sub;
    iswf* count;
    subiswf* count_sub;
    subindex_budget loc_budget, count_budget;
    const char* key;
    size_t key_length;
    uint32_t n;

    // Creates the other three files beside loc.
    void open(iswf* writer, const char* loc_sub_path, const char* count_path, const char* count_sub_path,
              int interval) {
        loc = writer;
        loc_sub = subiswf_open(index_open_output(loc_sub_path), 1);
        count = iswf_open(index_open_output(count_path), 1);
        count_sub = subiswf_open(index_open_output(count_sub_path), 1);
        subindex_budget_start(&loc_budget, interval);
        subindex_budget_start(&count_budget, SUBINDEX_INTERVAL);
    }
    // A list's key and first location; k stays valid until end_key.
    void start_key(const char* k, size_t length, uint32_t first) {
        key = k;
        key_length = length;
        n = 1;
        iswf_put_key_length(loc, k, length, first);
        if (subindex_budget_spend(&loc_budget, SUBINDEX_KEY_COST))
            loc_sub->put(loc_sub, k, first, uint32_t(iswf_tell_inline(loc)));
    }
    void put(uint32_t v) {
        ++n;
        iswf_put_loc_inline(loc, v);
        if (subindex_budget_spend(&loc_budget, SUBINDEX_LOC_COST))
            loc_sub->put(loc_sub, key, v, uint32_t(iswf_tell_inline(loc)));
    }
    // The list's count.
    void end_key() {
        iswf_put_key_length(count, key, key_length, n);
        if (subindex_budget_spend(&count_budget, SUBINDEX_KEY_COST))
            count_sub->put(count_sub, key, n, uint32_t(iswf_tell_inline(count)));
    }
    // Closes the three files (not loc); a failure is HQ4_ABORT_FLUSH.
    void close(const char* loc_sub_path, const char* count_path, const char* count_sub_path) {
        HQ4_CHECK(count->close(count) == HQ4_OK, HQ4_ABORT_FLUSH, count_path);
        HQ4_CHECK(count_sub->close(count_sub) == HQ4_OK, HQ4_ABORT_FLUSH, count_sub_path);
        HQ4_CHECK(loc_sub->close(loc_sub) == HQ4_OK, HQ4_ABORT_FLUSH, loc_sub_path);
    }
};

}  // namespace hq4
