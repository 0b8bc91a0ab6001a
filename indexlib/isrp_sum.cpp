// Sum reader: for each key, the sum of the values that several count
// streams hold for it; loc is the sum.
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isr_heap.h"

#include <cstring>
#include <utility>

namespace hq4 {

namespace {

struct isrp_sum : isrp {
    int total;
    int live1;        // live inputs + 1
    int first_value;  // take only each input's current value
    isr** in;
};

isrp_sum* self(isr* r) { return static_cast<isrp_sum*>(r); }

bool key_less(const isr* a, const isr* b) { return text_compare(a->key, b->key) < 0; }

// Sums saturate below HQ4_NONE, which would read as "no value".
uint32_t add_value(uint32_t sum, uint32_t v) {
    if (v == HQ4_NONE) return sum;
    uint64_t s = uint64_t(sum) + v;
    return s >= HQ4_NONE ? HQ4_NONE - 1 : uint32_t(s);
}

// Adds the input's value(s) for its current key and moves it on.
uint32_t take_input(const isrp_sum* s, isr* in, uint32_t sum) {
    if (s->first_value) {
        sum = add_value(sum, in->loc);
    } else {
        for (; in->loc != HQ4_NONE; in->next(in)) sum = add_value(sum, in->loc);
    }
    in->next_key(in);
    return sum;
}

void sum_next_key_end(isr* r) {
    isrp_sum* s = self(r);
    isr_set_ended(s);
    s->prev_loc = 0;
}

void sum_next_key_one(isr* r);
void sum_next_key_many(isr* r);

void choose_handler(isrp_sum* s) {
    int live = s->live1 - 1;
    s->next_key = live == 0 ? sum_next_key_end : live == 1 ? sum_next_key_one : sum_next_key_many;
}

// Moves the top, whose key has become "", after the last live input.
void drop_top(isrp_sum* s) {
    int live = s->live1 - 1;
    std::swap(s->in[1], s->in[live]);
    --s->live1;
    choose_handler(s);
}

void sum_next_key_one(isr* r) {
    isrp_sum* s = self(r);
    isr* in = s->in[1];
    isr_set_key(s, in->key);
    s->loc = take_input(s, in, 0);
    s->prev_loc = 0;
    if (!in->key[0]) drop_top(s);
}

void sum_next_key_many(isr* r) {
    isrp_sum* s = self(r);
    isr_set_key(s, s->in[1]->key);
    uint32_t sum = 0;
    while (s->live1 > 1 && std::strcmp(s->in[1]->key, s->key) == 0) {
        sum = take_input(s, s->in[1], sum);
        if (!s->in[1]->key[0]) drop_top(s);
        isr_heap_sift_down(s->in, s->live1 - 1, key_less);
    }
    s->loc = sum;
    s->prev_loc = 0;
}

int sum_skip_to(isr* r, uint32_t target, uint32_t) {
    isrp_sum* s = self(r);
    if (s->loc < target) {
        s->prev_loc = s->loc;
        s->loc = HQ4_NONE;
    }
    return ISR_SKIP_DONE;
}

void sum_next(isr* r) {
    isrp_sum* s = self(r);
    if (s->loc != HQ4_NONE) {
        s->prev_loc = s->loc;
        s->loc = HQ4_NONE;
    }
}

uint32_t sum_prev(isrp* r) { return r->prev_loc; }

int sum_close(isr* r) {
    isrp_sum* s = self(r);
    int result = isr_close_inputs(s, s->in, s->total);
    EFREE(s);
    return result;
}

}  // namespace

isrp* isrp_sum_create(isrp** inputs, int count, int first_value) {
    HQ4_CHECK(count >= 0, HQ4_ABORT_INTERNAL, nullptr);
    isr** h;
    isrp_sum* s = isr_alloc_with_inputs<isrp_sum>(count, &h);
    int live = isr_heap_fill(h, inputs, count, [](const isr* in) { return in->key[0] != '\0'; });
    isr_heap_sort(h, live, key_less);
    s->key[0] = '\0';
    s->chain = nullptr;
    s->close = sum_close;
    s->skip_to = sum_skip_to;
    s->next = sum_next;
    s->loc = HQ4_NONE;
    s->prev = sum_prev;
    s->prev_loc = 0;
    s->total = count;
    s->live1 = live + 1;
    s->first_value = first_value;
    s->in = h;
    choose_handler(s);
    s->next_key(s);
    return s;
}

}  // namespace hq4
