// Ranked search through a handle: the boolean query composed from the
// split text, the run, and the results read one at a time.
#include "indexlib/cursor.h"
#include "indexlib/index.h"
#include "qsdklib/qdx_internal.h"
#include "qsdklib/rank.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace hq4 {

namespace {

constexpr size_t RECORD_MAX = 1510;
constexpr size_t DOCID_MAX = 500;
constexpr size_t ID_DIGITS = 3;

}  // namespace

// One search's results. It holds the context and the vectors until qdx_releasesearch, and has room
// for one result at a time: docid, data, relevance and days are those of the last successful
// qdx_getsearchresults. data has no NUL added, so data_length must go with it.
struct qdx_result_set {
    qdx_handle* handle;
    index_context* context;
    rank_vectors vectors;
    float relevance;
    unsigned days;
    char docid[DOCID_MAX + 1];
    char data[QDX_MAX_DOCDATA];
    size_t data_length;
};

namespace {

// The sizeof less 1 leaves out the NUL, so a language that merely starts with this name matches
// too.
bool eucjp(const qdx_handle* h) {
    return std::strncmp(h->language, QDX_EUCJP_LANGUAGE, sizeof QDX_EUCJP_LANGUAGE - 1) == 0;
}

// Each run of one EUC-JP class becomes a word of its own: a blank between
// neighbouring characters of different classes, and in place of the
// bytes of other multibyte characters, which part words as they do when
// a text is indexed.
std::string eucjp_words(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = std::strlen(text);
    std::string out;
    int previous = EUCJP_CLASS_NONE;
    while (left) {
        int k = eucjp_char_class(p, left);
        size_t size = (k == EUCJP_CLASS_NONE || k == EUCJP_CLASS_SINGLE) ? 1 : 2;
        // No blank is needed next to an unclassed character, which parts words by itself. ASCII
        // punctuation is such a character and is copied as it stands, so quotes and parentheses
        // still reach query_split.
        if (k != previous && k != EUCJP_CLASS_NONE && previous != EUCJP_CLASS_NONE) out += ' ';
        if (k == EUCJP_CLASS_NONE && *p >= 0x80)
            out += ' ';
        else
            out.append(reinterpret_cast<const char*>(p), size);
        previous = k;
        p += size;
        left -= size;
    }
    return out;
}

// The boolean query: the caller's expression (grouped when more follows),
// the term constraints, and with flag QDX_SEARCH_MATCH_TERM the ranked
// terms joined by OR.
std::string compose(const char* boolean, const query_split_texts& split, int flags) {
    // With boolean "a b", constraints "c", ranked terms "d" and the flag set, the result is "(a b)
    // & c & ( d )". With "a b" alone it stays "a b", and with nothing at all the query is empty.
    std::string expr = boolean && !query_is_blank(boolean) ? boolean : "";
    bool more = !split.constraints.empty() || ((flags & QDX_SEARCH_MATCH_TERM) && !split.ranked_query.empty());
    std::string q = more && !expr.empty() ? "(" + expr + ")" : expr;
    if (!split.constraints.empty()) {
        if (!q.empty()) q += " & ";
        q += split.constraints;
    }
    if ((flags & QDX_SEARCH_MATCH_TERM) && !split.ranked_query.empty()) {
        if (!q.empty()) q += " & ";
        q += "( " + split.ranked_query + " )";
    }
    return q;
}

}  // namespace

void qdx_search_options_init(qdx_search_options* options) {
    options->limit = QDX_SEARCH_LIMIT;
    options->multibyte = 0;
    options->flags = 0;
    options->minrel = 0.0f;
    // The divisor belongs to no options object: query_run reads it through query_divisor(), so
    // this call also resets a value set earlier. At 1000, an index with a total of 5,000,000 gets
    // a stop count of 5000.
    query_set_divisor(1000);
}

int qdx_search(qdx_handle* h, const char* text, const char* boolean, const qdx_search_options* options,
               int32_t* hits, int* ndocs, int* nrankterms, qdx_result_set** out) {
    *out = nullptr;
    *hits = 0;
    *ndocs = 0;
    *nrankterms = 0;
    h->search_message[0] = '\0';
    if (!text) text = "";
    bool japanese = eucjp(h);
    std::string words = japanese ? eucjp_words(text) : text;
    // The parentheses zero the plain members, so docid is empty and relevance 0 until a result is
    // read.
    qdx_result_set* rs = new (std::nothrow) qdx_result_set();
    if (!rs) return QDX_MALLOC_ERR;
    rs->handle = h;
    if (options->limit <= 0) {
        delete rs;
        return QDX_DOC_LIMIT_ERR;
    }
    const rank_chars& chars = japanese ? rank_eucjp_chars : rank_latin1_chars;
    query_split_texts split;
    query_split(nullptr, words.c_str(), &split, chars);
    std::string query = compose(boolean, split, options->flags);

    // The result set keeps this context, so records read later come from the same state of the
    // index as the hits.
    rs->context = index_context_acquire(h->index);
    query_status st;
    int status = query_run(split.ranking.c_str(), query.c_str(), options->limit, QUERY_EXACT_HITS, rs->context,
                           &rs->vectors, &st, chars);
    if (status != QUERY_OK) {
        // st ends with this call, so its message is copied to the handle, where qdx_search_message
        // finds it.
        std::snprintf(h->search_message, sizeof h->search_message, "%s", st.message);
        index_context_release(rs->context);
        rank_vectors_free(&rs->vectors);
        delete rs;
        // An overlong or badly closed group counts as a parse error too.
        return status == QUERY_UNREADABLE ? QDX_OPEN_ERR : QDX_PARSE_ERR;
    }
    // Counts the result sets not yet released; a failed search never gets here.
    ++h->searches;
    *hits = rs->vectors.hits;
    *ndocs = rs->vectors.count;
    *nrankterms = rs->vectors.nterms;
    *out = rs;
    return QDX_OK;
}

const char* qdx_search_message(const qdx_handle* h) { return h->search_message; }

// Reads result j into rs, over the one before. All checks come before the first write, so a failed
// call leaves the previous result in place.
int qdx_getsearchresults(qdx_result_set* rs, int j) {
    const rank_vectors& v = rs->vectors;
    if (j < 0 || j >= v.count) return QDX_RESULTNUM_ERR;
    char record[RECORD_MAX];
    uint32_t offset = 0;
    unsigned days = 0;
    int length = index_get_docrecord(rs->context, v.results[j].loc, &offset, &days, nullptr, nullptr, record,
                                     sizeof record);
    if (length < 0 || size_t(length) > RECORD_MAX || size_t(length) < ID_DIGITS) return QDX_GETDATA_ERR;
    // "%03d": the docid's length and its NUL, then the docid and the data.
    size_t id_size = 0;
    // For "006hello", a NUL and "xyz", 12 bytes in all, id_size becomes 6 and rest 9. The NUL is
    // then expected at index 8, and the 3 bytes of data start at index 9.
    for (size_t i = 0; i < ID_DIGITS; ++i) {
        if (record[i] < '0' || record[i] > '9') return QDX_GETDATA_ERR;
        id_size = id_size * 10 + size_t(record[i] - '0');
    }
    size_t rest = size_t(length) - ID_DIGITS;
    // id_size is held against rest before it is used as an index and before the subtraction, which
    // would wrap if it were larger.
    if (id_size == 0 || id_size > DOCID_MAX + 1 || id_size > rest || record[ID_DIGITS + id_size - 1] != '\0' ||
        rest - id_size > QDX_MAX_DOCDATA)
        return QDX_GETDATA_ERR;
    std::memcpy(rs->docid, record + ID_DIGITS, id_size);
    rs->data_length = rest - id_size;
    std::memcpy(rs->data, record + ID_DIGITS + id_size, rs->data_length);
    // Results of a purely boolean query score 0; their relevance then stays 0 rather than being
    // divided by zero.
    if (v.top_score != 0) rs->relevance = float(v.results[j].score) / float(v.top_score);
    rs->days = days;
    return QDX_OK;
}

const char* qdx_result_docid(const qdx_result_set* rs) { return rs->docid; }
const char* qdx_result_docdata(const qdx_result_set* rs) { return rs->data; }
size_t qdx_result_docdata_len(const qdx_result_set* rs) { return rs->data_length; }
double qdx_result_relevance(const qdx_result_set* rs) { return rs->relevance; }

void qdx_result_date(const qdx_result_set* rs, int* year, int* month, int* day) {
    // days counts from 1 January 1970, so 1 gives 2 January 1970. gmtime_r keeps the local time
    // zone from shifting the day.
    time_t t = time_t(rs->days) * 86400;
    struct tm tm {};
    gmtime_r(&t, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

// A negative count marks a term that took no part in the ranking. The count is capped at INT32_MAX
// first, so that it can be negated. The text belongs to rs and goes with it.
int qdx_result_terminfo(const qdx_result_set* rs, int k, const char** text, int32_t* count) {
    const rank_vectors& v = rs->vectors;
    if (k < 0 || k >= int(v.terms.size())) return QDX_RESULTNUM_ERR;
    const rank_term_info& t = v.terms[size_t(k)];
    *text = t.text.c_str();
    int32_t n = t.count > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(t.count);
    *count = (t.flags & RANK_TERM_UNRANKED) ? -n : n;
    return QDX_OK;
}

// Needs the handle still allocated, since its count of searches is lowered here.
int qdx_releasesearch(qdx_result_set* rs) {
    if (!rs) return QDX_OK;
    index_context_release(rs->context);
    rank_vectors_free(&rs->vectors);
    --rs->handle->searches;
    delete rs;
    return QDX_OK;
}

}  // namespace hq4
