// The result vector of a search: (score, location) pairs that grow up to
// their limit, kept as a min-heap while ranking runs.
#include "indexlib/emalloc.h"
#include "qsdklib/rank.h"

#include <algorithm>
#include <cstdlib>

namespace hq4 {

namespace {

// Owns the result array of a search and grows it on demand up to a limit. rank_vectors_room must
// return true before a result is stored at index count, and it leaves advancing count to the
// caller. The final sort gives up the heap order.
constexpr int LIMIT_MAX = 0x0FFFFFFF;
constexpr int FIRST_CAPACITY = 1364;
constexpr int DOUBLING_MAX = 0x800000;

}  // namespace

void rank_vectors_reset(rank_vectors* v, int limit) {
    rank_vectors_free(v);
    v->hits = 0;
    v->nterms = 0;
    v->exact = 0;
    v->timed_out = 0;
    v->top_score = 0;
    v->limit = limit > LIMIT_MAX || limit == -1 ? LIMIT_MAX : limit;
}

void rank_vectors_free(rank_vectors* v) {
    std::free(v->results);
    v->results = nullptr;
    v->count = 0;
    v->capacity = 0;
    v->terms.clear();
}

bool rank_vectors_room(rank_vectors* v) {
    if (v->count < v->capacity) return true;
    if (v->count >= v->limit) return false;
    if (v->capacity == 0) {
        int n = std::min(v->limit, FIRST_CAPACITY);
        v->results = static_cast<rank_result*>(EMALLOC(sizeof(rank_result) * size_t(n)));
        v->capacity = n;
        return true;
    }
    // Sizes run 1364, 2728 and so on, later in steps of 0x800000; a limit of 2000 makes the second
    // size 2000.
    int grown = v->capacity < DOUBLING_MAX ? v->capacity * 2 : v->capacity + DOUBLING_MAX;
    grown = std::min(grown, v->limit);
    void* p = std::realloc(v->results, sizeof(rank_result) * size_t(grown));
    if (!p) {
        // A failed realloc leaves the old array valid; the lowered limit makes later calls refuse
        // at once.
        v->limit = v->count;
        return false;
    }
    v->results = static_cast<rank_result*>(p);
    v->capacity = grown;
    return true;
}

void rank_sort_results(rank_vectors* v) {
    std::sort(v->results, v->results + v->count, [](const rank_result& a, const rank_result& b) {
        return a.score != b.score ? a.score > b.score : a.loc > b.loc;
    });
}

}  // namespace hq4
