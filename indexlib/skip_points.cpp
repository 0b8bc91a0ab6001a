// The blob of a location stream's file object: a header, then one record
// per key with its points, all in 32-bit words:
//   magic, words in all, keys
//   words in the record, key length, point count, key bytes (NUL, padded
//   to a word), then (location, offset) per point.
#include "indexlib/skip_points.h"

#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/varint.h"
#include "indexlib/xstdio.h"

#include <cstring>
#include <vector>

namespace hq4 {

namespace {

constexpr uint32_t MAGIC = 0x534B5054;  // "SKPT"
constexpr uint32_t HEADER_WORDS = 3;
constexpr uint32_t RECORD_HEAD_WORDS = 3;
// Lists with fewer points than this are not worth keeping.
constexpr uint32_t MIN_POINTS = 8;

uint32_t key_words(size_t length) { return uint32_t((length + 1 + 3) / 4); }

const uint32_t* our_blob(xstream* s, size_t* words) {
    size_t bytes = 0;
    const uint32_t* b = static_cast<const uint32_t*>(s->ops->get_blob(s, &bytes));
    if (!b || bytes < HEADER_WORDS * 4 || b[0] != MAGIC || b[1] * 4 != bytes) return nullptr;
    *words = b[1];
    return b;
}

bool find_in(const uint32_t* b, size_t words, const char* key, size_t length, skip_points* out) {
    size_t at = HEADER_WORDS;
    for (uint32_t k = 0; k < b[2] && at + RECORD_HEAD_WORDS <= words; ++k) {
        const uint32_t* r = b + at;
        if (r[1] == length && std::memcmp(r + RECORD_HEAD_WORDS, key, length) == 0) {
            out->blob = b;
            out->pairs = r + RECORD_HEAD_WORDS + key_words(length);
            out->count = r[2];
            return true;
        }
        at += r[0];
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
    uint32_t record = RECORD_HEAD_WORDS + key_words(length) + 2 * count;
    size_t total = (old ? words : HEADER_WORDS) + record;
    std::vector<uint32_t> blob(total, 0);
    if (old) std::memcpy(blob.data(), old, words * 4);
    blob[0] = MAGIC;
    blob[1] = uint32_t(total);
    blob[2] = (old ? old[2] : 0) + 1;
    uint32_t* r = blob.data() + (old ? words : HEADER_WORDS);
    r[0] = record;
    r[1] = uint32_t(length);
    r[2] = count;
    std::memcpy(r + RECORD_HEAD_WORDS, key, length);
    std::memcpy(r + RECORD_HEAD_WORDS + key_words(length), points.data(), points.size() * 4);
    s->ops->set_blob(s, blob.data(), total * 4, 1);
    size_t now;
    const uint32_t* b = our_blob(s, &now);
    return b && find_in(b, now, key, length, out);
}

}  // namespace hq4
