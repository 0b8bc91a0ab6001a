// Constraint AND reader: the locations of an anchor term at which every
// difference constraint between the terms' locations holds at once.
#pragma once

#include "indexlib/isr.h"

#include <cstdint>

namespace hq4 {

// Kinds of a constraint: a caller's constraint with a required term a is
// ISRAND_REQUIRED (else 0); the reader adds the other two itself.
enum { ISRAND_REQUIRED = 1, ISRAND_LINK = 2, ISRAND_WINDOW = 3 };

// value(a) - value(b) <= diff, where a term's value is its location or,
// with the prev flag, its previous location.
struct isrand_constraint {
    int32_t a;
    int32_t b;
    uint8_t a_prev;
    uint8_t b_prev;
    uint8_t a_kind;      // ISRAND_REQUIRED or 0
    uint8_t b_required;  // 1: term b is required
    int32_t diff;
};

struct isrand_state;

struct isrand : isr {
    isr* (*as_isr)(isrand*);
    // Location of term i; HQ4_NONE when i is out of range.
    uint32_t (*term_loc)(isrand*, int i);
    // Previous location of term i; 0 for a plain term or i out of range.
    uint32_t (*term_prev)(isrand*, int i);
    // Key of term i; "" when i is out of range.
    const char* (*term_key)(isrand*, int i);
    int (*destroy)(isrand*);
    isrand_state* state;
};

// Terms 0 .. n-1 are plain readers, n .. n+m-1 readers with previous
// locations; the readers are handed over. The constraints are read during
// the call only. Bad arguments are HQ4_ABORT_INTERNAL.
isrand* isrand_open(int anchor, isr** plain, int n, isrp** with_prev, int m, const isrand_constraint* constraints,
                    int count);

}  // namespace hq4
