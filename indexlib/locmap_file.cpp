/*
 * Loads the records of a location map into one array, checks their order once, and answers every
 * translation by bisection over it. The shift in force at a location is to - from of the last
 * record at or below it, so the same search serves both directions, on from for new locations and
 * on to for old ones. Holders share the map by counted references, and the last release frees it.
 */
#include "indexlib/locmap_file.h"

#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

// The number of records whose field (0 from, 1 to) is <= value.
uint32_t upper_bound(const hq4_locmap* m, int field, uint32_t value) {
    // Records below lo are <= value and those from hi on are above it. For from values 10, 20, 30
    // and value 20, lo goes to 2, then hi to 2, and the answer is 2: the wanted record is number
    // 1.
    uint32_t lo = 0, hi = m->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (m->pairs[mid][field] <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

long find(hq4_locmap* m, int field, uint32_t value, uint32_t* from, uint32_t* to) {
    uint32_t k = upper_bound(m, field, value);
    if (k == 0) {
        *from = *to = 0;
        return LOCMAP_NO_RECORD;
    }
    *from = m->pairs[k - 1][0];
    *to = m->pairs[k - 1][1];
    return long(k - 1);
}

// Records as deleted runs give them: each removes at least one location
// (the shift grows) and lies after the one before it in both spaces (from
// ascends).
bool runs_are_sound(const uint32_t (*pairs)[2], uint32_t count) {
    uint32_t shift = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t from = pairs[i][0], to = pairs[i][1];
        // The growth of the shift is the run's length: (100, 150) and then (200, 270) remove 50
        // and 20 locations, while (200, 250) in second place would remove none and is refused. A
        // growing shift with ascending from also makes to ascend, which the search on to depends
        // on.
        if (to < from || to - from <= shift) return false;
        if (i > 0 && from <= pairs[i - 1][0]) return false;
        shift = to - from;
    }
    return true;
}

}  // namespace

hq4_locmap* hq4_locmap_file(xstream* stream) {
    HQ4_CHECK(stream->ops->seek(stream, 0, 2) == HQ4_OK, HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    long size = stream->ops->tell(stream);
    HQ4_CHECK(size >= 0 && size % LOCMAP_RECORD_SIZE == 0, HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    uint32_t count = uint32_t(size / LOCMAP_RECORD_SIZE);
    HQ4_CHECK(stream->ops->seek(stream, 0, 0) == HQ4_OK, HQ4_ABORT_SEEK, nullptr);
    uint32_t(*pairs)[2] = static_cast<uint32_t(*)[2]>(EMALLOC(sizeof(uint32_t[2]) * count));
    for (uint32_t i = 0; i < count; ++i) {
        pairs[i][0] = stream->ops->get64low(stream);
        pairs[i][1] = stream->ops->get64low(stream);
        if (stream->flags & XS_EOF) {
            EFREE(pairs);
            HQ4_ABORT(HQ4_ABORT_READ, nullptr);
        }
    }
    if (!runs_are_sound(pairs, count)) {
        EFREE(pairs);
        HQ4_ABORT(HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    }
    // The flag is read while the stream is still open, and the map carries it from here on.
    int error = (stream->flags & XS_ERROR) != 0;
    HQ4_CHECK(stream->ops->close(stream) == HQ4_OK, HQ4_ABORT_CLOSE, nullptr);
    hq4_locmap* m = static_cast<hq4_locmap*>(EMALLOC(sizeof(hq4_locmap)));
    m->map = locmap_map;
    m->entry = locmap_entry;
    m->find_from = locmap_find_from;
    m->find_to = locmap_find_to;
    m->release = locmap_release;
    m->retain = locmap_retain;
    m->refcount = 1;
    m->error = error;
    m->count = count;
    m->pairs = pairs;
    return m;
}

uint32_t locmap_map(hq4_locmap* m, uint32_t x) {
    uint32_t k = upper_bound(m, 0, x);
    if (k == 0) return x;
    // With the record (100, 150), location 99 stays 99 and 100 becomes 150.
    return x + m->pairs[k - 1][1] - m->pairs[k - 1][0];
}

int locmap_entry(hq4_locmap* m, long i, uint32_t* from, uint32_t* to) {
    if (i < 0 || uint64_t(i) >= m->count) {
        *from = *to = HQ4_NONE;
        return 0;
    }
    *from = m->pairs[i][0];
    *to = m->pairs[i][1];
    return 1;
}

long locmap_find_from(hq4_locmap* m, uint32_t* from, uint32_t* to) { return find(m, 0, *from, from, to); }

long locmap_find_to(hq4_locmap* m, uint32_t* from, uint32_t* to) { return find(m, 1, *to, from, to); }

hq4_locmap* locmap_retain(hq4_locmap* m) {
    ++m->refcount;
    return m;
}

int locmap_release(hq4_locmap* m) {
    --m->refcount;
    HQ4_CHECK(m->refcount >= 0, HQ4_ABORT_INTERNAL, nullptr);
    // Read before the map may be freed. Every release of a map with the flag set answers
    // HQ4_FAILED, not just the last one.
    int result = m->error ? HQ4_FAILED : HQ4_OK;
    if (m->refcount == 0) {
        EFREE(m->pairs);
        EFREE(m);
    }
    return result;
}

int locmap_fits(const hq4_locmap* m, uint32_t maxloc, int maxloc_is_new) {
    if (m->count == 0) return 1;
    uint32_t last = m->pairs[m->count - 1][maxloc_is_new ? 0 : 1];
    // Both fields ascend, so the last record speaks for all. The sum is made in 64 bits because
    // maxloc + 1 would wrap to 0 at 0xFFFFFFFF.
    return uint64_t(last) <= uint64_t(maxloc) + 1;
}

int locmap_old_to_new(hq4_locmap* m, uint32_t old, uint32_t* out) {
    uint32_t from = 0, to = old;
    long i = locmap_find_to(m, &from, &to);
    uint32_t x = old - (to - from);
    uint32_t next_from, next_to;
    // An image that reaches the next record's from lies in that record's run. With (100, 150) and
    // (200, 270), old 160 gives 110 and is kept, but old 255 gives 205, past 200, and is removed.
    // Before the first run i is -1 and the shift 0, so record 0 is the one tested.
    if (locmap_entry(m, i + 1, &next_from, &next_to) && next_from <= x) return LOCMAP_REMOVED;
    *out = x;
    return HQ4_OK;
}

void locmap_write_entry(FILE* file, uint32_t from, uint32_t to) {
    write_u64le(file, from);
    write_u64le(file, to);
}

}  // namespace hq4
