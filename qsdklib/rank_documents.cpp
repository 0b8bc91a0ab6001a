// Document ranking: one pass over the candidate documents, driven by the
// term with the smallest next location, that scores each document by its
// terms' weights, positions and closeness and keeps the best in a bounded
// min-heap; terms that can no longer lift a document into the heap on
// their own retire from the traversal.
#include "qsdklib/rank.h"

#include <algorithm>
#include <cstdint>

namespace hq4 {

namespace {

constexpr int BOUND_TERMS = 20;
constexpr int64_t BOUND_NONE = 0x7FFFFFFF;
constexpr uint32_t NEAR_DISTANCE = 32;
constexpr uint32_t CLOSE_DISTANCE = 3;
constexpr uint32_t START_OFFSET = 8;
constexpr uint32_t EARLY_OFFSET = 32;

// The active terms, ordered by their reader's location (then by number).
struct active_terms {
    rank_term** terms;
    std::vector<int> heap;
    std::vector<int> where;  // position in heap, -1 when not active

    uint32_t loc(int t) const { return terms[t]->reader->loc; }
    bool before(int a, int b) const { return loc(a) != loc(b) ? loc(a) < loc(b) : a < b; }
    void place(size_t i, int t) {
        heap[i] = t;
        where[size_t(t)] = int(i);
    }
    void up(size_t i) {
        int t = heap[i];
        while (i > 0 && before(t, heap[(i - 1) / 2])) {
            place(i, heap[(i - 1) / 2]);
            i = (i - 1) / 2;
        }
        place(i, t);
    }
    void down(size_t i) {
        int t = heap[i];
        for (;;) {
            size_t l = 2 * i + 1, r = l + 1, m = l;
            if (l >= heap.size()) break;
            if (r < heap.size() && before(heap[r], heap[l])) m = r;
            if (!before(heap[m], t)) break;
            place(i, heap[m]);
            i = m;
        }
        place(i, t);
    }
    bool empty() const { return heap.empty(); }
    size_t size() const { return heap.size(); }
    int top() const { return heap[0]; }
    void push(int t) {
        heap.push_back(t);
        up(heap.size() - 1);
    }
    void fix_top() { down(0); }
    void remove(int t) {
        size_t i = size_t(where[size_t(t)]);
        where[size_t(t)] = -1;
        int last = heap.back();
        heap.pop_back();
        if (i == heap.size()) return;
        place(i, last);
        up(i);
        down(size_t(where[size_t(last)]));
    }
};

// The result heap: a min-heap on the score, whose root among equal scores
// is the latest document, so that of equal scores the first found stay.
bool below(const rank_result& a, const rank_result& b) {
    return a.score != b.score ? a.score < b.score : a.loc > b.loc;
}

void heap_down(rank_result* h, int n, int i) {
    rank_result x = h[i];
    for (;;) {
        int l = 2 * i + 1, r = l + 1, m = l;
        if (l >= n) break;
        if (r < n && below(h[r], h[l])) m = r;
        if (!below(h[m], x)) break;
        h[i] = h[m];
        i = m;
    }
    h[i] = x;
}

void heap_push(rank_vectors* v, int32_t score, uint32_t loc) {
    rank_result x{score, loc};
    int i = v->count++;
    while (i > 0 && below(x, v->results[(i - 1) / 2])) {
        v->results[i] = v->results[(i - 1) / 2];
        i = (i - 1) / 2;
    }
    v->results[i] = x;
}

int32_t clamp32(double x) { return x >= double(INT32_MAX) ? INT32_MAX : int32_t(x); }

struct ranking {
    rank_term** terms;
    rank_vectors* v;
    int32_t t2;
    // Upper bounds of what a document holding only terms 0 .. j scores:
    // to retire term j (its proximity bonus needs another strong term of
    // 0 .. j), and to probe retired terms j .. 0 once stronger terms set
    // the first strong position.
    int64_t retire_bound[BOUND_TERMS + 1];
    int64_t probe_bound[BOUND_TERMS + 1];
    int bounds;
    int retired = 0;
    active_terms active;
    uint64_t occurrences = 0;
    // The document: its start, its end, and the terms found in it.
    uint32_t s = 0, e = 0;
    struct found_term {
        uint32_t loc;
        int term;
        bool recurs;
    };
    std::vector<found_term> found;

    bool strong(const rank_term* t) const { return t->weight >= t2; }
    // The most term t can add to a document.
    int64_t most(int t) const {
        return 5 * (int64_t(terms[t]->weight) + (strong(terms[t]) ? 16 * int64_t(t2) : 0));
    }

    // Term t found at l, its first location in the document: whether it
    // recurs matters only past the early offsets. An active term's reader
    // then skips past the document. Answers the most the term can add.
    int64_t take(int t, uint32_t l, bool active_term) {
        isr* r = terms[t]->reader;
        bool recurs = false;
        if (l - s >= EARLY_OFFSET) {
            r->next(r);
            recurs = r->loc <= e;
        }
        if (active_term && r->loc <= e) r->skip_to(r, e + 1, HQ4_NONE);
        found.push_back({l, t, recurs});
        occurrences += recurs ? 2 : 1;
        return most(t);
    }

    // The document's score: each term once, at its first occurrence, in
    // location order, whichever terms had retired.
    int64_t score() {
        std::sort(found.begin(), found.end(), [](const found_term& a, const found_term& b) {
            return a.loc != b.loc ? a.loc < b.loc : a.term < b.term;
        });
        int64_t total = 0;
        bool has_p = false;
        uint32_t p = 0;
        for (const found_term& f : found) {
            const rank_term* t = terms[f.term];
            int64_t value = t->weight;
            if (strong(t)) {
                if (!has_p) {
                    has_p = true;
                    p = f.loc;
                } else {
                    uint32_t d = f.loc > p ? f.loc - p : p - f.loc;
                    if (d < NEAR_DISTANCE) value += 8 * int64_t(t2);
                    if (d < CLOSE_DISTANCE) value += 8 * int64_t(t2);
                }
            }
            uint32_t offset = f.loc - s;
            if (offset < START_OFFSET)
                value *= 5;
            else if (offset < EARLY_OFFSET)
                value *= 4;
            else if (f.recurs)
                value += value / 2;
            total += value;
        }
        return total;
    }

    void retire() {
        active.remove(retired);
        ++retired;
    }

    int32_t lowest() const { return v->results[0].score; }

    // Once, early in the scan: terms whose bound only few of the best
    // documents found so far exceed retire while more than one stays.
    // Not while the heap has room: the documents those terms find could
    // still fill it.
    void checkpoint() {
        if (v->count == 0 || v->count < v->limit) return;
        std::sort(v->results, v->results + v->count, below);
        int64_t highest = v->results[v->count - 1].score;
        auto above = [&](int64_t bound) {
            auto it = std::upper_bound(v->results, v->results + v->count, bound,
                                       [](int64_t b, const rank_result& x) { return b < x.score; });
            return int(v->results + v->count - it);
        };
        int m = retired;
        while (m < bounds && retire_bound[m] < highest) ++m;
        int few = v->limit / 16;
        while (m > retired && above(retire_bound[m]) <= few) --m;
        if (above(retire_bound[m]) <= few) return;
        while (retired <= m && active.size() > 1) retire();
    }
};

}  // namespace

int log16_scale(uint32_t x) {
    if (x == 0) return 0;
    int r = 496;
    if (x < 0x10000u) {
        x <<= 16;
        r -= 256;
    }
    while (x < 0x10000000u) {
        x <<= 4;
        r -= 64;
    }
    while (x < 0x80000000u) {
        x <<= 1;
        r -= 16;
    }
    return r + int((x >> 27) & 15);
}

int32_t rank_max_score(rank_term* const* terms, int n) {
    if (n == 0) return 0;
    int64_t t2 = n >= 2 ? terms[n - 2]->weight : terms[0]->weight + 1;
    int64_t z = 0;
    for (int k = 0; k < n; ++k) {
        int64_t value = terms[n - 1 - k]->weight;
        if (k == 0 && n >= 2) value += 16 * t2;
        if (k < 8)
            value *= 5;
        else if (k < 32)
            value *= 4;
        else
            value += value / 2;
        z += value;
    }
    return clamp32(double(z));
}

void rank_documents(index_context* c, isr* docs, isr* deleted, isrp* scope, rank_term** terms, int n,
                    uint32_t total, rank_vectors* v, int exact, uint32_t* occurrences) {
    *occurrences = 0;
    v->hits = 0;
    v->exact = exact;
    v->timed_out = 0;
    if (n == 0) return;
    std::stable_sort(terms, terms + n, [](const rank_term* a, const rank_term* b) { return a->weight < b->weight; });
    ranking k;
    k.terms = terms;
    k.v = v;
    k.t2 = n >= 2 ? terms[n - 2]->weight : terms[0]->weight + 1;
    k.bounds = std::min(n, BOUND_TERMS);
    v->top_score = rank_max_score(terms, n);
    int64_t sum = 0;
    int strong = 0;
    for (int j = 0; j < k.bounds; ++j) {
        sum += terms[j]->weight;
        if (k.strong(terms[j])) ++strong;
        k.retire_bound[j] = 5 * sum + 80 * int64_t(k.t2) * std::max(0, strong - 1);
        k.probe_bound[j] = 5 * sum + 80 * int64_t(k.t2) * strong;
    }
    k.retire_bound[k.bounds] = k.probe_bound[k.bounds] = BOUND_NONE;
    k.active.terms = terms;
    k.active.where.assign(size_t(n), -1);
    for (int t = 0; t < n; ++t) k.active.push(t);

    doc_walk walk(c, docs, scope);
    uint32_t checkpoint = total / 32;
    bool checked = false;
    uint64_t hits = 0, counted = 0;
    bool early = false;
    while (walk.find()) {
        k.s = walk.start;
        k.e = walk.end;
        if (!exact) {
            if (k.active.empty()) {
                early = true;
                break;
            }
            uint32_t l = k.active.loc(k.active.top());
            if (l > k.e) {
                docs->skip_to(docs, l, HQ4_NONE);
                continue;
            }
        }
        if (!checked && k.e > checkpoint) {
            checked = true;
            k.checkpoint();
        }

        // Active terms in location order; then retired ones, from the
        // strongest down, while the document could still enter the heap.
        k.found.clear();
        int64_t most = 0;
        while (!k.active.empty()) {
            int t = k.active.top();
            isr* r = terms[t]->reader;
            uint32_t l = r->loc;
            if (l > k.e) break;
            if (l < k.s)
                r->skip_to(r, k.s, HQ4_NONE);
            else
                most += k.take(t, l, true);
            k.active.fix_top();
        }
        for (int j = k.retired - 1; j >= 0; --j) {
            if (v->count >= v->limit && most + k.probe_bound[j] <= k.lowest()) break;
            isr* r = terms[j]->reader;
            if (r->loc < k.s) r->skip_to(r, k.s, HQ4_NONE);
            if (r->loc <= k.e) most += k.take(j, r->loc, false);
        }
        int64_t score = k.score();

        if (exact) ++counted;
        bool result = score > 0;
        if (result && deleted) {
            deleted->skip_to(deleted, k.e, HQ4_NONE);
            result = deleted->loc != k.e;
        }
        int32_t s32 = clamp32(double(score));
        if (result) {
            ++hits;
            if (v->count < v->limit && rank_vectors_room(v)) {
                heap_push(v, s32, k.e);
            } else if (s32 >= k.lowest()) {
                if (s32 > k.lowest()) {
                    v->results[0] = {s32, k.e};
                    heap_down(v->results, v->count, 0);
                }
                if (k.retired < k.bounds && k.lowest() >= k.retire_bound[k.retired]) k.retire();
            }
        } else if (exact && v->count < v->limit && rank_vectors_room(v)) {
            heap_push(v, 0, k.e);
        }
        if (!exact && k.active.empty()) {
            early = true;
            break;
        }
        walk.advance();
    }
    if (early) {
        // Extrapolated from the part of the location space scanned.
        uint32_t l = HQ4_NONE;
        for (int t = 0; t < n; ++t) l = std::min(l, terms[t]->reader->loc);
        if (l != HQ4_NONE && l < total) {
            double scale = double(total) / (double(l) + 1);
            hits = uint64_t(double(hits) * scale);
            k.occurrences = uint64_t(double(k.occurrences) * scale);
            counted = uint64_t(double(counted) * scale);
        }
    }
    *occurrences = uint32_t(std::min<uint64_t>(k.occurrences, HQ4_NONE - 1));
    v->hits = clamp32(double(counted ? counted : hits));
}

}  // namespace hq4
