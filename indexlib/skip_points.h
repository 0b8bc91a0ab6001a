// Skip points of long lists: for a key whose list readers keep skipping
// through, the locations and offsets of every SKIP_POINT_EVERY-th code of
// its list, decoded once and kept on the location stream's shared file
// object (its user blob) for every reader of the file in this process.
// They serve as a finer sub-index held in memory: a skip resumes decoding
// at the last point below its target. Only mapped streams get them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "indexlib/xstdio.h"

namespace hq4 {

inline constexpr uint32_t SKIP_POINT_EVERY = 32;

struct skip_points {
    const void* blob;       // the file's blob the points lie in
    const uint32_t* pairs;  // (location, offset after its code), ascending
    uint32_t count;
};

// The points of key (of length bytes) in stream's file; false when it has
// none.
bool skip_points_find(xstream* stream, const char* key, size_t length, skip_points* out);
// Decodes key's list, whose first location first ends at offset start, and
// keeps its points; false when the stream is not mapped, the list is short
// or damaged (its readers meet the damage themselves), or the file's blob
// is not ours.
bool skip_points_build(xstream* stream, const char* key, size_t length, uint32_t first, long start,
                       skip_points* out);
// The points are still valid: the file's blob has not been replaced.
inline bool skip_points_current(xstream* stream, const skip_points* p) { return stream->file->blob == p->blob; }

}  // namespace hq4
