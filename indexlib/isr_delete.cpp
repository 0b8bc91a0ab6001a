#include "indexlib/isr_delete.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/locmap_file.h"

namespace hq4 {

namespace {

struct isr_delete : isr {
    isr* input;
    hq4_locmap* map;
    uint32_t from, to;            // the map record the input stands after
    uint32_t next_from, next_to;  // the record after it
    uint32_t limit;               // old-space start of the next deleted run
    uint32_t shift;               // to - from
};

isr_delete* self(isr* r) { return static_cast<isr_delete*>(r); }

// Places the filter after the input moved: on the input's location in the
// new space, or past the deleted run it stands in.
void sync(isr_delete* f) {
    isr* in = f->input;
    while (in->loc != HQ4_NONE) {
        uint32_t loc = in->loc;
        f->to = loc;
        long i = locmap_find_to(f->map, &f->from, &f->to);
        int has_next = locmap_entry(f->map, i + 1, &f->next_from, &f->next_to);
        HQ4_CHECK(f->to <= loc && loc < f->next_to, HQ4_ABORT_INTERNAL, nullptr);
        f->limit = has_next ? f->next_from + f->to - f->from : HQ4_NONE;
        if (loc < f->limit) {
            f->shift = f->to - f->from;
            f->loc = loc - f->shift;
            return;
        }
        in->skip_to(in, f->next_to, HQ4_NONE);
    }
    f->loc = HQ4_NONE;
}

// After the input moved within the current surviving stretch, or beyond.
void follow(isr_delete* f) {
    if (f->input->loc < f->limit)
        f->loc = f->input->loc - f->shift;
    else
        sync(f);
}

int del_skip_to(isr* r, uint32_t target, uint32_t) {
    isr_delete* f = self(r);
    if (f->loc >= target) return ISR_SKIP_DONE;
    // A target whose old-space image lies beyond 32 bits has no location
    // at or after it.
    uint32_t raw = locmap_map(f->map, target);
    if (raw < target) raw = HQ4_NONE;
    f->input->skip_to(f->input, raw, HQ4_NONE);
    follow(f);
    return ISR_SKIP_DONE;
}

void del_next(isr* r) {
    isr_delete* f = self(r);
    f->input->next(f->input);
    follow(f);
}

void del_next_key(isr* r) {
    isr_delete* f = self(r);
    isr* in = f->input;
    do {
        in->next_key(in);
        sync(f);
    } while (f->loc == HQ4_NONE && in->key[0]);
    isr_set_key(f, in->key);
}

int del_close(isr* r) {
    isr_delete* f = self(r);
    int result = f->input->close(f->input) != HQ4_OK ? HQ4_FAILED : HQ4_OK;
    if (isr_close_chain(f) != HQ4_OK) result = HQ4_FAILED;
    EFREE(f);
    return result;
}

}  // namespace

isr* isr_delete_open(isr* input, hq4_locmap* map) {
    isr_delete* f = static_cast<isr_delete*>(EMALLOC(sizeof(isr_delete)));
    isr_set_key(f, input->key);
    f->chain = nullptr;
    f->next_key = del_next_key;
    f->close = del_close;
    f->skip_to = del_skip_to;
    f->next = del_next;
    f->input = input;
    f->map = map;
    f->from = f->to = 0;
    f->next_from = f->next_to = HQ4_NONE;
    f->limit = HQ4_NONE;
    f->shift = 0;
    sync(f);
    if (f->loc == HQ4_NONE) del_next_key(f);
    return f;
}

}  // namespace hq4
