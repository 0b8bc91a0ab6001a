// Sub-index writer: entries (value L, offset O + 1, whole key and 00) that
// let a reader resume decoding a stream at O with L as the current value.
#pragma once

#include "indexlib/hq4_result.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct subiswf {
    void (*put)(subiswf*, const char* key, uint32_t value, uint32_t offset);
    int (*close)(subiswf*);
    FILE* file;
    int check;
};

subiswf* subiswf_open(FILE* file, int check);
void subiswf_put(subiswf* w, const char* key, uint32_t value, uint32_t offset);
// Flushes, closes the file (no end marker) and frees w; HQ4_OK, or
// HQ4_FAILED on any failure.
int subiswf_close(subiswf* w);

// Spacing of sub-index entries: a budget that starts at the interval and
// loses 30 per key and 1 per further location; an entry is due whenever it
// reaches 0 or less, and the budget then starts again.
enum {
    SUBINDEX_INTERVAL = 2000,
    SUBINDEX_INTERVAL_TIER0 = 250,  // propagation into tier 0
    SUBINDEX_KEY_COST = 30,
    SUBINDEX_LOC_COST = 1,
};

struct subindex_budget {
    int interval;
    int left;
};

inline void subindex_budget_start(subindex_budget* b, int interval) {
    b->interval = interval;
    b->left = interval;
}

// Spends cost; true when an entry is due now.
inline bool subindex_budget_spend(subindex_budget* b, int cost) {
    b->left -= cost;
    if (b->left > 0) return false;
    b->left = b->interval;
    return true;
}

}  // namespace hq4
