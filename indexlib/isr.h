// Stream readers: every traversal of an index. A reader walks keys in
// ascending byte order and, for the current key, ascending locations.
// Each kind is one heap record that starts with these fields and appends
// its own; the operations take the reader as their first argument.
#pragma once

#include "indexlib/counts.h"
#include "indexlib/hq4_result.h"

#include <cstdint>

namespace hq4 {

inline constexpr int ISR_KEY_SIZE = 132;  // key text of at most 131 bytes and NUL

// What skip_to answers: it stands on the first location >= target, or it
// gave up because that location lies beyond limit.
inline constexpr int ISR_SKIP_DONE = 1;
inline constexpr int ISR_SKIP_GAVE_UP = 0;

struct isr {
    char key[ISR_KEY_SIZE];  // "" at the end of the stream
    isr* chain;              // closed together with this reader
    // Next key (ascending) and its first location; key "" after the last.
    void (*next_key)(isr*);
    // Closes the inputs, then the chain, frees the record; HQ4_OK, or
    // HQ4_FAILED when an input's close was negative or the chain's not
    // HQ4_OK.
    int (*close)(isr*);
    // Advances to the first location >= target within the key;
    // ISR_SKIP_DONE. A reader that can tell that location lies beyond
    // limit may answer ISR_SKIP_GAVE_UP and leave loc unchanged. limit
    // HQ4_NONE: never gives up.
    int (*skip_to)(isr*, uint32_t target, uint32_t limit);
    // Next location of the key, HQ4_NONE after the last.
    void (*next)(isr*);
    uint32_t loc;            // HQ4_NONE: the key's list is exhausted
};

// A reader that also knows the location before loc in the key's list.
struct isrp : isr {
    uint32_t (*prev)(isrp*);  // 0 when loc is the first or nothing was read
    uint32_t prev_loc;        // cached; HQ4_NONE means call prev
};

// The previous location, cached or computed.
inline uint32_t isrp_prev_of(isrp* r) { return r->prev_loc != HQ4_NONE ? r->prev_loc : r->prev(r); }

// Copies text into key, cut to 131 bytes.
void isr_set_key(isr* r, const char* text);
// Closes r's chain reader if any: HQ4_OK, or HQ4_FAILED when its close was
// not HQ4_OK.
int isr_close_chain(isr* r);

// Operations of a reader that has ended: next and next_key do nothing,
// skip_to answers ISR_SKIP_DONE, prev answers 0.
void isr_end_next(isr*);
void isr_end_next_key(isr*);
int isr_end_skip_to(isr*, uint32_t target, uint32_t limit);
uint32_t isrp_end_prev(isrp*);
// Sets the fields of an ended stream: key "", loc HQ4_NONE.
void isr_set_ended(isr* r);
// Makes r an ended reader: its fields and the ended operations (close is
// left as it is); prev_loc 0.
void isrp_make_ended(isrp* r);

// Creation routines. The inputs are handed over: the reader returned owns
// them and closes them. Always use the reader returned: a combinator with
// one live input returns that input, with the combinator on its chain.

// k-way merge by key and location.
isrp* hq4_isr_merge(isrp** inputs, int count);
// Union of the inputs' current locations under one key text (the single
// live input keeps its own key). prev is valid only when every input is
// an isrp; the result is then an isrp too.
isr* isrp_or_create(const char* key, isr** inputs, int count);
// Per key, the sum of the inputs' count-stream values: with first_value
// set only each input's current value, else all its values of the key.
isrp* isrp_sum_create(isrp** inputs, int count, int first_value);
isrp* isrp_null_open_empty();
isrp* isrp_null_open_single(const char* key, uint32_t loc);
// Locations 1, 2, 3, ... under the key.
isrp* isrp_null_open_all(const char* key);
// The positive locations that input's current key does not hold.
isr* isr_not_open(isr* input);

}  // namespace hq4
