// The query driver: reads the ranking terms, weighs them by rarity and
// has the documents that the boolean query selects ranked by them; with
// no term that ranks, the boolean query's documents in location order.
#include "indexlib/cursor.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"
#include "qsdklib/rank.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace hq4 {

namespace {

// Limits in bytes with different effects: a word this long is passed over silently, while a group
// this long fails the whole query.
constexpr size_t WORD_MAX = 128;
constexpr size_t GROUP_MAX = 500;

void close_reader(isr* r) {
    if (r) HQ4_CHECK(r->close(r) == HQ4_OK, HQ4_ABORT_INTERNAL, "query_run");
}

// A null message keeps the text already in st, which is how the parser's own message survives. The
// status comes back so that callers can return it directly.
int fail(query_status* st, int status, const char* message) {
    st->status = status;
    if (message) std::snprintf(st->message, sizeof st->message, "%s", message);
    return status;
}

struct tree_deleter {
    void operator()(qnode* t) const { qtree_free(t); }
};
using tree_ptr = std::unique_ptr<qnode, tree_deleter>;

// The parser writes its error text straight into st->message; a null tree means failure, and the
// caller sets the status.
tree_ptr parse(index_context* c, const char* text, query_status* st) {
    int limit = 0;
    return tree_ptr(qtree_parse_index(c, text, st->message, int(sizeof st->message), &limit));
}

// The terms of one run, and what they own until the ranking takes them.
struct term_reader {
    index_context* c;
    const rank_chars& chars;
    uint32_t total;
    // A group that occurs this often or more is too common to rank. It is the total divided by
    // query_divisor(), so it is 0 for an index smaller than the divisor.
    uint32_t stop;
    query_status* st;
    // The texts point into the ranking string, which must outlive the reader; record_terms makes
    // the lasting copies.
    std::vector<rank_term> terms;
    // The one term is a group with nothing after it: its count is taken
    // as 1, and the ranking's occurrences replace it afterwards.
    bool single_group = false;

    // Closes what is still open, which covers the early returns of query_run. Once ranking is
    // done, query_run closes the readers itself and nulls them, so none is closed twice.
    ~term_reader() {
        for (auto it = terms.rbegin(); it != terms.rend(); ++it) close_reader(it->reader);
    }

    // Compares bytes, so "Foo" and "foo" are two terms. A group is compared with its quotes or
    // parentheses included.
    bool seen(const char* text, size_t length) const {
        for (const rank_term& t : terms)
            if (t.length == length && std::memcmp(t.text, text, length) == 0) return true;
        return false;
    }
    void word(const char* text, size_t length) {
        std::string w(text, length);
        // Also drops a word made of asterisks alone and one read before.
        if (length >= WORD_MAX || w.find_first_not_of('*') == std::string::npos || seen(text, length)) return;
        rank_term t{text, length, RANK_TERM_COUNTED, nullptr, 0, 0};
        t.reader = rank_open_word(c, w.c_str(), &t.count, stop, chars);
        // A word that cannot be ranked stays in the list without a reader, so it is still reported
        // with its count.
        if (!t.reader) t.flags |= RANK_TERM_UNRANKED;
        terms.push_back(t);
    }
    // The reader of a group's text: a phrase, or a query at term level.
    // Null with a status when the query fails.
    isr* open_group(char kind, const std::string& inner, qnode* tree) {
        if (kind == '"') return rank_open_phrase(c, inner.c_str(), chars);
        return qtree_exec_index(c, tree, nullptr);
    }
    // A group from its opening character; the end of what was read, or
    // null with a status.
    const char* group(const char* p, bool alone) {
        char kind = *p;
        // end is the index of the closing character counted from p. For "(a b) c" it is 4, inner
        // is the 3 characters "a b", and reading goes on at index 5.
        size_t end = 1 + query_find_toplevel(p + 1, kind == '"' ? '"' : -1, nullptr);
        if (end >= GROUP_MAX) return fail(st, QUERY_TOO_LONG, "Expression too long"), nullptr;
        if (p[end] != (kind == '"' ? '"' : ')')) return fail(st, QUERY_BAD_GROUP, "Bad expression in query"), nullptr;
        const char* next = p + end + 1;
        std::string inner(p + 1, end - 1);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(inner.c_str());
        while (*a && chars.space(*a)) ++a;
        const unsigned char* b = a;
        while (chars.term(*b)) ++b;
        const unsigned char* z = b;
        while (*z && chars.space(*z)) ++z;
        // "( foo )" is the same term as plain foo, so a repeat of either is recognised. The
        // pointer is carried back from inner to the ranking text, because inner ends with this
        // call.
        if (b > a && !*z) {
            // A single word.
            word(p + 1 + (reinterpret_cast<const char*>(a) - inner.c_str()), size_t(b - a));
            return next;
        }
        bool empty = true;
        for (const unsigned char* q = a; *q && empty; ++q) empty = !chars.term(*q);
        // A group without a term character, or one read before, is passed over without an error.
        if (empty || seen(p, end + 1)) return next;
        tree_ptr tree;
        if (kind == '(') {
            tree = parse(c, inner.c_str(), st);
            if (!tree) return fail(st, QUERY_PARSE_FAILED, nullptr), nullptr;
        }
        rank_term t{p, end + 1, 0, nullptr, 0, 0};
        t.reader = open_group(kind, inner, tree.get());
        // For a phrase, a null reader is no failure; the term just goes unranked.
        if (!t.reader && kind == '(') return fail(st, QUERY_UNREADABLE, "Index could not be read"), nullptr;
        if (t.reader && t.reader->loc == HQ4_NONE) {
            close_reader(t.reader);
            t.reader = nullptr;
        }
        if (t.reader) {
            // alone covers what follows the group and terms.empty() what came before it. No
            // estimate is needed then, as the ranking itself counts the occurrences.
            if (alone && terms.empty()) {
                t.count = 1;
                single_group = true;
            } else {
                // The estimate gets a reader of its own, so that t.reader keeps its place for the
                // ranking. The same group has just been opened, so failing to open it again is an
                // internal error.
                isr* second = open_group(kind, inner, tree.get());
                HQ4_CHECK(second, HQ4_ABORT_INTERNAL, "query_run");
                int exact = 0;
                t.count = rank_estimate_count(second, &exact, total);
                close_reader(second);
                if (exact) t.flags |= RANK_TERM_COUNTED;
                // Too common or not found: the reader goes, but the term stays with its count.
                // When stop is 0, this applies to any group that is not alone.
                if (t.count == 0 || t.count >= stop) {
                    close_reader(t.reader);
                    t.reader = nullptr;
                }
            }
        }
        if (!t.reader) t.flags |= RANK_TERM_UNRANKED;
        terms.push_back(t);
        return next;
    }
    // Only characters that start no term from p on.
    bool nothing_after(const char* p) const {
        for (; *p; ++p)
            if (chars.term(static_cast<unsigned char>(*p)) || *p == '"' || *p == '(') return false;
        return true;
    }
    int read(const char* ranking) {
        const char* p = ranking;
        // Terms past QUERY_MAX_TERMS are ignored without an error.
        while (*p && terms.size() < size_t(QUERY_MAX_TERMS)) {
            unsigned char ch = static_cast<unsigned char>(*p);
            if (chars.term(ch)) {
                const char* q = p;
                while (chars.term(static_cast<unsigned char>(*q))) ++q;
                word(p, size_t(q - p));
                p = q;
            } else if (ch == '"' || ch == '(') {
                // after is the closing character, or the final NUL of an unclosed group; testing
                // it first keeps after + 1 inside the string.
                const char* after = p + 1 + query_find_toplevel(p + 1, ch == '"' ? '"' : -1, nullptr);
                p = group(p, *after && nothing_after(after + 1));
                if (!p) return st->status;
            } else {
                ++p;
            }
        }
        return QUERY_OK;
    }
};

void record_terms(rank_vectors* v, const std::vector<rank_term*>& terms) {
    for (const rank_term* t : terms) v->terms.push_back({std::string(t->text, t->length), t->flags, t->count});
    v->nterms = int(v->terms.size());
}

bool by_count(const rank_term* a, const rank_term* b) { return a->count < b->count; }

// Every document of the boolean query in location order, with score 0.
int boolean_only(index_context* c, qnode* tree, int mode, uint32_t total, rank_vectors* v, query_status* st) {
    isr* scope = nullptr;
    isr* docs = qtree_exec_index_scoped(c, tree, &scope);
    if (!docs) return fail(st, QUERY_UNREADABLE, "Index could not be read");
    uint64_t hits = 0;
    bool grew = true;
    {
        doc_walk walk(c, docs, static_cast<isrp*>(scope));
        while (walk.find() && v->count < v->limit) {
            // When the vectors cannot grow, the results gathered so far are kept and the total is
            // worked out below.
            if (!(grew = rank_vectors_room(v))) break;
            v->results[v->count++] = {0, walk.end};
            ++hits;
            walk.advance();
        }
        // Goes on past the limit just to count: with a limit of 10 and 25 documents, 10 are listed
        // and hits is 25.
        if (mode & QUERY_EXACT_HITS) {
            while (walk.find()) {
                ++hits;
                walk.advance();
            }
            v->exact = 1;
        } else if (docs->loc == HQ4_NONE) {
            v->exact = 1;
        } else if (!grew) {
            // Assumes the rest of the index is as dense as the part walked: 50 results by location
            // 999, in a total of 100,000, give 5000.
            hits = uint64_t(double(v->count) / (double(docs->loc) + 1) * double(total));
        } else {
            // docs has already moved on, so the estimate starts from a new reader. If none can be
            // opened, hits stays at the number listed.
            isr* fresh = qtree_exec_index_scoped(c, tree, nullptr);
            if (fresh) {
                int exact = 0;
                hits = rank_estimate_count(fresh, &exact, total);
                v->exact = exact;
                close_reader(fresh);
            }
        }
    }
    // Comes after the block, so the walk that reads from docs is gone first. scope is not closed
    // separately.
    close_reader(docs);
    v->hits = int32_t(std::min<uint64_t>(hits, INT32_MAX));
    return QUERY_OK;
}

}  // namespace

int query_run(const char* ranking, const char* boolean, int limit, int mode, index_context* c, rank_vectors* v,
              query_status* st, const rank_chars& chars) {
    st->status = QUERY_OK;
    st->message[0] = '\0';
    rank_vectors_reset(v, limit);
    tree_ptr tree;
    if (boolean && !query_is_blank(boolean)) {
        tree = parse(c, boolean, st);
        if (!tree) return fail(st, QUERY_PARSE_FAILED, nullptr);
    }
    uint32_t total = index_doc_base(c);
    term_reader reader{c, chars, total, total / uint32_t(query_divisor()), st, {}};
    reader.terms.reserve(QUERY_MAX_TERMS);
    if (reader.read(ranking ? ranking : "") != QUERY_OK) return st->status;

    std::vector<rank_term*> live, others;
    // These pointers go into reader.terms, which must not grow from here on.
    for (rank_term& t : reader.terms) (t.reader ? live : others).push_back(&t);
    // With no term left to rank by and no boolean query either, the run goes on below over all end
    // words.
    if (live.empty() && tree) {
        std::vector<rank_term*> all(live);
        all.insert(all.end(), others.begin(), others.end());
        std::stable_sort(all.begin(), all.end(), by_count);
        record_terms(v, all);
        return st->status = boolean_only(c, tree.get(), mode, total, v, st);
    }

    std::stable_sort(live.begin(), live.end(), by_count);
    std::stable_sort(others.begin(), others.end(), by_count);
    bool single_group = reader.single_group;
    std::vector<rank_term*> all(live);
    all.insert(all.end(), others.begin(), others.end());
    // The count of a lone group is still the placeholder 1, so its recording waits until after the
    // ranking.
    if (!single_group) record_terms(v, all);
    int stop_scale = log16_scale(reader.stop);
    // A difference of logarithmic scales: the rarer the term, the heavier it weighs, and a count
    // equal to stop would weigh 0.
    for (rank_term* t : live) t->weight = stop_scale - log16_scale(t->count);

    isr* docs;
    isr* deleted = nullptr;
    isrp* scope;
    int exact = 0;
    if (tree) {
        isr* s = nullptr;
        docs = qtree_exec_index_scoped(c, tree.get(), &s);
        if (!docs) return fail(st, QUERY_UNREADABLE, "Index could not be read");
        scope = static_cast<isrp*>(s);
        exact = (mode & QUERY_EXACT_HITS) ? 1 : 0;
    } else {
        // Without a boolean query, the end words serve as both the documents and their bounds, and
        // the deleted markers are passed along as a reader of their own. docs and scope are then
        // one reader, which is why scope is never closed below.
        isrp* ends = index_word_cursor(c, HQ4_ENDDOC_WORD);
        isrp* marks = ends ? index_word_cursor(c, HQ4_DELETED_WORD) : nullptr;
        if (!marks) {
            close_reader(ends);
            return fail(st, QUERY_UNREADABLE, "Index could not be read");
        }
        docs = ends;
        scope = ends;
        deleted = marks;
    }
    uint32_t occurrences = 0;
    rank_documents(c, docs, deleted, scope, live.data(), int(live.size()), total, v, exact, &occurrences);
    close_reader(docs);
    close_reader(deleted);
    for (rank_term* t : live) {
        close_reader(t->reader);
        t->reader = nullptr;
    }
    rank_sort_results(v);
    if (single_group) {
        // single_group is set for the first term with nothing after it, so all holds this one
        // term.
        rank_term* t = all[0];
        t->count = occurrences;
        if (uint32_t(v->hits) >= occurrences) t->flags |= RANK_TERM_COUNTED;
        record_terms(v, all);
    }
    // The total is also exact when the list already holds all the hits.
    if (v->count == v->hits || exact) v->exact = 1;
    return QUERY_OK;
}

// Counts the documents of a boolean query with no limit and no ranking. On failure the count is 0
// and st says why.
int query_count(const char* query, index_context* c, uint32_t* count, query_status* st) {
    st->status = QUERY_OK;
    st->message[0] = '\0';
    *count = 0;
    tree_ptr tree = parse(c, query, st);
    if (!tree) return fail(st, QUERY_PARSE_FAILED, nullptr);
    isr* scope = nullptr;
    isr* docs = qtree_exec_index_scoped(c, tree.get(), &scope);
    if (!docs) return fail(st, QUERY_UNREADABLE, "Index could not be read");
    {
        // Each document once: on past its end each time.
        doc_walk walk(c, docs, static_cast<isrp*>(scope));
        for (; walk.find(); walk.advance()) ++*count;
    }
    close_reader(docs);
    return QUERY_OK;
}

}  // namespace hq4
