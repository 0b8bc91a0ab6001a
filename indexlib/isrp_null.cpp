// Readers that need no input: the empty reader, one location under a key,
// and every location 1, 2, 3, ... under a key.
#include "indexlib/emalloc.h"
#include "indexlib/isr.h"

namespace hq4 {

namespace {

// Only chain is set here; the open functions must fill in the other fields they rely on, since the
// memory comes straight from EMALLOC.
isrp* new_reader() {
    isrp* r = static_cast<isrp*>(EMALLOC(sizeof(isrp)));
    r->chain = nullptr;
    return r;
}

int null_close(isr* r) {
    // The chain is closed first because its link lives in the record freed next.
    int result = isr_close_chain(r);
    EFREE(r);
    return result;
}

void single_next(isr* r) {
    isrp* p = static_cast<isrp*>(r);
    // Without this test a second call would overwrite prev_loc with HQ4_NONE and lose the single
    // location.
    if (p->loc != HQ4_NONE) {
        p->prev_loc = p->loc;
        p->loc = HQ4_NONE;
    }
}

int single_skip_to(isr* r, uint32_t target, uint32_t) {
    if (r->loc < target) single_next(r);
    return ISR_SKIP_DONE;
}

void single_next_key(isr* r) {
    isr_set_ended(r);
    static_cast<isrp*>(r)->prev_loc = 0;
}

uint32_t single_prev(isrp* r) { return r->prev_loc; }

int all_skip_to(isr* r, uint32_t target, uint32_t) {
    // Every location exists, so the target itself is the answer; a target of HQ4_NONE exhausts the
    // list.
    if (r->loc < target) r->loc = target;
    return ISR_SKIP_DONE;
}

void all_next(isr* r) {
    if (r->loc != HQ4_NONE) ++r->loc;
}

void all_next_key(isr* r) { isr_set_ended(r); }

// Computed from loc, so skips need no bookkeeping: after a skip from 4 to 9 it gives 8, and at
// location 1 it gives 0. The key test makes it 0 once the reader has ended.
uint32_t all_prev(isrp* r) { return r->key[0] ? r->loc - 1 : 0; }

}  // namespace

isrp* isrp_null_open_empty() {
    isrp* r = new_reader();
    isrp_make_ended(r);
    r->close = null_close;
    return r;
}

isrp* isrp_null_open_single(const char* key, uint32_t loc) {
    isrp* r = new_reader();
    isr_set_key(r, key);
    r->next_key = single_next_key;
    r->close = null_close;
    r->skip_to = single_skip_to;
    r->next = single_next;
    r->loc = loc;
    r->prev = single_prev;
    r->prev_loc = 0;
    return r;
}

isrp* isrp_null_open_all(const char* key) {
    isrp* r = new_reader();
    isr_set_key(r, key);
    r->next_key = all_next_key;
    r->close = null_close;
    r->skip_to = all_skip_to;
    r->next = all_next;
    r->loc = 1;
    r->prev = all_prev;
    r->prev_loc = HQ4_NONE;
    return r;
}

}  // namespace hq4
