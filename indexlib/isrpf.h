// Readers of the bucket files. The file reader walks one location or
// count stream, can jump ahead through the stream's sub-index, translates
// stored locations through a location map and can be concatenated with
// further file readers so that one word's lists in several tiers read as
// one list. The sub-index reader finds the entry before a (key, value)
// target by bisection, helped by a table of pivots cached on the shared
// file object for every reader of that file.
#pragma once

#include "indexlib/isr.h"
#include "indexlib/skip_points.h"

#include <cstdint>

namespace hq4 {

struct xstream;
struct hq4_locmap;

inline constexpr long SUBISRF_BLOCK = 16384;
inline constexpr int SUBISRF_MAX_KEY = 128;

// A cached pivot; first 0 = empty.
struct subisrf_cell {
    uint32_t offset;
    uint32_t first;
    uint32_t second;  // 0 for a one-byte key
};

struct subisrf {
    char key[ISR_KEY_SIZE];
    uint32_t L;  // HQ4_NONE after the last entry
    uint32_t O;  // stream offset of the entry
    void (*seek)(subisrf*, const char* key, uint32_t target);
    void (*next)(subisrf*);
    int (*close)(subisrf*);
    xstream* stream;
    subisrf_cell* table;  // owned by the stream's shared file object
    long blocks;
    long size;            // of the sub-index file
    long at;              // offset of the current entry; -1 for the null entry
    size_t key_length;    // of key
    int same_key;         // 1 when the last subisrf_next kept the entry's key
};

struct isrpf : isrp {
    xstream* stream;
    subisrf* sub;         // or null
    isrpf* cont;          // the reader whose list follows this one's
    hq4_locmap* map;      // or null; one reference held
    uint32_t raw_loc;     // with a map: the current value as stored
    int sub_state;        // entry key vs key: > 0 later or none, 0 same, < 0 earlier
    void (*append)(isrpf*, isrpf*);
    long (*tell)(isrpf*);
    // The current list: where it starts after its first (stored) value,
    // the bytes skips decoded in it, and its skip points once looked up.
    long list_start;
    uint32_t list_first;
    uint32_t list_passed;
    skip_points points;
    uint32_t point_at;    // the point the last jump looked at
};

// The whole stream, standing on its first key.
isrpf* isrpf_open(xstream* stream);
// Takes over stream, sub and the caller's reference to map. With a
// sub-index: stands on the first key >= start_key; without one the start
// key is ignored and the reader stands on the first key.
isrpf* isrpf_open_full(xstream* stream, subisrf* sub, const char* start_key, hq4_locmap* map);
// Concatenates other (on the same key, all its locations above the
// reader's); both then read exactly one key.
void isrpf_append(isrpf* r, isrpf* other);
long isrpf_tell(isrpf* r);

subisrf* subisrf_open(xstream* stream);
// Current entry := the last entry below (key, target), or the null entry
// (key "", L 0, O 0); subisrf_next then reads the first at or after it.
void subisrf_seek(subisrf* r, const char* key, uint32_t target);
void subisrf_next(subisrf* r);
// The same as subisrf_seek for a target above the current entry, which
// must be a real one below it: the search starts there.
void subisrf_seek_forward(subisrf* r, const char* key, uint32_t target);
// Closes the stream and frees r: HQ4_OK, or HQ4_FAILED when the stream's
// error flag was set; any other failed close is HQ4_ABORT_CLOSE.
int subisrf_close(subisrf* r);

}  // namespace hq4
