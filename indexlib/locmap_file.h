// Location map: relates the location space after a compaction (new) to the
// one before it (old). One record (from, to) per run of deleted documents,
// ascending in both fields: from is the new-space location where the run
// was removed, to the old-space location just after it. The file holds the
// records back to back, 16 bytes each (two 8-byte little-endian fields).
#pragma once

#include "indexlib/counts.h"
#include "indexlib/hq4_result.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct xstream;

inline constexpr int LOCMAP_RECORD_SIZE = 16;
static_assert(LOCMAP_RECORD_SIZE == 2 * U64LE_SIZE, "from and to");
// What the searches answer when no record qualifies.
inline constexpr long LOCMAP_NO_RECORD = -1;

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
// of LOCMAP_RECORD_SIZE, or records that are not runs of a compaction
// (each removing at least one location, from ascending), are
// HQ4_ABORT_INTERNAL naming "hq4_locmap_file"; a failed seek
// HQ4_ABORT_SEEK, a short read HQ4_ABORT_READ, a failed close
// HQ4_ABORT_CLOSE.
hq4_locmap* hq4_locmap_file(xstream* stream);

// New to old: x + to - from of the last record with from <= x, else x.
uint32_t locmap_map(hq4_locmap* m, uint32_t x);
// 1 and record i; 0 and (0xFFFFFFFF, 0xFFFFFFFF) when i is out of range.
int locmap_entry(hq4_locmap* m, long i, uint32_t* from, uint32_t* to);
// The last record whose from <= *from: its index, with both fields
// returned; LOCMAP_NO_RECORD and (0, 0) when there is none.
long locmap_find_from(hq4_locmap* m, uint32_t* from, uint32_t* to);
// The last record whose to <= *to, the same way.
long locmap_find_to(hq4_locmap* m, uint32_t* from, uint32_t* to);
// 1 when the runs lie within an index whose highest location is maxloc,
// taken in the old space (every to at most maxloc + 1) or, with
// maxloc_is_new, in the new space (every from at most maxloc + 1).
int locmap_fits(const hq4_locmap* m, uint32_t maxloc, int maxloc_is_new);
// Old to new: HQ4_OK and the new-space image of an old-space location,
// or LOCMAP_REMOVED when it lies in a removed run.
inline constexpr int LOCMAP_REMOVED = 1;
int locmap_old_to_new(hq4_locmap* m, uint32_t old, uint32_t* out);
hq4_locmap* locmap_retain(hq4_locmap* m);
// Drops a reference and frees the map at 0; HQ4_OK, or HQ4_FAILED when the
// error flag is set. Dropping more references than were held is
// HQ4_ABORT_INTERNAL.
int locmap_release(hq4_locmap* m);
// One record.
void locmap_write_entry(FILE* file, uint32_t from, uint32_t to);

}  // namespace hq4
