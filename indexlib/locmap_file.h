// Location map: relates the location space after a compaction (new) to the
// one before it (old). One record (from, to) per run of deleted documents,
// ascending in both fields: from is the new-space location where the run
// was removed, to the old-space location just after it. The file holds the
// records back to back, 16 bytes each (two 8-byte little-endian fields).
#pragma once

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct xstream;

struct hq4_locmap {
    uint32_t (*map)(hq4_locmap*, uint32_t x);
    int (*entry)(hq4_locmap*, long i, uint32_t* from, uint32_t* to);
    long (*find_from)(hq4_locmap*, uint32_t* from, uint32_t* to);
    long (*find_to)(hq4_locmap*, uint32_t* from, uint32_t* to);
    int (*release)(hq4_locmap*);
    hq4_locmap* (*retain)(hq4_locmap*);
    int refcount;
    int error;             // the source stream's error flag after loading
    uint32_t count;        // number of records
    uint32_t (*pairs)[2];  // (from, to) per record
};

// Reads every record of the map file on stream and closes the stream; the
// map starts with one reference. A size that is unknown or not a multiple
// of 16 is an internal error, a failed seek kind 5, a short read kind 6, a
// failed close kind 4.
hq4_locmap* hq4_locmap_file(xstream* stream);

// New to old: x + to - from of the last record with from <= x, else x.
uint32_t locmap_map(hq4_locmap* m, uint32_t x);
// 1 and record i; 0 and (0xFFFFFFFF, 0xFFFFFFFF) when i is out of range.
int locmap_entry(hq4_locmap* m, long i, uint32_t* from, uint32_t* to);
// The last record whose from <= *from: its index, with both fields
// returned; -1 and (0, 0) when there is none.
long locmap_find_from(hq4_locmap* m, uint32_t* from, uint32_t* to);
// The last record whose to <= *to, the same way.
long locmap_find_to(hq4_locmap* m, uint32_t* from, uint32_t* to);
hq4_locmap* locmap_retain(hq4_locmap* m);
// Drops a reference and frees the map at 0; 0, or -1 when the error flag
// is set.
int locmap_release(hq4_locmap* m);
// One 16-byte record.
void locmap_write_entry(FILE* file, uint32_t from, uint32_t to);

}  // namespace hq4
