// Estimating how many locations a reader holds from a few bursts of reads
// at the start, the middle and the end of the location space.
#include "qsdklib/rank.h"

#include <algorithm>

namespace hq4 {

namespace {

constexpr uint32_t MAX_READ = 2000;
constexpr uint32_t BURST_MAX = 700;
constexpr uint32_t BURST_MIN = 100;
constexpr uint32_t TOTAL_MIN = 200;

}  // namespace

uint32_t rank_estimate_count(isr* r, int* exact, uint32_t total) {
    uint32_t window = total / 64;
    uint32_t start = 0, end = window;
    uint32_t n = 0;
    uint64_t span = 0;
    while (r->loc != HQ4_NONE && n < MAX_READ) {
        uint32_t burst = 0;
        while (r->loc != HQ4_NONE) {
            r->next(r);
            ++n;
            ++burst;
            if (burst == BURST_MAX || (n >= TOTAL_MIN && burst >= BURST_MIN && r->loc >= end)) break;
        }
        span += (r->loc == HQ4_NONE ? total : r->loc) - start;
        if (r->loc == HQ4_NONE || n >= MAX_READ) break;
        uint32_t target = r->loc < total / 2 ? total / 2 : total - window;
        // A window that begins behind what was read already starts there,
        // so that no stretch is covered twice.
        start = std::max(target, r->loc);
        end = target + window;
        r->skip_to(r, target, HQ4_NONE);
    }
    if (span == total) {
        *exact = 1;
        return n;
    }
    *exact = 0;
    double estimate = double(n) / double(span + 1) * double(total);
    return estimate >= double(HQ4_NONE) ? HQ4_NONE - 1 : uint32_t(estimate);
}

}  // namespace hq4
