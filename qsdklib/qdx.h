// The index engine's programming interface for building and keeping an
// index: a handle on one index directory, documents made of words at
// locations, word splitting for Latin-1 and EUC-JP text, word counts, and
// writing pending documents to disk and compacting. Every call answers one
// of the QDX_ result codes below; 0 is success.
#pragma once

#include "indexlib/locks.h"

#include <cstddef>
#include <cstdint>

namespace hq4 {

struct index_object;
struct doclist;
struct isrp;

// Result codes; qdx_result_name gives their texts.
inline constexpr int QDX_OK = 0;
inline constexpr int QDX_MALLOC_ERR = 1;       // allocating a handle or an iterator
inline constexpr int QDX_LOCK_ERR = 2;         // taking the lock files
inline constexpr int QDX_OPEN_ERR = 3;         // opening or reading the index
inline constexpr int QDX_DATE_ERR = 4;         // year outside 1970-2036
inline constexpr int QDX_PARSE_ERR = 5;        // query failure
inline constexpr int QDX_ISRP_ERR = 6;
inline constexpr int QDX_OVRFLOW_ERR = 7;      // a location outside the open document
inline constexpr int QDX_ISRAND_ERR = 8;
inline constexpr int QDX_FIELD_ERR = 9;        // field name too long
inline constexpr int QDX_GETDATA_ERR = 10;     // reading a result's record
inline constexpr int QDX_DOC_NOTFOUND = 11;    // no live document with the docid
inline constexpr int QDX_DOCLIST_ERR = 12;     // creating the pending-document list
inline constexpr int QDX_STARTDOC_ERR = 13;    // a document open where none may be, or none open
inline constexpr int QDX_DOC_EXISTS = 14;      // adding a docid that is live
inline constexpr int QDX_UPDATE_ERR = 15;      // the handle is not writable
inline constexpr int QDX_ADDDOC_IO_ERR = 16;   // handing the pending documents over
inline constexpr int QDX_MKSTABLE_IO_ERR = 17; // the commit
inline constexpr int QDX_MKVIS_IO_ERR = 18;    // reopening after a commit or compaction
inline constexpr int QDX_SYNC_ERR = 19;        // cycling the read lock
inline constexpr int QDX_DOCDATA_ERR = 20;     // document data too long
inline constexpr int QDX_DOCID_ERR = 21;       // docid too long
inline constexpr int QDX_NOMORE_WORDS = 22;    // the count iterator is exhausted
inline constexpr int QDX_COMPACT_IO_ERR = 23;  // a compaction step
inline constexpr int QDX_FILTER_ERR = 24;      // the filter callback failed
inline constexpr int QDX_DOC_LIMIT_ERR = 25;   // search result limit of 0 or less
inline constexpr int QDX_RESULTNUM_ERR = 26;   // result number outside the result set
inline constexpr int QDX_LAST_RESULT = QDX_RESULTNUM_ERR;

// "QDX OK", "QDX_MALLOC_ERR", ... ; null for a code outside 0..26.
const char* qdx_result_name(int code);

// Limits. The docid word (" I" and the docid) and the field bounds (" ["
// or " ]" and the name) must stay within the longest word the index keeps.
inline constexpr size_t QDX_MAX_WORD = 128;
inline constexpr size_t QDX_MAX_DOCID = QDX_MAX_WORD - 2;
inline constexpr size_t QDX_MAX_FIELD = QDX_MAX_WORD - 2;
inline constexpr size_t QDX_MAX_DOCDATA = 1000;
inline constexpr size_t QDX_MAX_LANGUAGE = 33;
// A document's words lie at most this far beyond its first location.
inline constexpr uint32_t QDX_MAX_DOC_SPAN = 0x1000000;
// A search's failure message: up to 100 bytes and a NUL.
inline constexpr size_t QDX_SEARCH_MESSAGE_SIZE = 101;
// The open document's first location when none is open.
inline constexpr uint32_t QDX_NO_DOC = 0xFFFFFFFFu;
// The language that selects EUC-JP word splitting (its first 11 bytes).
inline constexpr char QDX_EUCJP_LANGUAGE[] = "ja_JP.eucJP";

// Flags of qdx_newdoc; 0 adds or replaces.
inline constexpr int QDX_NEWDOC_ADD = 1;      // fail when a live copy exists
inline constexpr int QDX_NEWDOC_REPLACE = 2;  // fail when none exists
inline constexpr int QDX_NEWDOC_DUPSOK = 4;   // keep an existing copy

// Bits of a Latin-1 character class.
inline constexpr unsigned char QDX_CLASS_LETTER = 1;
inline constexpr unsigned char QDX_CLASS_DIGIT = 2;
inline constexpr unsigned char QDX_CLASS_CAPITAL = 4;
inline constexpr unsigned char QDX_CLASS_UPPER_HALF = 8;
// The Latin-1 class of every byte.
extern const unsigned char (&qdx_latin1_classes)[256];

struct qdx_handle {
    index_object* index;
    doclist* pending;          // or null
    uint32_t doc_first;        // QDX_NO_DOC when no document is open
    int32_t doc_date;          // seconds since 1970, UTC
    char doc_data[QDX_MAX_DOCDATA];
    size_t doc_data_length;
    index_locks locks;
    int writable;
    const unsigned char* classes;
    char language[QDX_MAX_LANGUAGE + 1];
    // The index directory's identity, so that handles of this process on
    // the same directory know each other.
    unsigned long long dir_device;
    unsigned long long dir_inode;
    int dir_known;
    qdx_handle* next_open;
    // Result sets of the handle not yet released: their index context
    // must stay, so the handle neither commits nor compacts meanwhile.
    int searches;
    // The message of the last search that failed with QDX_PARSE_ERR.
    char search_message[QDX_SEARCH_MESSAGE_SIZE];
};

// 1 while a document of the handle is open, else 0.
inline int qdx_doc_open(const qdx_handle* h) { return h->pending && h->doc_first != QDX_NO_DOC; }

// Opens the index in directory path (creating its dataset when missing)
// with mode "rw" (writable) or anything else (read-only). QDX_LOCK_ERR
// also when this process already holds the directory writable.
int qdx_open(const char* path, const char* mode, qdx_handle** out);
// Releases the pending list (unwritten documents are lost), the index and
// the locks, and frees the handle; QDX_OK. qdx_release does the same but
// leaves the handle's memory to the caller.
int qdx_close(qdx_handle* h);
int qdx_release(qdx_handle* h);
// Keeps the first 33 bytes of language, or none for null.
int qdx_setlanguage(qdx_handle* h, const char* language);

// Starts a document: its docid word at the first location, the date now.
int qdx_startdoc(qdx_handle* h, const char* docid, uint32_t* first);
// Ends it: date words, the record (docid and data), the end words. The
// data is cleared for the next document.
int qdx_enddoc(qdx_handle* h, const char* docid);
// Splits text (length bytes) into words, word k at first + k; *nlocs is
// the number of words. The other form reads up to a NUL.
int qdx_addword(qdx_handle* h, const char* text, size_t length, uint32_t first, uint32_t* nlocs);
int qdx_addword(qdx_handle* h, const char* text, uint32_t first, uint32_t* nlocs);
// Adds the whole text as one word. A text beginning with a blank (the mark
// of the engine's own words) is not indexed.
int qdx_addliteral(qdx_handle* h, const char* word, uint32_t location);
// The field's start word at l1 and end word at l2 - 1; nothing when l2 is
// not above l1.
int qdx_addfield(qdx_handle* h, const char* name, uint32_t l1, uint32_t l2);
// 12:00 local time on that day (month 1-12).
int qdx_setdate(qdx_handle* h, int year, int month, int day);
int qdx_setdocdata(qdx_handle* h, const char* data, size_t length);

// The first live document with the docid on disk.
int qdx_finddoc(qdx_handle* h, const char* docid, uint32_t* first, uint32_t* last);
// Deletes every live copy of the docid, on disk (at the next commit) and
// among the handle's pending documents; *count is their number.
int qdx_deletedocid(qdx_handle* h, const char* docid, int* count);

// Called between the start and the end of the new document.
using qdx_filter_fn = int (*)(qdx_handle* h, void* context, uint32_t first, int32_t* out);
// Adds or replaces one document as the flags say; the callback's code
// when it failed, else the end's.
int qdx_newdoc(qdx_handle* h, void* context, qdx_filter_fn callback, const char* docid, int flags,
               int32_t* out);

// Commits the pending documents and deletions, then waits out the readers
// and reopens. QDX_SYNC_ERR, with nothing written, while a result set of
// the handle is not released.
int qdx_makestable(qdx_handle* h);
// One compaction step; *more is non-zero while work remains.
int qdx_compact(qdx_handle* h, unsigned char* more);

// Word counts of the words that begin with a prefix, in key order.
inline constexpr size_t QDX_COUNT_WORD_SIZE = 132;
struct qdx_count_iter {
    qdx_handle* handle;
    isrp* reader;              // null when no word can match
    char prefix[QDX_COUNT_WORD_SIZE];
    uint32_t count;
    char word[QDX_COUNT_WORD_SIZE];
};
// A null prefix is the empty one; one longer than any word matches none.
int qdx_count(qdx_handle* h, const char* prefix, qdx_count_iter** out);
int qdx_count_next(qdx_count_iter* it);
const char* qdx_count_word(qdx_count_iter* it);
uint32_t qdx_count_value(qdx_count_iter* it);
void qdx_count_free(qdx_count_iter* it);

// Ranked search. qdx_search_options_init fills the defaults and sets the
// engine's stop-frequency divisor (a term in a tenth of all locations or
// more does not rank).
inline constexpr int32_t QDX_SEARCH_LIMIT = 32000;
inline constexpr int32_t QDX_SEARCH_MATCH_TERM = 1;  // flags: a result also holds a ranking term
struct qdx_search_options {
    int32_t limit;
    int32_t multibyte;  // not used by the search
    int32_t flags;
    float minrel;       // not used by the search
};
void qdx_search_options_init(qdx_search_options* options);

struct qdx_result_set;
// Ranks the documents by the search text (words, +required, -excluded,
// "phrases", field:value) among those the boolean query (or null) selects.
// QDX_DOC_LIMIT_ERR for a limit of 0 or less, QDX_MALLOC_ERR, and
// QDX_PARSE_ERR when the query does not parse (qdx_search_message tells
// why), QDX_OPEN_ERR when the index cannot be read; no result set then.
// Otherwise *out holds the results, best first, until qdx_releasesearch.
int qdx_search(qdx_handle* h, const char* text, const char* boolean, const qdx_search_options* options,
               int32_t* hits, int* ndocs, int* nrankterms, qdx_result_set** out);
const char* qdx_search_message(const qdx_handle* h);
// Loads result j (0-based): QDX_RESULTNUM_ERR outside the results,
// QDX_GETDATA_ERR when its record cannot be read or is damaged.
int qdx_getsearchresults(qdx_result_set* rs, int j);
// The loaded result.
const char* qdx_result_docid(const qdx_result_set* rs);
const char* qdx_result_docdata(const qdx_result_set* rs);
size_t qdx_result_docdata_len(const qdx_result_set* rs);
double qdx_result_relevance(const qdx_result_set* rs);
// The UTC calendar date of the result's day count (month 1-12).
void qdx_result_date(const qdx_result_set* rs, int* year, int* month, int* day);
// Ranking term k: its text and count, negated when it does not rank.
int qdx_result_terminfo(const qdx_result_set* rs, int k, const char** text, int32_t* count);
// Releases the index context the results read, frees them; QDX_OK.
int qdx_releasesearch(qdx_result_set* rs);

// The EUC-JP class of the character at text, with left bytes from there
// on: 1 full-width alphanumerics, Greek, Cyrillic; 2 hiragana; 3 katakana;
// 4 kanji; 5 half-width katakana (all two bytes, taken only when a second
// byte follows that is not NUL); 6 an ASCII letter or digit; else 0.
inline constexpr int EUCJP_CLASS_NONE = 0;
inline constexpr int EUCJP_CLASS_SINGLE = 6;
int eucjp_char_class(const unsigned char* text, size_t left);

}  // namespace hq4
