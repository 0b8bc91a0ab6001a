/*
 * Collects the words of newly added documents in memory. A hash table leads to each word's
 * postings, a ring in rising location order, and finished documents are kept in a separate list.
 * For each document call doclist_startdoc, then doclist_addword for its words, then
 * doclist_enddoc; the three share list->top, the highest location reached, from which the next
 * document starts. Words and postings live in arena blocks that are freed together with the last
 * reference.
 */
#include "indexlib/doclist.h"

#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/special_words.h"

#include <cstring>

namespace hq4 {

namespace {

// Arena requests keep pointer alignment.
constexpr size_t ARENA_ALIGN = alignof(void*);

// Pieces are not freed singly. With 8-byte pointers a request of 13 bytes takes 16, which keeps
// the next piece aligned.
void* arena_take(doclist* list, size_t size) {
    size = (size + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
    // What is left of the old block is abandoned. A new list has null pointers here, so its first
    // request also takes this path.
    if (size_t(list->arena_end - list->arena_pos) < size) {
        size_t room = size > DOCLIST_BLOCK_SIZE ? size : DOCLIST_BLOCK_SIZE;
        constexpr size_t header = (sizeof(doclist_block) + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
        char* block = static_cast<char*>(EMALLOC(header + room));
        reinterpret_cast<doclist_block*>(block)->prev = list->blocks;
        list->blocks = reinterpret_cast<doclist_block*>(block);
        list->arena_pos = block + header;
        list->arena_end = block + header + room;
    }
    void* p = list->arena_pos;
    list->arena_pos += size;
    return p;
}

// A word's postings are taken in batches that double up to 16, so that
// a long list lies in runs of neighbouring memory.
constexpr int CHUNK_SHIFT_MAX = 4;

// Batches hold 1, 2, 4, 8 and then 16 postings, so a word seen once costs a single one. The caller
// must set next.
doclist_posting* new_posting(doclist* list, doclist_word* e, uint32_t loc) {
    if (e->spare_left == 0) {
        uint16_t n = uint16_t(1u << e->chunk_shift);
        if (e->chunk_shift < CHUNK_SHIFT_MAX) ++e->chunk_shift;
        e->spare = static_cast<doclist_posting*>(arena_take(list, sizeof(doclist_posting) * n));
        e->spare_left = n;
    }
    doclist_posting* p = e->spare++;
    --e->spare_left;
    p->loc = loc;
    return p;
}

}  // namespace

namespace {

// Both hashes and the length in one pass.
inline uint32_t hash_word(const char* word, uint32_t* full, size_t* length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
    uint32_t h = 0, h5;
    size_t i = 0;
    // The hash after at most five characters is returned and the full one continues from it, so
    // the two are equal for short words. "a" hashes to 97 and "ab" to 1019.
    for (; i < 5 && p[i]; ++i) h ^= (h >> 1) + (h << 3) + p[i];
    h5 = h;
    for (; p[i]; ++i) h ^= (h >> 1) + (h << 3) + p[i];
    *full = h;
    *length = i;
    return h5;
}

}  // namespace

uint32_t doclist_hash(const char* word, uint32_t* full) {
    uint32_t f;
    size_t length;
    uint32_t h5 = hash_word(word, &f, &length);
    if (full) *full = f;
    return h5;
}

doclist* doclist_new(index_object* index) {
    doclist* list = static_cast<doclist*>(EMALLOC(sizeof(doclist)));
    // Zeroing leaves the arena, the chains and the document list empty, which the other functions
    // rely on.
    std::memset(list, 0, sizeof *list);
    list->index = index;
    list->table_size = DOCLIST_TABLE_SIZE;
    list->table = static_cast<doclist_word**>(EMALLOC(sizeof(doclist_word*) * DOCLIST_TABLE_SIZE));
    std::memset(list->table, 0, sizeof(doclist_word*) * DOCLIST_TABLE_SIZE);
    list->refs = 1;
    // Locations start at 1.
    list->top = 1;
    return list;
}

uint32_t doclist_startdoc(doclist* list) {
    list->doc_first = list->top;
    return list->doc_first;
}

namespace {

doclist_word** chain_of(doclist* list, const char* word, uint32_t* h5, size_t* len) {
    uint32_t full;
    *h5 = hash_word(word, &full, len);
    // The mask needs a table size that is a power of two; grow_table keeps it so by doubling.
    return &list->table[full & (list->table_size - 1)];
}

// Twice the chains once there are more words than chains.
void grow_table(doclist* list) {
    uint32_t size = list->table_size * 2;
    doclist_word** table = static_cast<doclist_word**>(EMALLOC(sizeof(doclist_word*) * size));
    std::memset(table, 0, sizeof(doclist_word*) * size);
    for (uint32_t i = 0; i < list->table_size; ++i)
        for (doclist_word* e = list->table[i]; e;) {
            doclist_word* next = e->next;
            uint32_t full;
            size_t len;
            // Entries store only the five-character hash, so the full one is computed again. The
            // entries themselves do not move, and pointers to them stay valid.
            hash_word(e->text, &full, &len);
            e->next = table[full & (size - 1)];
            table[full & (size - 1)] = e;
            e = next;
        }
    EFREE(list->table);
    list->table = table;
    list->table_size = size;
}

// The entry of word in its chain, moved to the chain's front so that
// frequent words are found first.
doclist_word* find_to_front(doclist_word** chain, const char* word, size_t len, uint32_t h5) {
    doclist_word* before = nullptr;
    for (doclist_word* e = *chain; e; before = e, e = e->next) {
        // The stored hash covers only the first characters, so the length and bytes have to
        // decide.
        if (e->hash5 != h5 || e->length != len || std::memcmp(e->text, word, len) != 0) continue;
        if (before) {
            before->next = e->next;
            e->next = *chain;
            *chain = e;
        }
        return e;
    }
    return nullptr;
}

// Leaves the chain's order alone, so a lookup does not change the table.
doclist_word* find_in(doclist_word* e, const char* word, size_t len, uint32_t h5) {
    while (e && (e->hash5 != h5 || e->length != len || std::memcmp(e->text, word, len) != 0)) e = e->next;
    return e;
}

// Adds one occurrence, the location already checked.
void add_posting(doclist* list, const char* word, uint32_t loc) {
    uint32_t h5;
    size_t len;
    doclist_word** chain = chain_of(list, word, &h5, &len);
    // Done before the length test: a word too long to be kept still uses up its location.
    if (loc > list->top) list->top = loc;
    if (len > DOCLIST_MAX_WORD) return;
    doclist_word* e = find_to_front(chain, word, len, h5);

    if (!e) {
        if (list->words >= list->table_size) {
            grow_table(list);
            // grow_table freed the array that chain pointed into, so it has to be found again.
            chain = chain_of(list, word, &h5, &len);
        }
        ++list->words;
        e = static_cast<doclist_word*>(arena_take(list, offsetof(doclist_word, text) + len + 1));
        std::memcpy(e->text, word, len + 1);
        e->hash5 = h5;
        // DOCLIST_MAX_WORD must not exceed 255, or the length would be cut here.
        e->length = uint8_t(len);
        e->spare_left = 0;
        e->chunk_shift = 0;
        e->last = new_posting(list, e, loc);
        // The entry holds only the last posting, whose next is the first. A single posting
        // therefore points to itself.
        e->last->next = e->last;
        e->next = *chain;
        *chain = e;
        return;
    }

    doclist_posting* last = e->last;
    // The usual case, locations arriving in rising order, appends without a walk. Adding 12 to the
    // ring 5, 9 links 9 to 12 and 12 back to 5.
    if (loc > last->loc) {
        doclist_posting* p = new_posting(list, e, loc);
        p->next = last->next;
        last->next = p;
        e->last = p;
        return;
    }
    if (loc == last->loc) return;
    // Below the last: walk from the first to the first not below loc
    // (the last one stops the walk at the latest).
    doclist_posting* before = last;
    doclist_posting* p = last->next;
    // Adding 7 to 5, 9 stops at 9 and links 7 behind 5. Adding 3 stops at once and links it behind
    // the last posting, which makes it the first while e->last stays.
    while (p->loc < loc) {
        before = p;
        p = p->next;
    }
    if (p->loc == loc) return;
    doclist_posting* n = new_posting(list, e, loc);
    n->next = p;
    before->next = n;
}

}  // namespace

void doclist_addword(doclist* list, const char* word, uint32_t loc) {
    // A location before the open document would land in an earlier one,
    // and 0xFFFFFFFF is no location: neither is taken, nor moves the top.
    if (loc < list->doc_first || loc == HQ4_NONE) return;
    add_posting(list, word, loc);
}

doclist_word* doclist_lookup(doclist* list, const char* word) {
    uint32_t h5;
    size_t len;
    doclist_word** chain = chain_of(list, word, &h5, &len);
    return len > DOCLIST_MAX_WORD ? nullptr : find_in(*chain, word, len, h5);
}

// Starts at the first posting and, as locations rise, stops once it has passed loc or come round
// to the last.
int doclist_has_posting(const doclist_word* entry, uint32_t loc) {
    const doclist_posting* p = entry->last;
    do {
        p = p->next;
        if (p->loc == loc) return 1;
    } while (p != entry->last && p->loc < loc);
    return 0;
}

void doclist_mark_deleted(doclist* list, uint32_t end_location) {
    if (end_location == HQ4_NONE || end_location >= list->top) return;
    // Goes round doclist_addword, which would refuse a location before the open document. The test
    // above keeps the marker below top, so top does not move.
    add_posting(list, HQ4_DELETED_WORD, end_location);
}

void doclist_enddoc(doclist* list, uint32_t days, const char* record, uint32_t length) {
    doclist_doc* node = static_cast<doclist_doc*>(EMALLOC(offsetof(doclist_doc, record) + length + 1));
    // The sum is taken in 64 bits, since a start near the end of the location space would wrap in
    // 32 and look like a long span.
    if (uint64_t(list->doc_first) + DOCLIST_BIG_SPAN <= list->top) {
        doclist_addword(list, HQ4_BEGBIG16_WORD, list->doc_first);
        doclist_addword(list, HQ4_BIGEND16_WORD, list->top);
    }
    // The end marker shares the location of the last word. Words at 1 to 10 put it at 10, and top
    // becomes 11, the exclusive end of this document and the start of the next. A document without
    // words still takes one location.
    doclist_addword(list, HQ4_ENDDOC_WORD, list->top);
    // The location space ends here rather than wrapping round to 0.
    if (list->top != HQ4_NONE) list->top += 1;
    node->next = nullptr;
    node->first = list->doc_first;
    node->end = list->top;
    node->length = length;
    node->days = days;
    // With length 0 record may be null, as it is not read.
    if (length) std::memcpy(node->record, record, length);
    node->record[length] = '\0';
    // Appending keeps the documents in the order they were ended, and so in location order.
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
}

void doclist_release(doclist* list) {
    // Null is accepted, and nothing is freed until the last holder lets go. The index object is
    // left alone.
    if (!list || --list->refs > 0) return;
    for (doclist_block* b = list->blocks; b;) {
        doclist_block* prev = b->prev;
        EFREE(b);
        b = prev;
    }
    // Document nodes were allocated one by one outside the arena, so they need a walk of their
    // own.
    for (doclist_doc* d = list->head; d;) {
        doclist_doc* next = d->next;
        EFREE(d);
        d = next;
    }
    EFREE(list->table);
    EFREE(list);
}

}  // namespace hq4
