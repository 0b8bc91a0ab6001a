// Complement reader: the integers 1, 2, 3, ... that the input's current
// key does not hold, ascending.
#include "indexlib/emalloc.h"
#include "indexlib/isr.h"

namespace hq4 {

namespace {

struct isr_not : isr {
    isr* input;
};

isr_not* self(isr* r) { return static_cast<isr_not*>(r); }

// From i on, steps over the input's run of consecutive locations i, i+1,
// ...; returns the first integer after it.
uint32_t pass_run(isr* in, uint32_t i) {
    while (in->loc == i && i != HQ4_NONE) {
        in->next(in);
        ++i;
    }
    return i;
}

void not_next(isr* r) {
    isr_not* n = self(r);
    if (n->loc == HQ4_NONE) return;
    uint32_t i = n->loc + 1;
    // After a give-up in skip_to the input may still stand below loc.
    if (n->input->loc < i) n->input->skip_to(n->input, i, HQ4_NONE);
    n->loc = pass_run(n->input, i);
}

int not_skip_to(isr* r, uint32_t target, uint32_t limit) {
    isr_not* n = self(r);
    if (n->loc >= target) return ISR_SKIP_DONE;
    if (n->input->skip_to(n->input, target, limit) == ISR_SKIP_DONE) {
        n->loc = pass_run(n->input, target);
        return ISR_SKIP_DONE;
    }
    // The input gave up: its first location >= target lies beyond limit.
    if (limit >= target) {
        n->loc = target;
        return ISR_SKIP_DONE;
    }
    return ISR_SKIP_GAVE_UP;
}

void not_next_key(isr* r) {
    isr_not* n = self(r);
    isr* in = n->input;
    in->next_key(in);
    if (in->loc == HQ4_NONE) {
        isr_set_ended(n);
        return;
    }
    isr_set_key(n, in->key);
    n->loc = pass_run(in, 1);
}

int not_close(isr* r) {
    isr_not* n = self(r);
    int result = n->input->close(n->input) != HQ4_OK ? HQ4_FAILED : HQ4_OK;
    if (isr_close_chain(n) != HQ4_OK) result = HQ4_FAILED;
    EFREE(n);
    return result;
}

}  // namespace

isr* isr_not_open(isr* input) {
    isr_not* n = static_cast<isr_not*>(EMALLOC(sizeof(isr_not)));
    isr_set_key(n, input->key);
    n->chain = nullptr;
    n->next_key = not_next_key;
    n->close = not_close;
    n->skip_to = not_skip_to;
    n->next = not_next;
    n->input = input;
    n->loc = pass_run(input, 1);
    return n;
}

}  // namespace hq4
