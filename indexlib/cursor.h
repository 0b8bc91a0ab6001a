// Reading an index context: one word's locations, or the word counts of a
// key range, as a single reader over all tiers; a word's count; and the
// stored record of the document that holds a location. The object
// variants apply to the object's current context.
#pragma once

#include "indexlib/hq4_result.h"

#include <cstddef>
#include <cstdint>

namespace hq4 {

struct index_context;
struct index_object;
struct isr;
struct isrp;

// The hash of a word's first five bytes (all bytes of a shorter word),
// the one the pending-document list keeps with each word.
uint32_t word_space_hash(const char* word);
// 1 for the four marker words (end of document, big-document bounds,
// deleted), which share the last bucket of a tier; else 0.
int index_is_marker_word(const char* word);
// The bucket of word among buckets (at least 1): the last one for a
// marker word, else word_space_hash modulo buckets.
int index_word_bucket(const char* word, int buckets);

// The word's locations over all tiers, ascending, as one reader: the
// tiers' lists concatenated (the deleted marker's united instead), read
// through the location map where a bucket is flagged. A word in no tier
// gives an ended reader. Null when a bucket file cannot be opened: an
// error for the caller, not an empty match. Tiers whose first locations
// do not ascend, a flagged bucket without a location map, or a failed
// close of a reader are HQ4_ABORT_INTERNAL.
isrp* index_word_cursor(index_context* c, const char* word);
isrp* index_word_cursor(index_object* ix, const char* word);

// What index_word_count answers when a bucket file cannot be opened (no
// count reaches it: sums stop at 0xFFFFFFFE).
inline constexpr uint32_t INDEX_COUNT_FAILED = 0xFFFFFFFFu;
// The word's number of postings over all tiers; 0 when it has none.
uint32_t index_word_count(index_context* c, const char* word);
uint32_t index_word_count(index_object* ix, const char* word);

// The word counts of every key from the first one not below prefix on:
// key is the word, loc its count over all tiers, and next_key moves to
// the next word (walk on while cursor_key_has_prefix holds). A prefix of
// fewer than five bytes reads every bucket, a longer one a single bucket
// per tier. Null when a bucket file cannot be opened.
isrp* index_prefix_cursor(index_context* c, const char* prefix);
isrp* index_prefix_cursor(index_object* ix, const char* prefix);

// 1 when the reader's current key begins with text, else 0.
int cursor_key_has_prefix(isr* r, const char* text);

// Called with the record's date (days since 1970) before it is read; 0
// rejects the document.
using index_docrecord_filter = int (*)(void* arg, unsigned date);
// What index_get_docrecord answers besides the record's length.
inline constexpr int INDEX_DOCRECORD_NONE = -1;      // no document holds the location
inline constexpr int INDEX_DOCRECORD_FILTERED = -2;  // the filter rejected it
// The document that holds location a: its date, a's position within it
// (0 at its first location), and up to size bytes of its record copied
// into buffer (not terminated); answers the record's whole length, which
// may exceed size. A damaged data file is HQ4_ABORT_INTERNAL, a failed
// seek HQ4_ABORT_SEEK.
int index_get_docrecord(index_context* c, uint32_t a, uint32_t* offset, unsigned* date,
                        index_docrecord_filter filter, void* arg, char* buffer, size_t size);
int index_get_docrecord(index_object* ix, uint32_t a, uint32_t* offset, unsigned* date,
                        index_docrecord_filter filter, void* arg, char* buffer, size_t size);

}  // namespace hq4
