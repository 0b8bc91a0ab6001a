// OR reader: the ascending union of the inputs' current locations, each
// once, under a key text of its own; the inputs' keys are ignored.
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isr_heap.h"

#include <utility>

namespace hq4 {

namespace {

// What or_skip_top answers when the other inputs must move too.
constexpr int OR_MOVE_OTHERS = 2;

// Keys play no part: second is the smallest location of the inputs other
// than the top.
using isrp_or = isr_heap_reader;

isrp_or* self(isr* r) { return static_cast<isrp_or*>(r); }

bool loc_less(const isr* a, const isr* b) { return a->loc < b->loc; }

int live_count(const isrp_or* o) { return o->live1 - 1; }

uint32_t min_of_children(const isrp_or* o) {
    uint32_t s = o->in[2]->loc;
    if (live_count(o) >= 3 && o->in[3]->loc < s) s = o->in[3]->loc;
    return s;
}

void or_next(isr* r) {
    isrp_or* o = self(r);
    uint32_t old = o->loc;
    if (old == HQ4_NONE) return;
    isr* t = o->in[1];
    t->next(t);
    if (t->loc <= o->second) {
        o->loc = t->loc;
        return;
    }
    for (;;) {
        isr_heap_sift_down(o->in, live_count(o), loc_less);
        t = o->in[1];
        if (t->loc != old) break;
        t->next(t);
    }
    o->loc = o->in[1]->loc;
    o->second = min_of_children(o);
}

// The common start of skip_to: moves the top, passing a give-up on when
// no other input can answer within limit. ISR_SKIP_GAVE_UP, ISR_SKIP_DONE,
// or OR_MOVE_OTHERS: the other inputs must be brought to target.
int or_skip_top(isrp_or* o, uint32_t target, uint32_t limit) {
    if (o->loc >= target) return ISR_SKIP_DONE;
    isr* t = o->in[1];
    if (t->skip_to(t, target, limit) == ISR_SKIP_GAVE_UP) {
        if (limit < o->second) return ISR_SKIP_GAVE_UP;
        t->skip_to(t, target, HQ4_NONE);
    }
    o->loc = t->loc;
    return t->loc <= o->second ? ISR_SKIP_DONE : OR_MOVE_OTHERS;
}

void advance_below(isr* in, uint32_t target) {
    if (in->loc < target) in->skip_to(in, target, HQ4_NONE);
}

int or_skip_to_two(isr* r, uint32_t target, uint32_t limit) {
    isrp_or* o = self(r);
    int k = or_skip_top(o, target, limit);
    if (k != OR_MOVE_OTHERS) return k;
    isr** h = o->in;
    advance_below(h[2], target);
    if (h[2]->loc < h[1]->loc) std::swap(h[1], h[2]);
    o->loc = h[1]->loc;
    o->second = h[2]->loc;
    return ISR_SKIP_DONE;
}

int or_skip_to_three(isr* r, uint32_t target, uint32_t limit) {
    isrp_or* o = self(r);
    int k = or_skip_top(o, target, limit);
    if (k != OR_MOVE_OTHERS) return k;
    isr** h = o->in;
    advance_below(h[2], target);
    advance_below(h[3], target);
    int s = 1;
    if (h[2]->loc < h[s]->loc) s = 2;
    if (h[3]->loc < h[s]->loc) s = 3;
    std::swap(h[1], h[s]);
    o->loc = h[1]->loc;
    o->second = min_of_children(o);
    return ISR_SKIP_DONE;
}

int or_skip_to_heap(isr* r, uint32_t target, uint32_t limit) {
    isrp_or* o = self(r);
    int k = or_skip_top(o, target, limit);
    if (k != OR_MOVE_OTHERS) return k;
    for (;;) {
        isr_heap_sift_down(o->in, live_count(o), loc_less);
        isr* t = o->in[1];
        if (t->loc >= target) break;
        t->skip_to(t, target, HQ4_NONE);
    }
    o->loc = o->in[1]->loc;
    o->second = min_of_children(o);
    return ISR_SKIP_DONE;
}

void or_next_key(isr* r) { isr_set_ended(r); }

uint32_t or_prev(isrp* r) {
    isrp_or* o = self(r);
    uint32_t best = 0;
    for (int i = 1; i <= live_count(o); ++i) {
        uint32_t p = isrp_prev_of(static_cast<isrp*>(o->in[i]));
        if (p > best) best = p;
    }
    return best;
}

}  // namespace

isr* isrp_or_create(const char* key, isr** inputs, int count) {
    HQ4_CHECK(count >= 0, HQ4_ABORT_INTERNAL, nullptr);
    isr* done;
    isrp_or* o = isr_heap_reader_start(inputs, count, [](const isr* in) { return in->loc != HQ4_NONE; }, &done);
    if (done) return done;
    int live = live_count(o);
    isr_set_key(o, key);
    o->next_key = or_next_key;
    o->next = or_next;
    o->prev = or_prev;
    o->skip_to = live == 2 ? or_skip_to_two : live == 3 ? or_skip_to_three : or_skip_to_heap;
    isr_heap_sort(o->in, live, loc_less);
    o->loc = o->in[1]->loc;
    o->second = o->in[2]->loc;
    return o;
}

}  // namespace hq4
