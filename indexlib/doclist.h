// Pending-document list: the words, postings and finished documents that a
// handle collects in memory until the index commits them. Entries and
// postings come from a private arena; the list is reference-counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hq4 {

struct index_object;  // the index the list was created for

inline constexpr uint32_t DOCLIST_TABLE_SIZE = 32768;
inline constexpr size_t DOCLIST_MAX_WORD = 128;
inline constexpr uint32_t DOCLIST_BIG_SPAN = 0x4000;
inline constexpr size_t DOCLIST_BLOCK_SIZE = 8176;
static_assert(DOCLIST_MAX_WORD <= 255, "a word's length fits its byte");

struct doclist_posting {
    doclist_posting* next;  // circular: the last one's next is the first
    uint32_t loc;
};

struct doclist_word {
    doclist_word* next;      // next entry of the chain
    doclist_posting* last;   // highest posting; last->next is the lowest
    doclist_posting* spare;  // postings taken for this word, not yet used
    uint32_t hash5;          // hash of the first five bytes
    uint16_t spare_left;
    uint8_t chunk_shift;     // the next batch of spares holds 1 << chunk_shift
    uint8_t length;          // of text, at most DOCLIST_MAX_WORD
    char text[1];            // the word and its NUL
};

struct doclist_doc {
    doclist_doc* next;
    uint32_t first;   // first location
    uint32_t end;     // location just after the end word
    uint32_t length;  // of the record
    uint32_t days;    // since 1 January 1970
    char record[1];   // "%03d" length of docid + 1, docid, NUL, data
};

struct doclist_block {
    doclist_block* prev;
};

struct doclist {
    doclist* next;            // link of the index's chain of pending lists
    index_object* index;
    doclist_doc* head;        // finished documents, first first
    doclist_doc* tail;
    doclist_word** table;     // chain heads by full hash & (table_size - 1)
    uint32_t table_size;      // DOCLIST_TABLE_SIZE, doubled as words come
    uint32_t words;           // entries in the table
    int refs;                 // 1 at creation; the index adds its own
    uint32_t doc_first;       // open document's first location
    uint32_t top;             // next free location, or highest used in a document
    char* arena_pos;
    char* arena_end;
    doclist_block* blocks;    // newest first
};

// The word hash: h = h ^ ((h >> 1) + (h << 3) + c) over the unsigned bytes.
// Returns the hash after the first five bytes (all bytes of a shorter
// word); full, when given, receives the hash over the whole word.
uint32_t doclist_hash(const char* word, uint32_t* full);

doclist* doclist_new(index_object* index);
uint32_t doclist_startdoc(doclist* list);
// A word longer than 128 bytes is refused silently; a location above the
// top raises the top even then. A location below the open document's first
// one, or 0xFFFFFFFF, is refused and leaves the top alone. A pair added
// twice is stored once.
void doclist_addword(doclist* list, const char* word, uint32_t loc);
void doclist_enddoc(doclist* list, uint32_t days, const char* record, uint32_t length);
// The entry of word, or null.
doclist_word* doclist_lookup(doclist* list, const char* word);
// 1 when the word's postings hold loc, else 0.
int doclist_has_posting(const doclist_word* entry, uint32_t loc);
// Marks the finished document whose end word stands at end_location as
// deleted (the deleted marker at that location), whatever document is open.
void doclist_mark_deleted(doclist* list, uint32_t end_location);
// Drops one reference; the last frees everything.
void doclist_release(doclist* list);

}  // namespace hq4
