// The blob of a location stream's file object: a header, a hash table of
// the records, then one record per key with its points, all in 32-bit
// words:
//   magic, words in all, keys, table slots (a power of two)
//   per slot: the word offset of a record, or 0
//   words in the record, key length, point count, key bytes (NUL, padded
//   to a word), then (location, offset) per point.
#include "indexlib/skip_points.h"

#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/key_hash.h"
#include "indexlib/varint.h"
#include "indexlib/xstdio.h"

#include <cstring>
#include <vector>

namespace hq4 {

namespace {

constexpr uint32_t MAGIC = 0x534B5055;  // "SKPU"
constexpr uint32_t HEADER_WORDS = 4;
constexpr uint32_t RECORD_HEAD_WORDS = 3;
// Lists with fewer points than this are not worth keeping.
constexpr uint32_t MIN_POINTS = 8;

uint32_t key_words(size_t length) { return uint32_t((length + 1 + 3) / 4); }

const uint32_t* our_blob(xstream* s, size_t* words) {
    size_t bytes = 0;
    const uint32_t* b = static_cast<const uint32_t*>(s->ops->get_blob(s, &bytes));
    if (!b || bytes < HEADER_WORDS * 4 || b[0] != MAGIC || b[1] * 4 != bytes) return nullptr;
    uint32_t slots = b[3];
    if (slots == 0 || (slots & (slots - 1)) != 0 || HEADER_WORDS + slots > b[1]) return nullptr;
    *words = b[1];
    return b;
}

bool record_is(const uint32_t* r, const char* key, size_t length) {
    return r[1] == length && std::memcmp(r + RECORD_HEAD_WORDS, key, length) == 0;
}

bool find_in(const uint32_t* b, size_t words, const char* key, size_t length, skip_points* out) {
    const uint32_t mask = b[3] - 1;
    for (uint32_t i = key_hash(key, length) & mask, probes = 0; probes <= mask; i = (i + 1) & mask, ++probes) {
        uint32_t at = b[HEADER_WORDS + i];
        if (at == 0) return false;
        if (at + RECORD_HEAD_WORDS > words) return false;
        const uint32_t* r = b + at;
        if (record_is(r, key, length)) {
            out->blob = b;
            out->pairs = r + RECORD_HEAD_WORDS + key_words(length);
            out->count = r[2];
            return true;
        }
    }
    return false;
}

}  // namespace

bool skip_points_find(xstream* s, const char* key, size_t length, skip_points* out) {
    size_t words;
    const uint32_t* b = our_blob(s, &words);
    return b && find_in(b, words, key, length, out);
}

bool skip_points_build(xstream* s, const char* key, size_t length, uint32_t first, long start, skip_points* out) {
    xfile* f = s->file;
    if (!f->image || f->image_filled != f->image + f->size || start < 0 || start > f->size) return false;
    size_t words = 0;
    const uint32_t* old = nullptr;
    if (s->ops->get_blob(s, nullptr)) {
        old = our_blob(s, &words);
        if (!old) return false;
        if (find_in(old, words, key, length, out)) return true;
    }
    std::vector<uint32_t> points;
    const unsigned char* p = f->image + start;
    const unsigned char* end = f->image + f->size;
    uint32_t x = first;
    for (uint32_t n = 1;; ++n) {
        uint32_t d;
        int used = end - p >= VARINT_MAX ? varint_decode_in_place(p, &d) : varint_decode(p, size_t(end - p), &d);
        if (used == VARINT_DAMAGED) {
            if (p == end) break;  // the stream ends with the list
            return false;
        }
        p += used;
        if (d == 0) break;
        if (d >= HQ4_NONE - x) return false;
        x += d;
        if (n % SKIP_POINT_EVERY == 0) {
            points.push_back(x);
            points.push_back(uint32_t(p - f->image));
        }
    }
    uint32_t count = uint32_t(points.size() / 2);
    if (count < MIN_POINTS) return false;
    // The old records, then the new one, after a table made afresh.
    uint32_t keys = old ? old[2] + 1 : 1;
    uint32_t slots = 16;
    while (slots < 2 * keys) slots *= 2;
    size_t old_records = old ? words - (HEADER_WORDS + old[3]) : 0;
    uint32_t record = RECORD_HEAD_WORDS + key_words(length) + 2 * count;
    size_t total = HEADER_WORDS + slots + old_records + record;
    std::vector<uint32_t> blob(total, 0);
    blob[0] = MAGIC;
    blob[1] = uint32_t(total);
    blob[2] = keys;
    blob[3] = slots;
    uint32_t* records = blob.data() + HEADER_WORDS + slots;
    if (old) std::memcpy(records, old + HEADER_WORDS + old[3], old_records * 4);
    uint32_t* r = records + old_records;
    r[0] = record;
    r[1] = uint32_t(length);
    r[2] = count;
    std::memcpy(r + RECORD_HEAD_WORDS, key, length);
    std::memcpy(r + RECORD_HEAD_WORDS + key_words(length), points.data(), points.size() * 4);
    for (size_t at = HEADER_WORDS + slots; at < total; at += blob[at]) {
        const uint32_t* q = blob.data() + at;
        uint32_t i = key_hash(reinterpret_cast<const char*>(q + RECORD_HEAD_WORDS), q[1]) & (slots - 1);
        while (blob[HEADER_WORDS + i]) i = (i + 1) & (slots - 1);
        blob[HEADER_WORDS + i] = uint32_t(at);
    }
    s->ops->set_blob(s, blob.data(), total * 4, 1);
    size_t now;
    const uint32_t* b = our_blob(s, &now);
    return b && find_in(b, now, key, length, out);
}

}  // namespace hq4
