// Ranked search: the split of a user's search text into ranking terms and
// term constraints, the readers the ranking opens for its terms, the
// document ranking itself and the query driver that runs both.
#pragma once

#include "indexlib/isr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hq4 {

struct index_context;

// Character classes of ranked query texts, one byte per character code.
inline constexpr unsigned char RANK_WORD = 1;
inline constexpr unsigned char RANK_SPACE = 2;
inline constexpr unsigned char RANK_CAPITAL = 4;
struct rank_chars {
    unsigned char cls[256];
    bool word(unsigned char c) const { return cls[c] & RANK_WORD; }
    // A word character or the wildcard star.
    bool term(unsigned char c) const { return (cls[c] & RANK_WORD) || c == '*'; }
    bool space(unsigned char c) const { return cls[c] & RANK_SPACE; }
    bool capital(unsigned char c) const { return cls[c] & RANK_CAPITAL; }
};
// Latin-1: letters and digits A-Z, a-z, 0-9 and 0xC0-0xFE but 0xD7 and
// 0xF7; capitals A-Z and 0xC0-0xDE but 0xD7.
extern const rank_chars rank_latin1_chars;
// For an index split as EUC-JP: the bytes of multibyte characters (0x8E,
// 0xA1-0xFE) are word characters too, and only A-Z are capitals.
extern const rank_chars rank_eucjp_chars;

// The field table: kind -1 restricts only, kind 1 also ranks. Ends with a
// null name.
struct rank_field {
    int kind;
    const char* name;
};
extern const rank_field rank_default_fields[];
// The kind of the entry whose name is exactly the first length bytes of
// name, 0 when none is.
int field_kind(const rank_field* table, const char* name, size_t length);

// What query_split writes: the ranking text; the term constraints (the
// required and excluded terms) in the query language; and the ranked
// terms in the query language, joined by " | ".
struct query_split_texts {
    std::string ranking;
    std::string constraints;
    std::string ranked_query;
};
// Splits a user's text (fields null: the default table). Words of the
// query language's own (and, or, not, near, within), words it could not
// read as words, and wildcards too short for it reach the query-language
// outputs as literals, the short wildcards as the empty literal {}, which
// matches nothing, as their ranking does.
void query_split(const rank_field* fields, const char* text, query_split_texts* out,
                 const rank_chars& chars = rank_latin1_chars);

// 1 when text holds nothing but white space.
bool query_is_blank(const char* text);

// The index of the first ch (-1: none) outside braces, double quotes and
// parentheses, of the first ")" that closes no "(", or of the NUL; *depth
// (when given) receives the parentheses still open there.
size_t query_find_toplevel(const char* text, int ch, int* depth);

// A reader on the word's locations, a wildcard's (prefix of three
// characters or more before the first star) as an OR of its 50 most
// frequent matching words. With count: the number of occurrences is
// stored there, and none is made when it is 0 or not below limit (a
// wildcard: when its total exceeds limit). Without count, a word of stars
// only reads every location. Null when no reader is made.
isr* rank_open_word(index_context* c, const char* word, uint32_t* count, uint32_t limit,
                    const rank_chars& chars = rank_latin1_chars);
// A reader on the locations at which the text's words stand one after
// another (an empty reader for a text without words); null when a word is
// longer than 128 characters.
isr* rank_open_phrase(index_context* c, const char* text, const rank_chars& chars = rank_latin1_chars);
// The number of locations r holds, counted from samples of at most 2000
// locations at its start, middle and end of the location space [0, total];
// *exact is 1 when the samples covered all of it. r is read.
uint32_t rank_estimate_count(isr* r, int* exact, uint32_t total);

// Flags of a ranking term.
inline constexpr int RANK_TERM_UNRANKED = 1;  // no reader: the term does not rank
inline constexpr int RANK_TERM_COUNTED = 2;   // the count is the index's or an exact one

// A ranking term of the query driver.
struct rank_term {
    const char* text;  // in the ranking text
    size_t length;
    int flags;
    isr* reader;       // or null
    uint32_t count;
    int32_t weight;
};

struct rank_result {
    int32_t score;
    uint32_t loc;  // the end location of the document
};

// A ranking term as the result set keeps it.
struct rank_term_info {
    std::string text;
    int flags;
    uint32_t count;
};

struct rank_vectors {
    int32_t hits;
    int nterms;
    int exact;
    int timed_out;
    int32_t top_score;
    rank_result* results;
    int count;
    int capacity;
    int limit;
    std::vector<rank_term_info> terms;
};

// Empties the vectors and sets their limit (a limit above 0x0FFFFFFF, or
// -1, counts as 0x0FFFFFFF).
void rank_vectors_reset(rank_vectors* v, int limit);
void rank_vectors_free(rank_vectors* v);
// Room for one more result: the first growth takes min(limit, 1364)
// entries (exhaustion ends the process), later ones double the capacity
// (by 0x800000 above that), never past the limit; false when the limit is
// reached or a later growth failed (the limit then becomes the count).
bool rank_vectors_room(rank_vectors* v);
// Best first: by score, equal scores the later document first.
void rank_sort_results(rank_vectors* v);

// 16 * floor(log2 x) and the four bits after the leading one; 0 for 0.
int log16_scale(uint32_t x);
// The largest score a document can reach, terms sorted by weight ascending.
int32_t rank_max_score(rank_term* const* terms, int n);

// The documents of a reader that stands on one location inside each
// candidate document, its end location as a rule. scope (or null) is an
// end-of-document reader standing on docs' location when that is a
// document's end, whose previous location ends the document before;
// otherwise an end-of-document reader of its own finds the document.
struct doc_walk {
    index_context* c;
    isr* docs;
    isrp* scope;
    isrp* ends = nullptr;
    bool own = false;
    uint32_t start = 0, end = 0;

    doc_walk(index_context* context, isr* d, isrp* s) : c(context), docs(d), scope(s) {}
    ~doc_walk();
    doc_walk(const doc_walk&) = delete;
    doc_walk& operator=(const doc_walk&) = delete;
    // The document at docs' location; false when docs has ended.
    bool find();
    // Moves docs past the document.
    void advance();
};

// Scores the documents of docs (one location inside each candidate, its
// end location as a rule) by the live terms into the result heap of v,
// and sets hits, the exact flag and the top score. deleted (or null)
// marks deleted documents; scope (or null) is an end-of-document reader
// standing on docs' location, whose previous location ends the document
// before. With exact, every document of docs is counted, and one that
// scored nothing still fills a free place with score 0. The terms are
// sorted by weight. *occurrences receives the term occurrences that
// scored.
void rank_documents(index_context* c, isr* docs, isr* deleted, isrp* scope, rank_term** terms, int n,
                    uint32_t total, rank_vectors* v, int exact, uint32_t* occurrences);

// What query_run answers.
inline constexpr int QUERY_OK = 0;
inline constexpr int QUERY_PARSE_FAILED = -2;
inline constexpr int QUERY_TOO_LONG = -3;      // "Expression too long"
inline constexpr int QUERY_BAD_GROUP = -4;     // "Bad expression in query"
inline constexpr int QUERY_UNREADABLE = -5;    // the index could not be read
inline constexpr int QUERY_MESSAGE_SIZE = 101;
inline constexpr int QUERY_MAX_TERMS = 101;
// Mode bit: count every hit exactly.
inline constexpr int QUERY_EXACT_HITS = 2;

struct query_status {
    int status;
    char message[QUERY_MESSAGE_SIZE];
};

// Ranks the documents that the boolean query (null or blank: every
// document) selects by the terms of the ranking text, into v (limit
// results). The status, also stored in st.
int query_run(const char* ranking, const char* boolean, int limit, int mode, index_context* c, rank_vectors* v,
              query_status* st, const rank_chars& chars = rank_latin1_chars);
// The number of documents the query selects.
int query_count(const char* query, index_context* c, uint32_t* count, query_status* st);

}  // namespace hq4
