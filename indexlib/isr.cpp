/*
 * Gives readers a bounded key, an ended state and common closing. An ended isrp gets methods that
 * do nothing, so advancing it further leaves the empty key and HQ4_NONE in place. Closing also
 * covers the chain, and one failed input doesn't keep the others open.
 */
#include "indexlib/isr.h"

#include "indexlib/emalloc.h"
#include "indexlib/isr_heap.h"

#include <cstring>

namespace hq4 {

void isr_set_key(isr* r, const char* text) {
    size_t n = std::strlen(text);
    if (n > size_t(ISR_KEY_SIZE - 1)) n = ISR_KEY_SIZE - 1;
    std::memcpy(r->key, text, n);
    r->key[n] = '\0';
}

int isr_close_chain(isr* r) {
    isr* c = r->chain;
    r->chain = nullptr;
    if (c && c->close(c) != HQ4_OK) return HQ4_FAILED;
    return HQ4_OK;
}

void isr_end_next(isr*) {}
void isr_end_next_key(isr*) {}
int isr_end_skip_to(isr*, uint32_t, uint32_t) { return ISR_SKIP_DONE; }
uint32_t isrp_end_prev(isrp*) { return 0; }

void isr_set_ended(isr* r) {
    r->key[0] = '\0';
    r->loc = HQ4_NONE;
}

void isrp_make_ended(isrp* r) {
    isr_set_ended(r);
    r->next_key = isr_end_next_key;
    r->skip_to = isr_end_skip_to;
    r->next = isr_end_next;
    r->prev = isrp_end_prev;
    r->prev_loc = 0;
}

// Inputs occupy h[1] to h[count]; null slots are skipped.
int isr_close_inputs(isr* r, isr** h, int count) {
    int result = HQ4_OK;
    for (int i = 1; i <= count; ++i) {
        isr* in = h[i];
        h[i] = nullptr;
        if (in && in->close(in) < 0) result = HQ4_FAILED;
    }
    if (isr_close_chain(r) != HQ4_OK) result = HQ4_FAILED;
    return result;
}

int isr_heap_reader_close(isr* r) {
    isr_heap_reader* c = static_cast<isr_heap_reader*>(r);
    int result = isr_close_inputs(c, c->in, c->total);
    EFREE(c);
    return result;
}

// Closing the returned reader now closes the combinator through its chain. The reader's former
// chain takes its place in h[1], where the combinator's own closing can reach it.
isr* isr_hand_over_single(isr* combinator, isr** h) {
    isr* in = h[1];
    h[1] = in->chain;
    in->chain = combinator;
    return in;
}

}  // namespace hq4
