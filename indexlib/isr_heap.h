// The input array of the merge, OR and sum readers: a 1-based min-heap of
// the live inputs in slots 1 .. live, then the inputs that were exhausted
// at creation, from the last slot downwards. Slot 0 is unused.
#pragma once

#include "indexlib/emalloc.h"
#include "indexlib/isr.h"

namespace hq4 {

// Moves slot 1 down a heap of n inputs in the order less: the right child
// only when strictly smaller, and the input stops at a child that is not
// smaller than it.
template <class Less>
inline void isr_heap_sift_down(isr** h, int n, Less less) {
    isr* moving = h[1];
    int i = 1;
    for (;;) {
        int c = 2 * i;
        if (c > n) break;
        if (c < n && less(h[c + 1], h[c])) ++c;
        if (!less(h[c], moving)) break;
        h[i] = h[c];
        i = c;
    }
    h[i] = moving;
}

// Stable sort of slots 1 .. n; a sorted array is a valid heap.
template <class Less>
inline void isr_heap_sort(isr** h, int n, Less less) {
    for (int i = 2; i <= n; ++i) {
        isr* x = h[i];
        int j = i;
        while (j > 1 && less(x, h[j - 1])) {
            h[j] = h[j - 1];
            --j;
        }
        h[j] = x;
    }
}

// Fills slots 1 .. count: the inputs for which live() holds in the given
// order from slot 1, the others from slot count downwards. Returns how
// many are live.
template <class Input, class Live>
inline int isr_heap_fill(isr** h, Input* const* inputs, int count, Live live) {
    int m = 0, last = count;
    for (int i = 0; i < count; ++i) {
        if (live(inputs[i]))
            h[++m] = inputs[i];
        else
            h[last--] = inputs[i];
    }
    return m;
}

// One record of type Rec followed by count + 1 input slots.
template <class Rec>
inline Rec* isr_alloc_with_inputs(int count, isr*** slots) {
    void* block = EMALLOC(sizeof(Rec) + sizeof(isr*) * size_t(count + 1));
    Rec* r = static_cast<Rec*>(block);
    *slots = reinterpret_cast<isr**>(r + 1);
    (*slots)[0] = nullptr;
    return r;
}

// Closes slots 1 .. count (empty slots skipped), then r's chain.
// HQ4_FAILED when an input's close was negative or the chain's not HQ4_OK;
// else HQ4_OK.
int isr_close_inputs(isr* r, isr** h, int count);

// The one live input in slot 1 is given back to the caller: the
// combinator goes on its chain and slot 1 takes over its former chain, so
// that closing the input closes everything once.
isr* isr_hand_over_single(isr* combinator, isr** h);

// The record of the merge and the OR.
struct isr_heap_reader : isrp {
    uint32_t second;  // smallest location of the other inputs on the key
    int live1;        // live inputs + 1
    int total;
    isr** in;
};

// Closes the inputs and the chain and frees the record; HQ4_OK or
// HQ4_FAILED.
int isr_heap_reader_close(isr* r);

// Allocates a merge or OR record and fills its slots, those for which
// live() holds first. With at most one live input the record is ended and
// *result is what the creation routine returns: the record itself, or the
// live input with the record on its chain. Else *result is null and the
// caller sets the reader up.
template <class Input>
inline isr_heap_reader* isr_heap_reader_start(Input* const* inputs, int count, bool (*live)(const isr*),
                                              isr** result) {
    isr** h;
    isr_heap_reader* r = isr_alloc_with_inputs<isr_heap_reader>(count, &h);
    int n = isr_heap_fill(h, inputs, count, live);
    r->chain = nullptr;
    r->close = isr_heap_reader_close;
    r->in = h;
    r->total = count;
    r->live1 = n + 1;
    r->second = HQ4_NONE;
    r->prev_loc = HQ4_NONE;
    *result = nullptr;
    if (n <= 1) {
        isrp_make_ended(r);
        *result = n == 0 ? r : isr_hand_over_single(r, h);
    }
    return r;
}

}  // namespace hq4
