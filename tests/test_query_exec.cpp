// Query execution over a small index in memory: table cases at both
// levels, and random queries whose documents are checked against a
// direct evaluation of each query over each document, in memory and over
// the same documents committed to an index directory.
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"
#include "indexlib/datewords.h"
#include "indexlib/special_words.h"
#include "indexlib/index.h"
#include "support/query_index.h"
#include "support/query_real_index.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace hq4;
using zt::PlacedDoc;
using zt::QueryDoc;
using zt::QueryIndex;

// Pieces between spaces are kept and empty ones dropped, so repeated spaces do not shift word
// numbers. The index of a piece is the word number that field ranges and loc() use below.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Field ranges count words from 0 and exclude their end: {"title", 0, 3} over "the quick brown
// fox" covers the, quick and brown.
QueryDoc doc(const std::string& id, const std::string& text, std::vector<zt::QueryField> fields = {},
             int year = 2000, int month = 1, int day = 1) {
    QueryDoc d;
    d.docid = id;
    d.words = split(text);
    d.fields = std::move(fields);
    d.year = year;
    d.month = month;
    d.day = day;
    return d;
}

// A failure leaves ok false. The error text is filled in only when the query did not parse, so ok
// false with an empty error means the parsed query could not be executed.
struct Run {
    bool ok = false;
    std::string error;
    std::vector<uint32_t> locs;
    std::string scope_key;  // key of the exclusion's end reader, "" without
};

// Mode 0 runs the query at term level, where locations are those of matched words. Any other mode
// runs it at scope level, where they are document ends.
Run run(QueryIndex& ix, const std::string& query, int mode) {
    Run r;
    char error[QTREE_ERROR_SIZE];
    int limit;
    qnode* root = qtree_parse(QueryIndex::prefix_opener, &ix, query.c_str(), error, sizeof(error), &limit);
    if (!root) {
        r.error = error;
        return r;
    }
    isr* scope = nullptr;
    isr* reader = mode ? qtree_exec_scoped(QueryIndex::word_opener, &ix, root, &scope)
                       : qtree_exec(QueryIndex::word_opener, &ix, root, &scope);
    // The tree is freed before the reader is walked, so every call also checks that a reader does
    // not depend on the query tree it was built from.
    qtree_free(root);
    if (!reader) {
        // A failed execution must not hand back a scope reader, since the caller would have no
        // main reader through which to release it.
        EXPECT_EQ(scope, nullptr);
        return r;
    }
    r.ok = true;
    // The key is copied before the main reader is closed. The scope pointer is only looked at here
    // and never closed separately.
    if (scope) r.scope_key = scope->key;
    // The reader arrives already standing on its first match, so its location is tested before the
    // first next(). An empty result starts at HQ4_NONE.
    for (; reader->loc != HQ4_NONE; reader->next(reader)) r.locs.push_back(reader->loc);
    EXPECT_EQ(reader->close(reader), 0);
    return r;
}

// Live documents matched at scope level, by docid.
std::string documents(QueryIndex& ix, const std::string& query) {
    Run r = run(ix, query, 1);
    if (!r.ok) return "failed " + r.error;
    std::string out;
    size_t d = 0;
    // Documents and locations are walked together in ascending order, and d never goes back. It
    // also stays on a document after a match, so a location reported twice prints its docid twice,
    // and one out of order is reported as not being a document end. Either way the comparison in
    // the caller fails.
    for (uint32_t loc : r.locs) {
        while (d < ix.docs.size() && ix.docs[d].last < loc) ++d;
        if (d == ix.docs.size() || ix.docs[d].last != loc) return "not at a document end: " + std::to_string(loc);
        if (ix.docs[d].deleted) return "deleted: " + ix.docs[d].doc.docid;
        out += (out.empty() ? "" : " ") + ix.docs[d].doc.docid;
    }
    return out;
}

class QueryExec : public ::testing::Test {
protected:
    void SetUp() override {
        // Words start one location after the document's first.
        ix.add(doc("d1", "the quick brown fox jumps over the lazy dog", {{"title", 0, 3}}, 1997, 1, 1));
        // The title covers words 4 to 6, "the fox waits", so fox is in the title here while lazy,
        // brown and quick are only outside it.
        ix.add(doc("d2", "lazy dogs sleep while the fox waits near the brown quick river", {{"title", 4, 7}}, 1997,
                   6, 15));
        ix.add(doc("d3", "a fox in a deleted document", {}, 1998, 1, 1));
        ix.add(doc("d4", "Brown bread and quick brown fox", {{"body", 0, 6}}, 1999, 3, 3));
        ix.add(doc("d5", "nothing to see", {{"title", 0, 3}}, 2000, 1, 1));
        // The removed document keeps its place in ix.docs, which is why d4 is still ix.docs[3] in
        // the term-level test.
        ix.remove("d3");
    }
    QueryIndex ix;
};

TEST_F(QueryExec, DocumentsAtScopeLevel) {
    // The distance rows turn on exact counts. In d1 fox is word 3 and lazy word 7, so within 4
    // matches and within 2 does not; in d2 they are 5 apart. From lazy to river in d2 is 11, too
    // far for <~ but not for <. Negation depends on its scope: !title:fox accepts d4, which has no
    // title, while title:!fox needs a title without fox. A capitalised query word matches only
    // that spelling, a lower-case one matches both.
    const struct {
        const char* query;
        const char* docs;
    } cases[] = {
        {"fox", "d1 d2 d4"},
        {"Brown", "d4"},
        {"brown", "d1 d2 d4"},
        {"quick brown fox", "d1 d4"},
        {"quick - brown", "d1 d4"},
        {"fox & lazy", "d1 d2"},
        {"fox | nothing", "d1 d2 d4 d5"},
        {"!fox", "d5"},
        {"!brown & !see", ""},
        {"fox ~ dog", "d1"},
        {"dog ~ fox", "d1"},
        {"fox within 2 lazy", ""},
        {"fox within 4 lazy", "d1"},
        {"fox < lazy", "d1"},
        {"lazy < fox", "d2"},
        {"fox > lazy", "d2"},
        {"the <~ dog", "d1"},
        {"lazy <~ river", ""},
        {"lazy < river", "d2"},
        {"title:quick", "d1"},
        {"title:fox", "d2"},
        {"!title:fox", "d1 d4 d5"},
        {"title:!fox", "d1 d5"},
        {"title:(the & fox)", "d2"},
        {"title:(quick brown)", "d1"},
        {"body:fox", "d4"},
        {"zzz*", ""},
        {"zzz* & fox", ""},
        {"zzz* | fox", "d1 d2 d4"},
        {"!zzz*", "d1 d2 d4 d5"},
        {"qui*", "d1 d2 d4"},
        {"(quick brown) | see", "d1 d4 d5"},
        {"(quick brown) | (to see)", "d1 d4 d5"},
        {"*", "d1 d2 d4 d5"},
        {"!*", ""},
        {"[1/jan/1997]", "d1"},
        {"[1/jan/1998]", ""},
        {"[1/jan/1997 - 31/dec/1999]", "d1 d2 d4"},
        {"[- 1/jun/1997]", "d1"},
        {"[1/jun/1997 -]", "d2 d4 d5"},
        {"fox & ![1/jan/1997]", "d2 d4"},
        {"deleted", ""},
        // A single term-level group under NOT.
        {"!((fox ~ dog) -)", "d2 d4 d5"},
        {"!((title:fox) -)", "d1 d4 d5"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it, and the query
    // text names the row.
    for (const auto& c : cases) EXPECT_EQ(documents(ix, c.query), c.docs) << c.query;
    EXPECT_EQ(run(ix, "fox", 1).scope_key, HQ4_ENDDOC_WORD);
}

TEST_F(QueryExec, TermLevelReportsTheFirstPositiveTerm) {
    const PlacedDoc& d1 = ix.docs[0];
    const PlacedDoc& d2 = ix.docs[1];
    const PlacedDoc& d4 = ix.docs[3];
    // The phrase is reported where quick stands, word 1 of d1 and word 3 of d4, not where it ends.
    EXPECT_EQ(run(ix, "quick brown fox", 0).locs, (std::vector<uint32_t>{d1.loc(1), d4.loc(3)}));
    EXPECT_EQ(run(ix, "quick - brown", 0).locs, run(ix, "quick brown", 0).locs);
    EXPECT_EQ(run(ix, "fox ~ dog", 0).locs, (std::vector<uint32_t>{d1.loc(3)}));
    // d1 drops out because it holds dog. In d4 both Brown at word 0 and brown at word 4 are
    // reported, as the lower-case query word covers both spellings.
    EXPECT_EQ(run(ix, "brown & !dog", 0).locs, (std::vector<uint32_t>{d2.loc(9), d4.loc(0), d4.loc(4)}));
    EXPECT_EQ(run(ix, "the", 0).locs, (std::vector<uint32_t>{d1.loc(0), d1.loc(6), d2.loc(4), d2.loc(8)}));
    // A field group without an exclusion reports its words; at scope level
    // the root group still reports the document's end.
    EXPECT_EQ(run(ix, "title:brown", 0).locs, (std::vector<uint32_t>{d1.loc(2)}));
    EXPECT_EQ(run(ix, "title:brown", 1).locs, (std::vector<uint32_t>{d1.last}));
}

TEST_F(QueryExec, AnUnreadableWordFailsTheSearch) {
    ix.failing.insert("fox");
    EXPECT_FALSE(run(ix, "fox", 1).ok);
    EXPECT_FALSE(run(ix, "!fox", 1).ok);
    // The readable word see does not rescue the query: a result missing one side of the OR would
    // be silently wrong, so the whole search has to fail.
    EXPECT_FALSE(run(ix, "see | !fox", 0).ok);
    EXPECT_TRUE(run(ix, "see", 1).ok);
    // The assignment replaces the whole set, so fox is readable again. The query does not name the
    // deletion word, yet the search must fail when it cannot tell which documents are deleted.
    ix.failing = {HQ4_DELETED_WORD};
    EXPECT_FALSE(run(ix, "see", 1).ok);
}

// A new index directory: no words, so wildcards match nothing and every
// search is empty, through the index's own cursors.
TEST(QueryIndexDirectory, EmptyIndexThroughItsCursors) {
    index_init();
    zt::TempDir dir;
    int version = -1;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_TRUE(ix);
    char error[QTREE_ERROR_SIZE];
    int limit;
    qnode* root = qtree_parse_handle(ix, "fox & abc* # 3", error, sizeof(error), &limit);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(limit, 3);
    // Both modes run from the same parsed tree, so execution must leave the tree reusable; it is
    // freed only after the loop.
    for (int mode = 0; mode < 2; ++mode) {
        isr* scope = nullptr;
        isr* r = mode ? qtree_exec_handle_scoped(ix, root, &scope) : qtree_exec_handle(ix, root, &scope);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->loc, HQ4_NONE);
        EXPECT_EQ(r->close(r), 0);
    }
    qtree_free(root);
    // Two letters before the star are too few and the parse is refused, whereas abc* above was
    // accepted.
    EXPECT_EQ(qtree_parse_handle(ix, "ab*", error, sizeof(error), &limit), nullptr);
    index_close(ix);
}

// Declared ahead because the directory test below needs it, while its definition stands with the
// random tests on a real index.
std::string real_documents(zt::RealIndex& real, const std::string& query);

// A bucket file that cannot be read fails the search, a negated word too.
TEST(QueryIndexDirectory, UnreadableBucketFailsTheSearch) {
    zt::TempDir dir;
    zt::RealIndex real(dir.path());
    QueryIndex model;
    model.add(doc("a", "quick brown fox"));
    model.add(doc("b", "lazy dog"));
    real.commit(model);
    // The same query succeeds first, so the failures below can only come from the removed files.
    EXPECT_EQ(real_documents(real, "!fox"), "b");
    ASSERT_EQ(index_reopen(real.ix), 0);  // a new context: no bucket file open yet
    DIR* d = opendir(dir.path().c_str());
    for (dirent* e; (e = readdir(d));)
        if (std::strncmp(e->d_name, "ind_", 4) == 0) unlink((dir / e->d_name).c_str());
    closedir(d);
    EXPECT_EQ(real_documents(real, "fox"), "unreadable");
    EXPECT_EQ(real_documents(real, "!fox"), "unreadable");
}

// ---- random queries against a direct evaluation

struct Q {
    enum Kind { WORD, WILD, PHRASE, NEAR, BEFORE, DATE, RANGE, AND, OR, NOT, FIELD, ALL } kind;
    std::string text;               // WORD, WILD pattern, FIELD name
    std::vector<std::string> words;  // PHRASE
    // Operands in order of meaning, not of writing: for BEFORE, kids[0] is the one that must come
    // first, even when the query text uses > and names it second.
    std::vector<Q> kids;
    // The largest allowed distance for NEAR and BEFORE. For BEFORE, zero or less means any
    // distance.
    int distance = 0;
    int32_t from = 0, to = 0;       // DATE (from), RANGE
    std::string query;              // the text it is written as
};

struct Span {
    // Both ends are inclusive. The type is signed and wide so that differences between locations
    // can go negative in the proximity tests.
    long long first, last;
};

struct Evaluator {
    const QueryIndex& ix;
    // Filled once per pattern and never refreshed, so the index must not change its words once an
    // Evaluator has been used on it.
    std::map<std::string, std::set<std::string>> expansions;

    // Index keys a wildcard stands for.
    const std::set<std::string>& expand(const std::string& pattern) {
        auto it = expansions.find(pattern);
        if (it != expansions.end()) return it->second;
        std::string prefix = pattern.substr(0, pattern.find_first_of("*?"));
        bool capitals = false;
        // Capitals are judged on Latin-1 bytes: A to Z, and 0xC0 to 0xDE apart from 0xD7, which is
        // the multiplication sign and has no lower-case form.
        for (unsigned char c : pattern) capitals |= (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        // The entry is created before the scan, so a pattern that matches nothing is cached as an
        // empty set too. References to map elements stay valid when later patterns are added.
        std::set<std::string>& out = expansions[pattern];
        for (const auto& kv : ix.words) {
            const std::string& key = kv.first;
            if (key.compare(0, prefix.size(), prefix) != 0 || !glob_match(key.c_str(), pattern.c_str(), 0, '?', '*'))
                continue;
            bool key_capitals = false;
            for (unsigned char c : key) key_capitals |= (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
            // A pattern without capitals skips keys that have them: cat* takes cat, cattle and
            // catnip but not Cat. A document with Cat is still found, through the lower-case key
            // that view() adds at the same location.
            if (capitals || !key_capitals) out.insert(key);
        }
        return out;
    }

    struct Doc {
        const PlacedDoc* p;
        std::map<uint32_t, std::set<std::string>> keys;  // words at each location
    };

    // Each word is entered as written and in lower case at one location, so the query cat finds
    // Cat but the query Cat does not find cat. Setting bit 0x20 lowers both ranges, as in 0x43 to
    // 0x63 and 0xC9 to 0xE9.
    Doc view(const PlacedDoc& p) {
        Doc d{&p, {}};
        for (size_t k = 0; k < p.doc.words.size(); ++k) {
            std::string w = p.doc.words[k], lower = w;
            for (char& c : lower) {
                unsigned char u = static_cast<unsigned char>(c);
                if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) c = char(u | 0x20);
            }
            d.keys[p.loc(int(k))].insert(w);
            d.keys[p.loc(int(k))].insert(lower);
        }
        return d;
    }

    bool has(const Doc& d, long long loc, const Q& q) {
        auto it = d.keys.find(uint32_t(loc));
        if (it == d.keys.end()) return false;
        if (q.kind == Q::WORD) return it->second.count(q.text) > 0;
        for (const std::string& k : expand(q.text))
            if (it->second.count(k)) return true;
        return false;
    }

    // Finds the matches of a positional query that lie wholly within lo to hi, both inclusive.
    // Other kinds are a test failure, as they have no word positions.
    std::vector<Span> spans(const Doc& d, const Q& q, long long lo, long long hi) {
        std::vector<Span> out;
        switch (q.kind) {
        case Q::WORD:
        case Q::WILD:
            for (const auto& kv : d.keys)
                if (kv.first >= lo && kv.first <= hi && has(d, kv.first, q)) out.push_back({kv.first, kv.first});
            break;
        case Q::PHRASE:
            for (const auto& kv : d.keys) {
                long long p = kv.first;
                // The whole phrase must fit in the range: three words starting at p end at p + 2,
                // and that must not pass hi.
                if (p < lo || p + long(q.words.size()) - 1 > hi) continue;
                bool all = true;
                for (size_t i = 0; i < q.words.size() && all; ++i) {
                    // Words are looked up by location, not by their order in the document, so a
                    // phrase cannot match across a gap in the locations.
                    auto it = d.keys.find(uint32_t(p + long(i)));
                    all = it != d.keys.end() && it->second.count(q.words[i]);
                }
                if (all) out.push_back({p, p + long(q.words.size()) - 1});
            }
            break;
        case Q::NEAR:
        case Q::BEFORE:
            for (const Span& a : spans(d, q.kids[0], lo, hi))
                for (const Span& b : spans(d, q.kids[1], lo, hi)) {
                    // Distance runs from the end of one operand to the start of the other. A
                    // phrase at 5 to 6 and a word at 10 are 4 apart: 10 - 6 is 4, and 5 - 10 is
                    // negative and passes. NEAR also accepts operands that overlap, while BEFORE
                    // needs the first to end before the second starts.
                    bool ok = q.kind == Q::NEAR
                                  ? b.first - a.last <= q.distance && a.first - b.last <= q.distance
                                  : a.last < b.first && (q.distance <= 0 || b.first - a.last <= q.distance);
                    if (ok) out.push_back({a.first, b.last});
                }
            break;
        default: ADD_FAILURE() << "not positional";
        }
        return out;
    }

    // lo and hi are the current scope: the whole document at the top, one field's words below a
    // FIELD node. Every operator, NOT included, is judged within it.
    bool matches(const Doc& d, const Q& q, long long lo, long long hi) {
        const PlacedDoc& p = *d.p;
        switch (q.kind) {
        // A date counts as standing at the document's first location, ahead of the words. A
        // field's range starts at a word, so a date term inside a field does not match.
        case Q::DATE: return p.first >= lo && p.first <= hi && p.day == date_day(q.from);
        case Q::RANGE: {
            // An open-ended range carries INT32_MAX as its end, so the day number is capped at
            // DATE_LAST_DAY.
            uint32_t b = std::min<uint32_t>(date_day(q.to), DATE_LAST_DAY);
            return p.first >= lo && p.first <= hi && p.day >= date_day(q.from) && p.day <= b;
        }
        case Q::AND: return matches(d, q.kids[0], lo, hi) && matches(d, q.kids[1], lo, hi);
        case Q::OR: return matches(d, q.kids[0], lo, hi) || matches(d, q.kids[1], lo, hi);
        case Q::NOT: return !matches(d, q.kids[0], lo, hi);
        case Q::ALL: return lo <= hi;
        case Q::FIELD:
            // Each field of that name is tried on its own, and the inner query must hold entirely
            // within one of them. A nested field must also lie inside the outer one. Empty fields
            // are skipped because end - 1 would fall before their first word.
            for (const zt::QueryField& f : p.doc.fields) {
                if (f.name != q.text || f.end <= f.first) continue;
                long long s = p.loc(f.first), e = p.loc(f.end - 1);
                if (s >= lo && e <= hi && matches(d, q.kids[0], s, e)) return true;
            }
            return false;
        default: return !spans(d, q, lo, hi).empty();
        }
    }

    // Gives the docids in index order, joined by spaces, the same form the two functions that run
    // the real query produce, so the strings can be compared directly.
    std::string documents(const Q& q) {
        std::string out;
        for (const PlacedDoc& p : ix.docs) {
            if (p.deleted) continue;
            if (matches(view(p), q, p.first, p.last)) out += (out.empty() ? "" : " ") + p.doc.docid;
        }
        return out;
    }
};

// word() draws with pick(12), so that number must follow the length of this list. The words
// starting with cat, with and without a capital, give wildcards several keys to expand to.
const char* VOCABULARY[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "caf\xe9", "cattle", "catnip", "Cat"};
const int DAYS[][3] = {{1997, 1, 1}, {1997, 1, 2}, {1997, 6, 30}, {1998, 2, 28}, {2000, 2, 29}, {2001, 12, 31}};

struct Generator {
    std::mt19937 rng;
    // Needs n above zero, and gives 0 to n - 1. The remainder is taken directly because the output
    // of mt19937 is fixed by the standard, while that of the library distributions is not.
    int pick(int n) { return int(rng() % unsigned(n)); }
    std::string word() { return VOCABULARY[pick(12)]; }

    QueryDoc document(int n) {
        QueryDoc d;
        d.docid = "doc" + std::to_string(n);
        const int* day = DAYS[pick(6)];
        d.year = day[0];
        d.month = day[1];
        d.day = day[2];
        // One document in five is very short, 0 to 2 words, so empty documents occur; the others
        // have 3 to 16.
        int length = pick(5) == 0 ? pick(3) : 3 + pick(14);
        for (int i = 0; i < length; ++i) d.words.push_back(word());
        if (length >= 2 && pick(2)) {
            // The title takes words 0 to t - 1 and the body, if present, starts right at t, so the
            // two touch without overlapping. The em field is two words from t + 1, nested in the
            // body when there is one; the length check keeps its end, t + 3, within the document.
            int t = 1 + pick(length / 2);
            d.fields.push_back({"title", 0, t});
            if (pick(2)) d.fields.push_back({"body", t, length});
            if (pick(3) == 0 && length - t >= 3) d.fields.push_back({"em", t + 1, t + 3});
        }
        if (length >= 4 && pick(12) == 0) {
            // At most length - 2, so there is always a word after the gap. The gap itself is
            // 0x3FFF, 0x4000 or 0x4001.
            d.gap_after = pick(length - 1);
            d.gap = 0x4000 + uint32_t(pick(3)) - 1;
        }
        return d;
    }

    // Deletes documents, and replaces others with a new copy under their
    // docid, among the docids of the first range documents.
    void churn(QueryIndex& ix, int range, int deletions, int replacements, int* n) {
        // The same docid can be drawn twice, or be one already removed, so fewer documents than
        // asked may go.
        for (int i = 0; i < deletions; ++i) ix.remove("doc" + std::to_string(pick(range)));
        for (int i = 0; i < replacements; ++i) {
            // The counter advances although the docid is overwritten, so documents added later
            // with n get docids not used before.
            QueryDoc d = document((*n)++);
            d.docid = "doc" + std::to_string(pick(range));
            ix.remove(d.docid);
            ix.add(d);
        }
    }

    // Out of ten draws, one is a wildcard, two are phrases of two or three words and seven are
    // single words. Wildcards keep three letters, enough for the parser to accept them.
    Q leaf() {
        Q q;
        switch (pick(10)) {
        case 0: {
            q.kind = Q::WILD;
            std::string w = word();
            q.text = w.substr(0, 3) + (pick(2) ? "*" : "**");
            q.query = q.text;
            return q;
        }
        case 1:
        case 2: {
            q.kind = Q::PHRASE;
            int n = 2 + pick(2);
            for (int i = 0; i < n; ++i) {
                q.words.push_back(word());
                if (i) q.query += pick(3) ? " " : " - ";
                q.query += q.words.back();
            }
            return q;
        }
        default:
            q.kind = Q::WORD;
            q.text = q.query = word();
            return q;
        }
    }

    std::string date_text(const int* day) {
        // December in French is written as two literals because the c and e after \xe9 are hex
        // digits and would be read as part of the escape.
        static const char* names[][12] = {
            {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
            {"janvier", "f\xe9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xfbt", "septembre", "octobre",
             "novembre", "d\xe9" "cembre"},
            {"Januar", "Februar", "M\xe4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
             "November", "Dezember"},
        };
        // The year is written in full or as years since 1900: 1997 becomes 97, and 2000 becomes
        // 100.
        std::string y = pick(2) ? std::to_string(day[0]) : std::to_string(day[0] - 1900);
        switch (pick(3)) {
        case 0: return std::to_string(day[2]) + "/" + names[pick(3)][day[1] - 1] + "/" + y;
        case 1:  // month first only where the day cannot be a month
            if (day[2] > 12) return std::to_string(day[1]) + "/" + std::to_string(day[2]) + "/" + y;
            [[fallthrough]];
        default: return std::to_string(day[2]) + "/" + std::to_string(day[1]) + "/" + y;
        }
    }

    Q date_term() {
        Q q;
        const int* a = DAYS[pick(6)];
        const int* b = DAYS[pick(6)];
        // Puts the earlier day in a. Month times 32 plus day runs from 33 to 415, a spread of 382,
        // so a factor of 400 on the year keeps different years in order.
        if (a[0] * 400 + a[1] * 32 + a[2] > b[0] * 400 + b[1] * 32 + b[2]) std::swap(a, b);
        // date_make counts months from 0, while DAYS counts them from 1.
        q.from = date_make(a[0], a[1] - 1, a[2]);
        q.to = date_make(b[0], b[1] - 1, b[2]);
        switch (pick(4)) {
        case 0: q.kind = Q::DATE; q.query = "[" + date_text(a) + "]"; break;
        case 1: q.kind = Q::RANGE; q.query = "[" + date_text(a) + " - " + date_text(b) + "]"; break;
        case 2: q.kind = Q::RANGE; q.from = 0; q.query = "[- " + date_text(b) + "]"; break;
        default: q.kind = Q::RANGE; q.to = INT32_MAX; q.query = "[" + date_text(a) + " -]"; break;
        }
        return q;
    }

    Q proximity() {
        Q q;
        Q a = leaf(), b = leaf();
        // The first operand is never a wildcard; it is replaced by a plain word. The second may be
        // one, and the > forms write it first.
        if (a.kind == Q::WILD) a.kind = Q::WORD, a.text = a.query = word();
        switch (pick(6)) {
        case 0: q.kind = Q::NEAR; q.distance = 10; q.query = "(" + a.query + " ~ " + b.query + ")"; break;
        case 1:
            q.kind = Q::NEAR;
            q.distance = pick(6);
            q.query = "(" + a.query + " within " + std::to_string(q.distance) + " " + b.query + ")";
            break;
        case 2: q.kind = Q::BEFORE; q.distance = -1; q.query = "(" + a.query + " < " + b.query + ")"; break;
        // Only the text is turned round. kids stays {a, b} below, since b > a asks for the same
        // order as a < b.
        case 3: q.kind = Q::BEFORE; q.distance = -1; q.query = "(" + b.query + " > " + a.query + ")"; break;
        case 4: q.kind = Q::BEFORE; q.distance = 10; q.query = "(" + a.query + " <~ " + b.query + ")"; break;
        default: q.kind = Q::BEFORE; q.distance = 10; q.query = "(" + b.query + " >~ " + a.query + ")"; break;
        }
        q.kids = {a, b};
        return q;
    }

    // A query, sometimes written as the one child of a phrase that a
    // separator ends: the same query, now reported at term level inside.
    Q query(int depth) {
        Q q = compound(depth);
        // Only the text changes. The kind and kids stay as they were, so the evaluator must give
        // the same answer for both ways of writing.
        if (pick(8) == 0) q.query = "((" + q.query + ") -)";
        return q;
    }

    Q compound(int depth) {
        // At depth 0 only choices 0 to 3 remain, none of which calls query() again, so this ends
        // the recursion.
        int choice = depth <= 0 ? pick(4) : pick(10);
        Q q;
        switch (choice) {
        case 0:
        case 1: return leaf();
        case 2: return pick(3) ? proximity() : date_term();
        case 3:
            if (pick(8)) return leaf();
            q.kind = Q::ALL;
            q.query = "*";
            return q;
        case 4:
        case 5:
            q.kind = pick(2) ? Q::AND : Q::OR;
            q.kids = {query(depth - 1), query(depth - 1)};
            q.query = "(" + q.kids[0].query + (q.kind == Q::AND ? (pick(2) ? " & " : " and ") : " | ") +
                      q.kids[1].query + ")";
            return q;
        case 6:
        case 7:
            q.kind = Q::NOT;
            q.kids = {query(depth - 1)};
            q.query = "!(" + q.kids[0].query + ")";
            return q;
        default:
            q.kind = Q::FIELD;
            // Half the draws are title, a third body and a sixth em. Many documents lack the
            // chosen field, which exercises the case of no scope to search.
            q.text = pick(3) == 0 ? "body" : pick(4) == 0 ? "em" : "title";
            q.kids = {query(depth - 1)};
            q.query = q.text + ":(" + q.kids[0].query + ")";
            return q;
        }
    }
};

TEST(QueryExecRandom, SameDocumentsAsDirectEvaluation) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        Generator g{std::mt19937(seed)};
        QueryIndex ix;
        int n = 0;
        for (; n < 40; ++n) ix.add(g.document(n));
        g.churn(ix, 40, 8, 5, &n);
        // Built after the churn, because it refers to the index and caches expansions from its
        // words.
        Evaluator ev{ix, {}};
        for (int i = 0; i < 300; ++i) {
            Q q = g.query(3);
            // ASSERT stops at the first difference, and the seed and query text printed with it
            // are enough to find the case again. A query that fails to parse shows up here as
            // well, as its text cannot equal a list of docids.
            ASSERT_EQ(documents(ix, q.query), ev.documents(q)) << "seed " << seed << ": " << q.query;
        }
    }
}

// The same over a real index directory: the documents committed in
// rounds with deletions and replacements between them, then compacted.
std::string real_documents(zt::RealIndex& real, const std::string& query) {
    char error[QTREE_ERROR_SIZE];
    int limit;
    qnode* root = qtree_parse_handle(real.ix, query.c_str(), error, sizeof(error), &limit);
    if (!root) return std::string("failed ") + error;
    isr* scope = nullptr;
    isr* reader = qtree_exec_handle_scoped(real.ix, root, &scope);
    qtree_free(root);
    if (!reader) return "unreadable";
    std::string out;
    for (; reader->loc != HQ4_NONE; reader->next(reader)) {
        // A location with no docid is printed as a question mark, so it makes the comparison fail
        // instead of vanishing from the list.
        std::string id = real.docid_at(reader->loc);
        out += (out.empty() ? "" : " ") + (id.empty() ? "?" : id);
    }
    EXPECT_EQ(reader->close(reader), 0);
    return out;
}

TEST(QueryExecRandom, RealIndexGivesTheSameDocuments) {
    for (unsigned seed = 11; seed <= 13; ++seed) {
        Generator g{std::mt19937(seed)};
        QueryIndex model;
        zt::TempDir dir;
        zt::RealIndex real(dir.path());
        int n = 0;
        for (; n < 25; ++n) model.add(g.document(n));
        real.commit(model);
        // The changes fall on documents already committed, so the second commit has to carry
        // deletions and replacements as well as the ten new documents.
        g.churn(model, 25, 5, 3, &n);
        for (int i = 0; i < 10; ++i) model.add(g.document(n++));
        real.commit(model);
        Evaluator ev{model, {}};
        // Compaction comes after the queries of a round, so round 0 runs on the index as committed
        // and round 1 on the compacted one. The generator runs on, so round 1 draws new queries;
        // the model is unchanged and the evaluator stays valid.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 150; ++i) {
                Q q = g.query(3);
                ASSERT_EQ(real_documents(real, q.query), ev.documents(q))
                    << "seed " << seed << (round ? " compacted" : "") << ": " << q.query;
            }
            real.compact();
        }
    }
}

}  // namespace
