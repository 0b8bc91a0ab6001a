// Merge reader: k-way merge of readers by key, then location. Duplicates
// (one location under one key in several inputs) come out once.
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isr_heap.h"

#include <cstring>
#include <utility>

namespace hq4 {

namespace {

using isrp_merge = isr_heap_reader;

isrp_merge* self(isr* r) { return static_cast<isrp_merge*>(r); }

// Ended inputs (key "") after all others; else by key, then location.
bool merge_less(const isr* a, const isr* b) {
    // Two ended inputs compare as equal: neither is less than the other.
    if (!a->key[0]) return false;
    if (!b->key[0]) return true;
    int c = text_compare(a->key, b->key);
    if (c) return c < 0;
    return a->loc < b->loc;
}

bool same_key(const isr* a, const isr* b) { return std::strcmp(a->key, b->key) == 0; }

void sift(isrp_merge* m) { isr_heap_sift_down(m->in, m->live1 - 1, merge_less); }

void take_top(isrp_merge* m) { m->loc = m->in[1]->loc; }

// Heap order puts the smallest other location under the current key in slot 2 or 3, so deeper
// slots need no look. HQ4_NONE means that no other input has a location left for this key.
void recompute_second(isrp_merge* m) {
    int live = m->live1 - 1;
    uint32_t s = HQ4_NONE;
    for (int c = 2; c <= 3 && c <= live; ++c)
        if (same_key(m->in[c], m) && m->in[c]->loc < s) s = m->in[c]->loc;
    m->second = s;
}

void merge_next_heap(isr* r);
void merge_next_one(isr* r);
void merge_next_two(isr* r);
void merge_next_three(isr* r);

// After creation and each next_key: the second location and the handler.
void choose_handler(isrp_merge* m) {
    int live = m->live1 - 1;
    isr** h = m->in;
    bool on2 = live >= 2 && same_key(h[2], m);
    bool on3 = live >= 3 && same_key(h[3], m);
    // With three live inputs, slots 2 and 3 are both leaves, so swapping them keeps the heap
    // order. merge_next_two relies on finding its partner in slot 2.
    if (live == 3 && !on2 && on3) {
        std::swap(h[2], h[3]);
        on2 = true;
        on3 = false;
    }
    recompute_second(m);
    int d = 1 + int(on2) + int(on3);
    // d covers only the first three slots. With four or more live inputs, deeper ones may share
    // the key too, so the heap handler is taken whatever d is.
    if (live >= 4)
        m->next = merge_next_heap;
    else if (d == 1)
        m->next = merge_next_one;
    else if (d == 2)
        m->next = merge_next_two;
    else
        m->next = merge_next_three;
}

// The start of every next handler: advances the top; true when its new
// location is the answer (none of the others is below it).
bool advance_top(isrp_merge* m) {
    if (m->loc == HQ4_NONE) return true;
    isr* t = m->in[1];
    t->next(t);
    // A location equal to second is accepted while the other input stays on it; the next call then
    // meets that input at old and moves it on.
    if (t->loc > m->second) return false;
    m->loc = t->loc;
    return true;
}

void merge_next_heap(isr* r) {
    isrp_merge* m = self(r);
    uint32_t old = m->loc;
    if (advance_top(m)) return;
    // Moves on each input still at old, so a duplicate is not repeated. With two inputs at 5, the
    // top goes to 9, the other then surfaces at 5 and goes to 7: loc becomes 7 and second 9.
    for (;;) {
        sift(m);
        isr* t = m->in[1];
        if (t->loc != old) break;
        t->next(t);
    }
    take_top(m);
    recompute_second(m);
}

// The other live inputs are on later keys, so the top stays the top even at HQ4_NONE and no sift
// is needed.
void merge_next_one(isr* r) {
    isrp_merge* m = self(r);
    if (m->loc == HQ4_NONE) return;
    isr* t = m->in[1];
    t->next(t);
    m->loc = t->loc;
}

void merge_next_two(isr* r) {
    isrp_merge* m = self(r);
    uint32_t old = m->loc;
    if (advance_top(m)) return;
    isr** h = m->in;
    uint32_t b = h[1]->loc;
    isr* s = h[2];
    HQ4_CHECK(s->loc == m->second, HQ4_ABORT_INTERNAL, nullptr);
    if (s->loc == old) s->next(s);
    if (s->loc < b) {
        std::swap(h[1], h[2]);
        m->loc = s->loc;
        m->second = b;
    } else {
        m->loc = b;
        m->second = s->loc;
    }
}

void merge_next_three(isr* r) {
    isrp_merge* m = self(r);
    uint32_t old = m->loc;
    if (advance_top(m)) return;
    isr** h = m->in;
    uint32_t b = h[1]->loc;
    if (h[2]->loc == old) h[2]->next(h[2]);
    if (h[3]->loc == old) h[3]->next(h[3]);
    int s = h[3]->loc <= h[2]->loc ? 3 : 2;
    if (h[s]->loc < b) std::swap(h[1], h[s]);
    m->loc = h[1]->loc;
    m->second = h[2]->loc < h[3]->loc ? h[2]->loc : h[3]->loc;
}

int merge_skip_to(isr* r, uint32_t target, uint32_t) {
    isrp_merge* m = self(r);
    if (m->loc >= target) return ISR_SKIP_DONE;
    isr* t = m->in[1];
    t->skip_to(t, target, HQ4_NONE);
    m->loc = t->loc;
    // Up to second, the top is still the smallest. Otherwise inputs below target are skipped as
    // they surface: from 3, 5 and 8 with target 7, the top goes to 12, 5 goes to 9, and 8 is the
    // answer with second 9.
    if (t->loc <= m->second) return ISR_SKIP_DONE;
    for (;;) {
        sift(m);
        t = m->in[1];
        if (t->loc >= target) break;
        t->skip_to(t, target, HQ4_NONE);
    }
    take_top(m);
    recompute_second(m);
    return ISR_SKIP_DONE;
}

void merge_next_key(isr* r) {
    isrp_merge* m = self(r);
    if (m->live1 <= 1) return;
    for (;;) {
        isr* t = m->in[1];
        // Once all inputs have ended, the reader's own key is "" too and would match the top
        // forever; the empty-key test stops that.
        if (!t->key[0] || !same_key(t, m)) break;
        t->next_key(t);
        sift(m);
    }
    // The key must be set before choose_handler, which compares the inputs with it.
    isr_set_key(m, m->in[1]->key);
    take_top(m);
    choose_handler(m);
}

uint32_t merge_prev(isrp* r) {
    isrp_merge* m = self(r);
    int live = m->live1 - 1;
    if (live <= 0) return 0;
    uint32_t best = isrp_prev_of(static_cast<isrp*>(m->in[1]));
    // Inputs on the key can sit in any slot, so all live ones are looked at, and the largest
    // previous location wins.
    for (int i = 2; i <= live; ++i) {
        if (!same_key(m->in[i], m)) continue;
        uint32_t p = isrp_prev_of(static_cast<isrp*>(m->in[i]));
        if (p > best) best = p;
    }
    return best;
}

}  // namespace

isrp* hq4_isr_merge(isrp** inputs, int count) {
    HQ4_CHECK(count >= 0, HQ4_ABORT_INTERNAL, nullptr);
    isr* done;
    isrp_merge* m = isr_heap_reader_start(
        inputs, count, [](const isr* in) { return in->loc != HQ4_NONE || in->key[0]; }, &done);
    if (done) return static_cast<isrp*>(done);
    m->next_key = merge_next_key;
    m->skip_to = merge_skip_to;
    m->prev = merge_prev;
    isr_heap_sort(m->in, m->live1 - 1, merge_less);
    isr_set_key(m, m->in[1]->key);
    take_top(m);
    choose_handler(m);
    return m;
}

}  // namespace hq4
