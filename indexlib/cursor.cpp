// Word and prefix cursors: one file reader per tier and bucket, opened on
// the bucket's location or count files with their sub-index, then joined
// into one reader.
#include "indexlib/cursor.h"

#include "indexlib/doclist.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/isrpf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/special_words.h"
#include "indexlib/xstdio.h"

#include <cstring>

namespace hq4 {

namespace {

const char WHO[] = "index_word_cursor";

// Readers held on the stack up to this many (buckets x tiers).
constexpr int LOCAL_READERS = 256;
// Texts of at least this many bytes choose one bucket.
constexpr size_t HASHED_BYTES = 5;

void close_checked(isr* r) { HQ4_CHECK(r->close(r) == HQ4_OK, HQ4_ABORT_INTERNAL, WHO); }

// The stream on path, and one more kept on the record's slot (sharing the
// file object) when it has none yet, so that the file's shared object
// lives as long as the context. A kept stream holds that object: a new
// stream on it needs no look-up by name.
xstream* open_kept_stream(const char* path, xstream** kept) {
    if (*kept) return (*kept)->ops->dup(*kept);
    xstream* s = hq4_xfopen(path, "rb");
    if (s) *kept = s->ops->dup(s);
    return s;
}

// A bit for each marker word, per kind of file; 0 for any other word.
int marker_bit(const char* word, bool counts) {
    static const char* const words[] = {HQ4_ENDDOC_WORD, HQ4_BEGBIG16_WORD, HQ4_BIGEND16_WORD, HQ4_DELETED_WORD};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(word, words[i]) == 0) return 1 << (2 * i + (counts ? 1 : 0));
    return 0;
}

// A file reader on b's location files (or count files) standing on the
// first key not below text; null when a file does not open.
isrpf* open_bucket_reader(index_context* c, index_bucket* b, bool counts, const char* text) {
    hq4_locmap* map = nullptr;
    if (!counts && b->locmap) {
        HQ4_CHECK(c->map, HQ4_ABORT_INTERNAL, WHO);
        map = locmap_retain(c->map);
    }
    xstream* sub_stream = counts ? open_kept_stream(b->count_sub_path, &b->count_sub)
                                 : open_kept_stream(b->loc_sub_path, &b->loc_sub);
    if (!sub_stream) {
        HQ4_CHECK(!map || locmap_release(map) == HQ4_OK, HQ4_ABORT_INTERNAL, WHO);
        return nullptr;
    }
    subisrf* sub = subisrf_open(sub_stream);
    xstream* stream = counts ? open_kept_stream(b->count_path, &b->count) : open_kept_stream(b->loc_path, &b->loc);
    if (!stream) {
        int released = !map || locmap_release(map) == HQ4_OK;
        int closed = subisrf_close(sub) == HQ4_OK;
        HQ4_CHECK(released && closed, HQ4_ABORT_INTERNAL, WHO);
        return nullptr;
    }
    return isrpf_open_full(stream, sub, text, map);
}

// Assembles a cursor: exact word or key range, over the location files or
// the count files. Null when a bucket reader does not open.
isrp* assemble(index_context* c, const char* text, bool exact, bool counts) {
    HQ4_CHECK(exact || counts, HQ4_ABORT_INTERNAL, WHO);
    int first = 0, last = c->buckets - 1;
    if (exact || std::strlen(text) >= HASHED_BYTES) first = last = index_word_bucket(text, c->buckets);
    int total = (last - first + 1) * c->nonempty_tiers;
    isrpf* local[LOCAL_READERS];
    isrpf** readers = total <= LOCAL_READERS ? local : static_cast<isrpf**>(EMALLOC(sizeof(isrpf*) * size_t(total)));
    int n = 0;
    bool failed = false;
    // Every query looks up the marker words, most of them missing from most
    // buckets. A bucket file this context keeps open does not change under
    // it, so a marker found missing there once stays missing.
    int marker = exact ? marker_bit(text, counts) : 0;
    for (int t = 0; t < c->nonempty_tiers && !failed; ++t) {
        for (int i = first; i <= last; ++i) {
            index_bucket* b = &c->tiers[t].records[i];
            if (b->markers_absent & marker) continue;
            isrpf* r = open_bucket_reader(c, b, counts, text);
            if (!r) {
                failed = true;
                break;
            }
            // An exact look-up keeps only the tiers that hold the word.
            if (exact && (!r->key[0] || std::strcmp(r->key, text) != 0)) {
                close_checked(r);
                b->markers_absent |= marker;
                continue;
            }
            readers[n++] = r;
        }
    }
    isrp* result = nullptr;
    if (failed) {
        for (int k = 0; k < n; ++k) close_checked(readers[k]);
    } else if (counts) {
        result = isrp_sum_create(reinterpret_cast<isrp**>(readers), n, 1);
    } else if (n == 0 || std::strcmp(text, HQ4_DELETED_WORD) == 0) {
        // Markers of one document may stand in several tiers: their union.
        result = static_cast<isrp*>(isrp_or_create(text, reinterpret_cast<isr**>(readers), n));
    } else {
        // Older tiers hold lower locations: the lists follow one another.
        for (int k = 0; k + 1 < n; ++k) HQ4_CHECK(readers[k]->loc < readers[k + 1]->loc, HQ4_ABORT_INTERNAL, WHO);
        for (int k = n - 2; k >= 0; --k) isrpf_append(readers[k], readers[k + 1]);
        result = readers[0];
    }
    if (readers != local) EFREE(readers);
    return result;
}

}  // namespace

uint32_t word_space_hash(const char* word) { return doclist_hash(word, nullptr); }

// The marker words all start " -": other words are told by two bytes.
constexpr bool starts_space_dash(const char* w) { return w[0] == ' ' && w[1] == '-'; }
static_assert(starts_space_dash(HQ4_DELETED_WORD) && starts_space_dash(HQ4_BEGBIG16_WORD) &&
              starts_space_dash(HQ4_BIGEND16_WORD) && starts_space_dash(HQ4_ENDDOC_WORD));

int index_is_marker_word(const char* word) {
    if (!starts_space_dash(word)) return 0;
    return std::strcmp(word, HQ4_DELETED_WORD) == 0 || std::strcmp(word, HQ4_BEGBIG16_WORD) == 0 ||
           std::strcmp(word, HQ4_BIGEND16_WORD) == 0 || std::strcmp(word, HQ4_ENDDOC_WORD) == 0;
}

int index_word_bucket(const char* word, int buckets) {
    if (index_is_marker_word(word)) return buckets - 1;
    return int(word_space_hash(word) % uint32_t(buckets));
}

isrp* index_word_cursor(index_context* c, const char* word) { return assemble(c, word, true, false); }

uint32_t index_word_count(index_context* c, const char* word) {
    isrp* r = assemble(c, word, true, true);
    if (!r) return INDEX_COUNT_FAILED;
    uint32_t n = 0;
    if (std::strcmp(r->key, word) == 0 && r->loc != HQ4_NONE) n = r->loc;
    close_checked(r);
    return n;
}

isrp* index_prefix_cursor(index_context* c, const char* prefix) { return assemble(c, prefix, false, true); }

int cursor_key_has_prefix(isr* r, const char* text) {
    return std::strncmp(r->key, text, std::strlen(text)) == 0;
}

isrp* index_word_cursor(index_object* ix, const char* word) { return index_word_cursor(ix->current, word); }
uint32_t index_word_count(index_object* ix, const char* word) { return index_word_count(ix->current, word); }
isrp* index_prefix_cursor(index_object* ix, const char* prefix) { return index_prefix_cursor(ix->current, prefix); }

}  // namespace hq4
