// Ranked search: the split of search texts, the ranking's formulas on
// readers held in memory, the count estimate, and searches over real
// index directories checked against hand-computed scores and against a
// brute-force scorer.
#include "indexlib/cursor.h"
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "memory_reader.h"
#include "qsdklib/qdx.h"
#include "qsdklib/rank.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// ---------------------------------------------------------------- split

struct SplitCase {
    std::string text;
    // Terms that score documents: those typed with + or with no sign, never those with -.
    std::string ranking;
    // The boolean query that + and - terms add up to, joined by &, with ! before an excluded term.
    std::string constraints;
    // The ranking terms joined by |, for a search that must match at least one of them.
    std::string ranked_query;
};

TEST(RankSplit, TextsTheirRankingTextsAndConstraints) {
    // In the first row -bar reaches only the constraints, +foo reaches all three texts, and x-ray
    // becomes the phrase "x ray" because punctuation inside a word separates. An unknown field
    // such as foo:bar is handled the same way, while url and host terms only filter, even without
    // a sign.
    const SplitCase cases[] = {
        {"+foo -bar \"big cat\" title:news x-ray", "foo \"big cat\" (title:news) \"x ray\"", "foo & !bar",
         "foo | \"big cat\" | (title:news) | \"x ray\""},
        {"-foo", "", "!foo", ""},
        {"foo:bar", "\"foo bar\"", "", "\"foo bar\""},
        {"url:example", "", "url:example", ""},
        {"-url:example", "", "!url:example", ""},
        {"+host:a.b", "", "host:\"a b\"", ""},
        {"title:   ", "title", "", "title"},
        {"title: news", "(title:news)", "", "(title:news)"},
        {"+title:\"big  cat\"", "(title:\"big cat\")", "title:\"big cat\"", "(title:\"big cat\")"},
        {"subject:\"\" x", "subject x", "", "subject | x"},
        {"  foo,   bar.  ", "foo bar", "", "foo | bar"},
        {"a--b c", "\"a b\" c", "", "\"a b\" | c"},
        {"\"a, b\" -\"c d\"", "\"a b\"", "!\"c d\"", "\"a b\""},
        {"\"unclosed phrase", "\"unclosed phrase\"", "", "\"unclosed phrase\""},
        {"\"\" \"  \" + - ,", "", "", ""},
        {"caf\xE9 a\xD7" "b \xFFz", "caf\xE9 \"a b\" z", "", "caf\xE9 | \"a b\" | z"},
        {"abc* ** +xyz*w", "abc* ** xyz*w", "xyz*w", "abc* | ** | xyz*w"},
        // Words of the query language, and wildcards it refuses, reach it
        // as literals: {} matches nothing, as the ranking's look-up does.
        {"rock and roll", "rock and roll", "", "rock | {and} | roll"},
        {"+near -Or +within", "near within", "{near} & !{Or} & {within}", "{near} | {within}"},
        {"\"rock and roll\"", "\"rock and roll\"", "", "\"rock and roll\""},
        {"+ab* -*x", "ab*", "{} & !{}", "{}"},
        {"+\"ab* cd\" title:and", "\"ab* cd\" (title:{and})", "{} cd", "{} cd | (title:{and})"},
    };
    for (const SplitCase& c : cases) {
        query_split_texts out;
        query_split(nullptr, c.text.c_str(), &out);
        EXPECT_EQ(out.ranking, c.ranking) << c.text;
        EXPECT_EQ(out.constraints, c.constraints) << c.text;
        EXPECT_EQ(out.ranked_query, c.ranked_query) << c.text;
    }
}

TEST(RankSplit, EucJpCharactersAreWordsThatReachTheQueryLanguageAsLiterals) {
    const std::string hiragana = "\xA4\xA2\xA4\xA4", kanji = "\xB0\xA1";
    query_split_texts out;
    // The last argument switches the split to EUC-JP characters, where a byte pair is one
    // character; without it the bytes are read as Latin-1.
    query_split(nullptr, (hiragana + " +" + kanji + " abc").c_str(), &out, rank_eucjp_chars);
    EXPECT_EQ(out.ranking, hiragana + " " + kanji + " abc");
    // The ranking text keeps the Japanese bytes bare, but both query texts wrap them in braces.
    // abc needs no braces in either.
    EXPECT_EQ(out.constraints, "{" + kanji + "}");
    EXPECT_EQ(out.ranked_query, "{" + hiragana + "} | {" + kanji + "} | abc");
    // As Latin-1 the same bytes are punctuation and capitals.
    query_split(nullptr, hiragana.c_str(), &out);
    EXPECT_EQ(out.ranking, "");
}

TEST(RankSplit, TextsOfAnyLengthAreSplitWhole) {
    std::string text, ranking;
    for (int i = 0; i < 5000; ++i) {
        std::string w = "w" + std::to_string(i);
        text += "+" + w + " ";
        ranking += (i ? " " : "") + w;
    }
    text += "\"" + std::string(10000, 'q') + "\"";
    query_split_texts out;
    query_split(nullptr, text.c_str(), &out);
    EXPECT_EQ(out.ranking, ranking + " \"" + std::string(10000, 'q') + "\"");
    // 5000 required words are joined by 4999 ampersands. The long phrase has no sign, so it ranks
    // without adding a constraint.
    EXPECT_EQ(std::count(out.constraints.begin(), out.constraints.end(), '&'), 4999);
}

TEST(RankSplit, FieldKindsAndTheGroupScanner) {
    // The length decides how much of the name is read, so "urlx" with 3 is url. It gives -1, a
    // field the split sends only to the constraints, while 0 means the name is no field; "Title"
    // shows that case counts.
    EXPECT_EQ(field_kind(rank_default_fields, "urlx", 3), -1);
    EXPECT_EQ(field_kind(rank_default_fields, "inreplyto", 9), 1);
    EXPECT_EQ(field_kind(rank_default_fields, "titles", 6), 0);
    EXPECT_EQ(field_kind(rank_default_fields, "Title", 5), 0);
    // The search skips anything inside parentheses, quotes or braces: in "a(b)c)" the ) at 3
    // closes the group, and the one at 5 is found. With -1 it looks for no character and runs to
    // the end, or to a closing parenthesis without a partner, as at index 6 of the third row.
    // depth reports the groups still open.
    struct Case {
        const char* text;
        int ch;
        size_t index;
        int depth;
    } cases[] = {
        {"a(b)c)", ')', 5, 0},  {"{a)b}", -1, 5, 0},     {"a\"b)\"c)d", -1, 6, 0},
        {"((a)", -1, 4, 1},     {"ab\"cd\"", '"', 2, 0}, {"(\"x\")\"", '"', 5, 0},
        {"{a", -1, 2, 0},       {"x \" y", -1, 5, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value that no row expects, so a call that fails to write the depth is
        // noticed.
        int depth = -1;
        EXPECT_EQ(query_find_toplevel(c.text, c.ch, &depth), c.index) << c.text;
        EXPECT_EQ(depth, c.depth) << c.text;
    }
}

TEST(RankScale, FixedPointLogarithm) {
    // Sixteen steps per doubling, with a straight line between powers of two: 3 lies halfway from
    // 16 to 32 and gives 24, and 7 gives 32 + 12 = 44. 0 is treated like 1, and the largest 32-bit
    // value still stays below 512.
    const std::pair<uint32_t, int> cases[] = {{0, 0},   {1, 0},   {2, 16},   {3, 24},           {4, 32},
                                              {5, 36},  {7, 44},  {0x10000, 256}, {0xFFFFFFFFu, 511}};
    for (auto [x, expected] : cases) EXPECT_EQ(log16_scale(x), expected) << x;
}

// ------------------------------------------------- ranking over memory

// Documents as runs of locations: document k spans [starts[k], ends[k]].
struct MemoryCorpus {
    // The last location of each document, ascending; a result's loc is one of these values and so
    // identifies the document.
    std::vector<uint32_t> ends;
    // Holds open readers between term() and rank(), which closes them and empties the list. Copy a
    // corpus only while this is empty, or two copies share the same readers.
    std::vector<rank_term> terms;
    // Pointers into terms, filled only just before ranking, because adding a term may move the
    // vector's elements.
    std::vector<rank_term*> live;

    // A document of length locations after the previous one; its first
    // location is its docid word's.
    uint32_t doc(uint32_t length) {
        // Locations start at 1 and leave no gaps: two documents of length 50 cover 1 to 50 and 51
        // to 100.
        uint32_t first = ends.empty() ? 1 : ends.back() + 1;
        ends.push_back(first + length - 1);
        return first;
    }
    void term(const char* key, std::vector<uint32_t> locs, int32_t weight) {
        // The reader opened here is closed by the next rank(), so a second ranking of the same
        // corpus has to add its terms again.
        terms.push_back({key, std::strlen(key), 0, zt::open_memory_reader({{key, std::move(locs)}}), 0, weight});
    }
    // Ranks with limit results; the scores, best first, with their ends.
    std::vector<rank_result> rank(int limit, int exact = 0, std::vector<uint32_t> deleted_at = {},
                                  rank_vectors* out = nullptr) {
        rank_vectors v{};
        rank_vectors_reset(&v, limit);
        isrp* docs = zt::open_memory_reader({{HQ4_ENDDOC_WORD, ends}});
        isrp* deleted = zt::open_memory_reader({{HQ4_DELETED_WORD, deleted_at}});
        live.clear();
        for (rank_term& t : terms) live.push_back(&t);
        uint32_t occurrences = 0;
        // The reader of document ends is handed over twice, and the last end tells the ranking how
        // far the locations reach.
        rank_documents(nullptr, docs, deleted, docs, live.data(), int(live.size()), ends.back(), &v, exact,
                       &occurrences);
        docs->close(docs);
        deleted->close(deleted);
        for (rank_term& t : terms) t.reader->close(t.reader);
        terms.clear();
        // While ranking, the results form a bounded heap; this call puts them in order, best
        // first.
        rank_sort_results(&v);
        // Copied out before the vectors may be freed below.
        std::vector<rank_result> r(v.results, v.results + v.count);
        // With out given, ownership of the vectors passes to the caller, who must call
        // rank_vectors_free. Otherwise they are freed here.
        if (out)
            *out = v;
        else
            rank_vectors_free(&v);
        return r;
    }
};

std::vector<int32_t> scores_of(const std::vector<rank_result>& r) {
    std::vector<int32_t> s;
    for (const rank_result& x : r) s.push_back(x.score);
    return s;
}

TEST(RankDocuments, OneWordByItsFirstPositionAndRecurrence) {
    MemoryCorpus m;
    // An odd weight, so that the halving for a recurring word has to round: 51 + 25 = 76.
    const int32_t w = 51;
    uint32_t a = m.doc(50), b = m.doc(50), c = m.doc(80), d = m.doc(80), e = m.doc(50);
    // Offsets 7, 8, 31, 32 (recurring), 40 (alone), and every location of
    // the last document: a term counts once, at its first occurrence.
    std::vector<uint32_t> locs = {a + 7, b + 8, c + 31, c + 32, d + 32, d + 70, e + 40};
    m.term("alpha", locs, w);
    rank_vectors v{};
    std::vector<rank_result> r = m.rank(10, 0, {}, &v);
    // In numbers 255, 204, 204, 76 and 51. An offset below 8 counts five times, one below 32 four
    // times; later ones count one and a half times if the word recurs in the document, else once.
    EXPECT_EQ(scores_of(r), (std::vector<int32_t>{5 * w, 4 * w, 4 * w, w + w / 2, w}));
    EXPECT_EQ(r[0].loc, m.ends[0]);
    EXPECT_EQ(r[1].loc, m.ends[2]);  // equal scores: the later document first
    EXPECT_EQ(r[2].loc, m.ends[1]);
    // The best score these terms could reach, here the word inside the first eight offsets: 5 * 51
    // = 255.
    EXPECT_EQ(v.top_score, 5 * w);
    EXPECT_EQ(v.hits, 5);
    rank_vectors_free(&v);
}

TEST(RankDocuments, StrongWordsCloseTogetherGainTheProximityBonus) {
    // Two words: the lower weight is T2, so both are strong.
    const int32_t wx = 60, wy = 40, t2 = wy;
    MemoryCorpus m;
    uint32_t d1 = m.doc(100), d2 = m.doc(100), d3 = m.doc(100), d4 = m.doc(100);
    m.term("x", {d1 + 1, d2 + 1, d3 + 1, d4 + 50}, wx);
    m.term("y", {d1 + 3, d2 + 21, d3 + 60, d4 + 52}, wy);
    rank_vectors v{};
    std::vector<rank_result> r = m.rank(10, 0, {}, &v);
    // d1: y two after x, both in the first 8; d2: y 20 after x, within
    // 32; d3: far apart; d4: both past 32, two apart, x first.
    std::map<uint32_t, int32_t> by_end;
    for (const rank_result& x : r) by_end[x.loc] = x.score;
    // Two apart earns the full bonus of 16 * 40 = 640, which the position then multiplies: 300 + 5
    // * 680 = 3700. Twenty apart earns half, 320, at offset 21: 300 + 4 * 360 = 1740.
    EXPECT_EQ(by_end[m.ends[0]], 5 * wx + 5 * (wy + 16 * t2));
    EXPECT_EQ(by_end[m.ends[1]], 5 * wx + 4 * (wy + 8 * t2));
    // A distance of 59 earns no bonus, and y at offset 60 counts once: 300 + 40 = 340.
    EXPECT_EQ(by_end[m.ends[2]], 5 * wx + wy);
    // Closeness counts past the early offsets as well, just without their factors: 60 + 680 = 740.
    EXPECT_EQ(by_end[m.ends[3]], wx + (wy + 16 * t2));
    EXPECT_EQ(r[0].loc, m.ends[0]);
    // The top score gives the heaviest word the full bonus and each word the factor 5: 5 * 700 +
    // 200 = 3700, which d1 reaches exactly.
    EXPECT_EQ(v.top_score, 5 * (wx + 16 * t2) + 5 * wy);
    rank_vectors_free(&v);
}

TEST(RankDocuments, TheBoundedHeapKeepsTheFirstOfEqualScores) {
    for (int limit : {1, 2}) {
        MemoryCorpus m;
        uint32_t a = m.doc(40), b = m.doc(40), c = m.doc(40), d = m.doc(40);
        // a stands at offset 20 and scores 40; the other three score 50. So a is pushed out of a
        // full heap, but d cannot push out an equal score.
        m.term("w", {a + 20, b + 2, c + 2, d + 2}, 10);
        std::vector<rank_result> r = m.rank(limit);
        ASSERT_EQ(int(r.size()), limit);
        // b kept, or b and c with the later first.
        EXPECT_EQ(r[0].loc, m.ends[size_t(limit)]);
        for (const rank_result& x : r) EXPECT_EQ(x.score, 50);
    }
}

TEST(RankDocuments, DeletedDocumentsAndExactCounts) {
    MemoryCorpus m;
    uint32_t a = m.doc(30), b = m.doc(30);
    m.doc(30);
    uint32_t d = m.doc(30);
    m.term("w", {a + 2, b + 2, d + 2}, 10);
    // A document is marked deleted at its end location. b goes, the third document lacks the word,
    // and of the equal scores d and a the later comes first.
    std::vector<rank_result> r = m.rank(10, 0, {m.ends[1]});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].loc, m.ends[3]);
    EXPECT_EQ(r[1].loc, m.ends[0]);
    // Counting exactly, every document is a hit and the one without the
    // word fills a free place with score 0.
    rank_vectors v{};
    // Added again because the first ranking closed and cleared its terms.
    m.term("w", {a + 2, b + 2, d + 2}, 10);
    r = m.rank(10, 1, {}, &v);
    // No deletions are passed this time, so b is back and all four documents count.
    EXPECT_EQ(scores_of(r), (std::vector<int32_t>{50, 50, 50, 0}));
    EXPECT_EQ(v.hits, 4);
    EXPECT_EQ(v.exact, 1);
    rank_vectors_free(&v);
}

TEST(RankDocuments, CommonTermsRetireWithoutChangingTheTopList) {
    // A rare strong pair and a common weak word: once the heap's lowest
    // score passes what the weak word alone can give, it stops driving the
    // scan, and only documents the strong words find are probed for it.
    std::mt19937 rng(7);
    MemoryCorpus base;
    std::vector<uint32_t> firsts;
    // The corpus kept for copying holds documents only, no terms, so each run can open readers of
    // its own.
    for (int i = 0; i < 400; ++i) firsts.push_back(base.doc(60));
    std::vector<uint32_t> common, rare1, rare2;
    for (size_t i = 0; i < firsts.size(); ++i) {
        if (i < 20) continue;  // the first stretch holds none of them
        // Every document after the first 20 holds the common word once, but each rare word only
        // about one time in eight. The common word can give at most 5 * 3 = 15.
        common.push_back(firsts[i] + 1 + rng() % 50);
        if (rng() % 8 == 0) rare1.push_back(firsts[i] + 1 + rng() % 5);
        if (rng() % 8 == 0) rare2.push_back(firsts[i] + 8 + rng() % 5);
    }
    std::sort(common.begin(), common.end());
    auto run = [&](int limit) {
        MemoryCorpus m = base;
        m.term("common", common, 3);
        m.term("rare1", rare1, 90);
        m.term("rare2", rare2, 80);
        return m.rank(limit);
    };
    // With room for 100000 results the heap never fills, so no term retires and the full ranking
    // serves as the reference.
    std::vector<rank_result> all = run(100000), top = run(10);
    ASSERT_GE(all.size(), 10u);
    all.resize(10);
    // Compares scores alone: a full heap keeps the earlier of equal documents while sorted results
    // show the later first, so at the cut the documents may differ.
    EXPECT_EQ(scores_of(top), scores_of(all));
}

TEST(RankDocuments, TheEarlyCheckpointNeverLeavesTheResultsShort) {
    // One document early on holds both words, twenty later ones only the
    // weak word: ten results, though at the checkpoint one document
    // already beats what the weak word alone can give.
    MemoryCorpus m;
    // Both words stand at the start of this document and score 450 + 5 * (10 + 160) = 1300, while
    // a document with the weak word alone reaches 50.
    uint32_t a = m.doc(40);
    std::vector<uint32_t> weak = {a + 2};
    for (int i = 0; i < 20; ++i) weak.push_back(m.doc(40) + 1);
    // A long document without either word stretches the locations far past the last match.
    m.doc(4000);
    m.term("weak", weak, 10);
    m.term("strong", {a + 1}, 90);
    std::vector<rank_result> r = m.rank(10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0].loc, m.ends[0]);
}

// ------------------------------------------------------------ estimate

TEST(RankEstimate, SmallListsAreCountedLargeOnesSampled) {
    // A reader with n locations, evenly step apart, the last at n * step.
    auto reader = [](uint32_t n, uint32_t step) {
        std::vector<uint32_t> locs;
        for (uint32_t i = 1; i <= n; ++i) locs.push_back(i * step);
        return zt::open_memory_reader({{"w", locs}});
    };
    int exact = -1;
    isrp* r = reader(150, 1000);
    // 150 occurrences spread over a million locations are few enough to be counted, and the result
    // is flagged as exact.
    EXPECT_EQ(rank_estimate_count(r, &exact, 1000000), 150u);
    EXPECT_EQ(exact, 1);
    r->close(r);
    for (uint32_t n : {20000u, 100000u}) {
        // The step shrinks as n grows, so both lists cover the same million locations, sparse in
        // one case and dense in the other.
        uint32_t step = 1000000 / n;
        r = reader(n, step);
        uint32_t estimate = rank_estimate_count(r, &exact, n * step);
        EXPECT_EQ(exact, 0);
        // A sampled count may be off by a tenth: 2000 for the smaller list, 10000 for the larger.
        EXPECT_NEAR(double(estimate), double(n), 0.1 * n) << n;
        r->close(r);
    }
    // Everything in the last stretch: the sampled span is not counted
    // twice when the reader already stands past a window's start.
    std::vector<uint32_t> locs;
    for (uint32_t i = 0; i < 1500; ++i) locs.push_back(990000 + i);
    r = zt::open_memory_reader({{"w", locs}});
    EXPECT_EQ(rank_estimate_count(r, &exact, 1000000), 1500u);
    EXPECT_EQ(exact, 1);
    r->close(r);
}

// ------------------------------------------------------ real indexes

struct Hit {
    // Strings are copied into the hit because the result set they come from is released before the
    // caller sees them.
    std::string id;
    std::string data;
    double relevance;
};

// An index directory filled through the programming interface: each
// document's words stand at the locations after its docid word, an empty
// word being a filler word of its own.
class RankIndex {
public:
    // EXPECT, as a fatal assertion cannot be used in a constructor. When the open fails, the
    // failure is recorded and construction goes on.
    RankIndex() { EXPECT_EQ(qdx_open(dir.path().c_str(), "rw", &h), QDX_OK); }
    ~RankIndex() {
        if (h) qdx_close(h);
    }
    void add(const std::string& id, const std::vector<std::string>& words, const std::string& data = "") {
        std::string text;
        // Filler words are numbered, zf1, zf2 and on, across the whole index, so each occurs once
        // and no query meets them by chance.
        for (const std::string& w : words) text += (w.empty() ? "zf" + std::to_string(++fillers) : w) + " ";
        uint32_t first = 0, n = 0;
        ASSERT_EQ(qdx_startdoc(h, id.c_str(), &first), QDX_OK);
        // startdoc has put the docid word at first, so the text starts one later: the word at
        // index k of the list stands at offset k + 1.
        ASSERT_EQ(qdx_addword(h, text.data(), text.size(), first + 1, &n), QDX_OK);
        if (!data.empty()) {
            ASSERT_EQ(qdx_setdocdata(h, data.data(), data.size()), QDX_OK);
        }
        ASSERT_EQ(qdx_enddoc(h, id.c_str()), QDX_OK);
    }
    // Raises the total number of locations. A word ranks only while it fills less than a tenth of
    // them, so a tiny index would turn its own test words into ones too common to rank.
    void filler_docs(int n, int length) {
        for (int i = 0; i < n; ++i) add("filler" + std::to_string(i), std::vector<std::string>(size_t(length)));
    }
    void commit() { ASSERT_EQ(qdx_makestable(h), QDX_OK); }
    // The code of the search; hits and results into the out values.
    int search(const std::string& text, const char* boolean, int flags, int limit, std::vector<Hit>* hits,
               int32_t* nhits = nullptr, std::vector<std::pair<std::string, int32_t>>* terms = nullptr) {
        qdx_search_options o;
        qdx_search_options_init(&o);
        o.flags = flags;
        o.limit = limit;
        int32_t count = 0;
        int ndocs = 0, nterms = 0;
        qdx_result_set* rs = nullptr;
        int code = qdx_search(h, text.c_str(), boolean, &o, &count, &ndocs, &nterms, &rs);
        if (nhits) *nhits = count;
        // Emptied before the code is checked, so a failed search never leaves the hits of an
        // earlier one behind.
        hits->clear();
        // A failed search returns here, before rs is read or released.
        if (code != QDX_OK) return code;
        for (int j = 0; j < ndocs; ++j) {
            // Loads the record of result j into the set; the accessors below then read from it, so
            // the order matters.
            EXPECT_EQ(qdx_getsearchresults(rs, j), QDX_OK);
            hits->push_back({qdx_result_docid(rs), std::string(qdx_result_docdata(rs), qdx_result_docdata_len(rs)),
                             qdx_result_relevance(rs)});
        }
        for (int k = 0; terms && k < nterms; ++k) {
            const char* text = nullptr;
            int32_t n = 0;
            EXPECT_EQ(qdx_result_terminfo(rs, k, &text, &n), QDX_OK);
            terms->push_back({text, n});
        }
        // An unreleased set makes the next commit fail with QDX_SYNC_ERR.
        qdx_releasesearch(rs);
        return code;
    }
    // A search with the default options whose result set the caller reads
    // and releases.
    int open_results(const std::string& text, int* ndocs, qdx_result_set** rs) {
        qdx_search_options o;
        qdx_search_options_init(&o);
        int32_t hits = 0;
        int nterms = 0;
        return qdx_search(h, text.c_str(), nullptr, &o, &hits, ndocs, &nterms, rs);
    }
    std::vector<std::string> ids(const std::string& text, const char* boolean = nullptr, int flags = 0,
                                 int limit = 1000) {
        std::vector<Hit> hits;
        EXPECT_EQ(search(text, boolean, flags, limit, &hits), QDX_OK) << text;
        std::vector<std::string> out;
        for (const Hit& x : hits) out.push_back(x.id);
        return out;
    }
    // A tenth of all locations: a word that occurs this often or more does not rank.
    uint32_t stop() { return index_doc_base(h->index) / 10; }
    // The rarer a word, the heavier: with a stop of 64, 4 occurrences give 96 - 32 = 64 and 32
    // occurrences give 96 - 80 = 16.
    int32_t weight(uint32_t count) { return log16_scale(stop()) - log16_scale(count); }

    // Members are destroyed after the destructor's body, so the index is closed while its
    // directory object still exists.
    zt::TempDir dir;
    qdx_handle* h = nullptr;
    int fillers = 0;
};

using Ids = std::vector<std::string>;

TEST(RankSearch, RelevanceFollowsPositionsInOneWordSearches) {
    RankIndex ix;
    ix.add("early", {"", "", "alpha"}, "data of early");
    ix.add("middle", {"", "", "", "", "", "", "", "", "", "", "alpha"});
    // Past the early offsets: alpha twice, and alpha once.
    std::vector<std::string> twice(40), once(40);
    twice.insert(twice.end(), {"alpha", "", "", "alpha"});
    once.push_back("alpha");
    ix.add("twice", twice);
    ix.add("once", once);
    ix.filler_docs(6, 60);
    ix.commit();
    std::vector<Hit> hits;
    int32_t nhits = 0;
    for (int flags : {0, QDX_SEARCH_MATCH_TERM}) {
        ASSERT_EQ(ix.search("alpha", nullptr, flags, 100, &hits, &nhits), QDX_OK);
        // alpha occurs five times in four documents. Weights come from occurrences, hits from
        // documents.
        int32_t w = ix.weight(5);
        ASSERT_EQ(hits.size(), 4u);
        EXPECT_EQ(nhits, 4);
        EXPECT_EQ(hits[0].id, "early");
        EXPECT_EQ(hits[0].data, "data of early");
        // Relevance is the score over the best possible one, 5 * w here. Offset 3 reaches it,
        // offset 11 gives 4/5, and a single late occurrence gives 1/5.
        EXPECT_DOUBLE_EQ(hits[0].relevance, 1.0);
        EXPECT_EQ(hits[1].id, "middle");
        EXPECT_FLOAT_EQ(float(hits[1].relevance), 0.8f);
        EXPECT_EQ(hits[2].id, "twice");
        EXPECT_FLOAT_EQ(float(hits[2].relevance), float(w + w / 2) / float(5 * w));
        EXPECT_EQ(hits[3].id, "once");
        EXPECT_FLOAT_EQ(float(hits[3].relevance), 0.2f);
    }
}

TEST(RankSearch, TermsThatDoNotRank) {
    RankIndex ix;
    // Thirty documents of six locations each, docid word included. "the" fills 60 of the 180, well
    // over a tenth; "rare" stands in every third document, ten in all.
    for (int i = 0; i < 30; ++i) ix.add("d" + std::to_string(i), {"the", "", "the", i % 3 ? "" : "rare", ""});
    ix.commit();
    std::vector<Hit> hits;
    std::vector<std::pair<std::string, int32_t>> terms;
    int32_t nhits = 0;
    // "the" fills a tenth of all locations and more, "nowhere" no location;
    // "rare" counts once however often it is asked for.
    ASSERT_EQ(ix.search("the rare nowhere rare RARE", nullptr, 0, 100, &hits, &nhits, &terms), QDX_OK);
    EXPECT_EQ(hits.size(), 10u);
    EXPECT_EQ(nhits, 10);
    // rare is listed once although typed twice in the same spelling; RARE is listed separately but
    // gets no count.
    ASSERT_EQ(terms.size(), 4u);
    EXPECT_EQ(terms[0], std::make_pair(std::string("rare"), int32_t(10)));
    std::map<std::string, int32_t> unranked(terms.begin() + 1, terms.end());
    EXPECT_EQ(unranked["nowhere"], 0);
    EXPECT_EQ(unranked["RARE"], 0);
    // A negative count marks a word too common to rank and still tells how often it occurs.
    EXPECT_EQ(unranked["the"], -60);
    // Only excluded words: every other document, in location order.
    EXPECT_EQ(ix.ids("-rare -the").size(), 0u);
    Ids others = ix.ids("-rare");
    ASSERT_EQ(others.size(), 20u);
    EXPECT_EQ(others[0], "d1");
    EXPECT_EQ(others[19], "d29");
    ASSERT_EQ(ix.search("-rare", nullptr, 0, 100, &hits), QDX_OK);
    EXPECT_EQ(hits[0].relevance, 0.0);
    // Nothing asked, nothing found.
    EXPECT_EQ(ix.ids("").size(), 0u);
    EXPECT_EQ(ix.ids("  ,, ").size(), 0u);
}

TEST(RankSearch, TheQueryLanguageGetsWhatTheSplitTakesAsWords) {
    RankIndex ix;
    ix.add("song", {"rock", "and", "roll"});
    ix.add("near", {"near", "far"});
    ix.add("ab", {"ab", "abc"});
    ix.filler_docs(3, 20);
    ix.commit();
    // Query keywords typed as words, and a wildcard too short for the
    // query language, are words: no failed parse.
    const int f = QDX_SEARCH_MATCH_TERM;
    EXPECT_EQ(ix.ids("rock and roll", nullptr, f), Ids{"song"});
    EXPECT_EQ(ix.ids("near", nullptr, f), Ids{"near"});
    EXPECT_EQ(ix.ids("+near far", nullptr, 0), Ids{"near"});
    EXPECT_EQ(ix.ids("ab* abc", nullptr, f), Ids{"ab"});
    // A required word that can match nothing becomes {}, and no document satisfies that.
    EXPECT_EQ(ix.ids("+ab* abc", nullptr, 0), Ids{});
    // Excluding what matches nothing keeps every document: ab ranks, the
    // others follow with relevance 0.
    Ids all = ix.ids("-ab* abc", nullptr, 0);
    // The three named documents and the three fillers.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0], "ab");
}

TEST(RankSearch, TheCallersExpressionKeepsItsGrouping) {
    RankIndex ix;
    ix.add("a", {"aa"});
    ix.add("bc", {"bb", "cc"});
    ix.add("ac", {"aa", "cc"});
    ix.filler_docs(3, 20);
    ix.commit();
    // (aa | bb) & cc, not aa | (bb & cc).
    Ids found = ix.ids("+cc", "aa | bb");
    // Sorted because the scores decide the order here and only the set of documents matters.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Ids{"ac", "bc"}));
    found = ix.ids("", "aa | bb");
    EXPECT_EQ(found, (Ids{"a", "bc", "ac"}));  // location order, relevance 0
    // A boolean text of blanks counts as none. cc stands at offset 2 in both documents, so they
    // tie and the later one comes first.
    EXPECT_EQ(ix.ids("cc", "  \t"), (Ids{"ac", "bc"}));
}

TEST(RankSearch, FailedQueriesAreReportedWithTheirMessage) {
    RankIndex ix;
    ix.add("a", {"aa"});
    ix.filler_docs(3, 20);
    ix.commit();
    std::vector<Hit> hits;
    EXPECT_EQ(ix.search("aa", "aa AND", 0, 10, &hits), QDX_PARSE_ERR);
    EXPECT_STREQ(qdx_search_message(ix.h), "Syntax error(bad query)");
    EXPECT_EQ(ix.search("aa", "[31/dec/1997 - 1/jan/1997]", 0, 10, &hits), QDX_PARSE_ERR);
    EXPECT_STREQ(qdx_search_message(ix.h), "end before start in date range\n");
    // A limit below 1 is refused with a code of its own.
    EXPECT_EQ(ix.search("aa", nullptr, 0, 0, &hits), QDX_DOC_LIMIT_ERR);
    EXPECT_EQ(ix.search("aa", nullptr, 0, -5, &hits), QDX_DOC_LIMIT_ERR);
    EXPECT_EQ(ix.search("aa", "aa", 0, 10, &hits), QDX_OK);
    // A successful search clears the message of the failed one before it.
    EXPECT_STREQ(qdx_search_message(ix.h), "");

    // Groups of the ranking text, through the driver itself.
    struct Case {
        // A group of 498 characters is accepted and one of 499 refused as too long. The last row
        // names the same word in several spellings, next to an empty group and an empty phrase,
        // which are passed over.
        std::string ranking;
        int status;
        const char* message;
    } cases[] = {
        {"(aa AND)", QUERY_PARSE_FAILED, "Syntax error(bad query)"},
        {"aa (bb", QUERY_BAD_GROUP, "Bad expression in query"},
        {"\"aa bb", QUERY_BAD_GROUP, "Bad expression in query"},
        {"(" + std::string(499, 'x') + ")", QUERY_TOO_LONG, "Expression too long"},
        {"(" + std::string(498, 'x') + ")", QUERY_OK, ""},
        {"(aa) \"aa\" ((aa)) () \"\"", QUERY_OK, ""},
    };
    // One context serves every call below and has to be released once they are done.
    index_context* c = index_context_acquire(ix.h->index);
    for (const Case& k : cases) {
        rank_vectors v{};
        query_status st;
        EXPECT_EQ(query_run(k.ranking.c_str(), nullptr, 10, QUERY_EXACT_HITS, c, &v, &st), k.status) << k.ranking;
        EXPECT_STREQ(st.message, k.message) << k.ranking;
        // Of the rows that succeed, only the last has an a at index 1, so the check of its terms
        // applies to that row alone.
        if (k.status == QUERY_OK && k.ranking[1] == 'a') {
            EXPECT_EQ(v.nterms, 2);  // aa, and the group (aa)
            EXPECT_EQ(v.count, 1);
        }
        // The vectors are freed after failed runs too.
        rank_vectors_free(&v);
    }
    uint32_t count = 0;
    query_status st;
    EXPECT_EQ(query_count("aa | zz", c, &count, &st), QUERY_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(query_count("(", c, &count, &st), QUERY_PARSE_FAILED);
    index_context_release(c);
}

TEST(RankSearch, AResultSetKeepsItsIndexUntilReleased) {
    RankIndex ix;
    ix.add("a", {"aa"}, "first");
    ix.filler_docs(3, 20);
    ix.commit();
    int ndocs = 0;
    qdx_result_set* rs = nullptr;
    ASSERT_EQ(ix.open_results("aa", &ndocs, &rs), QDX_OK);
    ASSERT_EQ(ndocs, 1);
    // A commit would free the context the results read.
    ix.add("b", {"aa"});
    // Called directly, since commit() would treat the refusal as a failure of the test. Adding a
    // document is still allowed while results are open; only commit and compaction are refused.
    EXPECT_EQ(qdx_makestable(ix.h), QDX_SYNC_ERR);
    unsigned char more = 0;
    EXPECT_EQ(qdx_compact(ix.h, &more), QDX_SYNC_ERR);
    ASSERT_EQ(qdx_getsearchresults(rs, 0), QDX_OK);
    EXPECT_STREQ(qdx_result_docid(rs), "a");
    // Valid result numbers run from 0 to ndocs - 1, and terms are numbered the same way.
    EXPECT_EQ(qdx_getsearchresults(rs, 1), QDX_RESULTNUM_ERR);
    EXPECT_EQ(qdx_getsearchresults(rs, -1), QDX_RESULTNUM_ERR);
    const char* text = nullptr;
    int32_t count = 0;
    EXPECT_EQ(qdx_result_terminfo(rs, 0, &text, &count), QDX_OK);
    EXPECT_STREQ(text, "aa");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(qdx_result_terminfo(rs, 1, &text, &count), QDX_RESULTNUM_ERR);
    EXPECT_EQ(qdx_releasesearch(rs), QDX_OK);
    // Once the set is released the commit goes through, and the document added meanwhile is found,
    // ahead of the older one with the same score.
    ix.commit();
    EXPECT_EQ(ix.ids("aa"), (Ids{"b", "a"}));
}

TEST(RankSearch, DamagedRecordsAreBoundedByTheResultsFields) {
    RankIndex ix;
    // A string object, because a literal "\0" would be appended as an empty text.
    const std::string nul(1, '\0');
    // A record is a three-digit docid length that includes the NUL, the docid, its NUL, then the
    // data. "002y", NUL, "fine" is well formed: 2 covers y and its NUL. "003abc" fails because its
    // three bytes are all letters.
    const std::string records[] = {
        "999abc",                                   // docid longer than the record
        "0a2x" + nul,                               // no number
        "000" + nul + "data",                       // no docid at all
        "003abc",                                   // no NUL after the docid
        "502" + std::string(501, 'i') + nul,        // docid over 500
        "002x" + nul + std::string(1001, 'd'),      // data over 1000
        "002x" + nul + std::string(1600, 'd'),      // record over 1510
        "002y" + nul + "fine",
    };
    for (const std::string& r : records) {
        uint32_t first = 0, n = 0;
        ASSERT_EQ(qdx_startdoc(ix.h, "x", &first), QDX_OK);
        ASSERT_EQ(qdx_addword(ix.h, "dmg", first + 1, &n), QDX_OK);
        // Writes the record as it stands, bypassing qdx_enddoc, which would build a well-formed
        // one.
        doclist_enddoc(ix.h->pending, 0, r.data(), uint32_t(r.size()));
        // Without qdx_enddoc the handle still believes a document is open; this resets it so that
        // the next startdoc can follow.
        ix.h->doc_first = QDX_NO_DOC;
    }
    ix.filler_docs(10, 20);
    ix.commit();
    int ndocs = 0;
    qdx_result_set* rs = nullptr;
    ASSERT_EQ(ix.open_results("dmg", &ndocs, &rs), QDX_OK);
    // Damage does not affect finding: all eight documents are results, and the error appears only
    // when a record is loaded.
    ASSERT_EQ(ndocs, 8);
    int good = 0;
    for (int j = 0; j < ndocs; ++j) {
        int code = qdx_getsearchresults(rs, j);
        if (code == QDX_OK) {
            ++good;
            EXPECT_STREQ(qdx_result_docid(rs), "y");
            EXPECT_EQ(std::string(qdx_result_docdata(rs), qdx_result_docdata_len(rs)), "fine");
            int y = 0, m = 0, d = 0;
            qdx_result_date(rs, &y, &m, &d);
            EXPECT_EQ(y * 10000 + m * 100 + d, 19700101);
        } else {
            EXPECT_EQ(code, QDX_GETDATA_ERR);
        }
    }
    EXPECT_EQ(good, 1);
    qdx_releasesearch(rs);
}

TEST(RankSearch, EucJpIndexesAreSearchedByTheirWords) {
    RankIndex ix;
    // Set before the documents are added, because the language decides how their text is cut into
    // words.
    ASSERT_EQ(qdx_setlanguage(ix.h, "ja_JP.eucJP"), QDX_OK);
    const std::string hira = "\xA4\xA2\xA4\xA4", kata = "\xA5\xA2", kanji = "\xB0\xA1\xB0\xA2";
    // "abc" and the hiragana run are two words of the text, as are the
    // kanji and katakana around a Japanese comma.
    ix.add("jp1", {"abc" + hira, kanji + "\xA1\xA2" + kata});
    ix.add("jp2", {kata});
    ix.filler_docs(5, 20);
    ix.commit();
    const int f = QDX_SEARCH_MATCH_TERM;
    EXPECT_EQ(ix.ids("ABC" + hira, nullptr, f), Ids{"jp1"});
    // The katakana word lies within the first eight offsets of both documents, so they tie and the
    // later one leads.
    EXPECT_EQ(ix.ids(kata, nullptr, f), (Ids{"jp2", "jp1"}));
    EXPECT_EQ(ix.ids("+" + kanji + " " + kata, nullptr, f), Ids{"jp1"});
    // The phrase crosses from the first added text into the second: only locations count, and the
    // kanji follow the hiragana directly.
    EXPECT_EQ(ix.ids("\"" + hira + " " + kanji + "\"", nullptr, f), Ids{"jp1"});
}

// ---------------------------------------------------- brute force

// A random corpus and random ranked searches: the results agree with a
// scorer that computes every document's score from the formulas.
struct Model {
    struct Doc {
        std::string id;
        std::vector<std::string> words;  // word k at offset k + 1; "" a filler
        // A deleted document cannot be a result, but its words still count towards how frequent a
        // term is.
        bool deleted = false;
    };
    std::vector<Doc> docs;
};

struct QueryTerm {
    enum Kind { WORD, WILDCARD, PHRASE } kind;
    std::string a, b;  // the word, the wildcard's prefix, or the phrase's two words
    // 1 for a required term, -1 for an excluded one, 0 for one that only ranks.
    int sign;
    std::string text() const {
        std::string t = sign > 0 ? "+" : sign < 0 ? "-" : "";
        if (kind == WORD) return t + a;
        if (kind == WILDCARD) return t + a + "*";
        return t + "\"" + a + " " + b + "\"";
    }
    // The offsets at which the term stands in a document.
    std::vector<uint32_t> offsets(const Model::Doc& d) const {
        // A wildcard needs at least one letter beyond its prefix here, though a star may also take
        // none. The two agree because the bare prefixes tabl and gree are not in the vocabulary. A
        // phrase stands at the offset of its first word.
        std::vector<uint32_t> out;
        for (size_t k = 0; k < d.words.size(); ++k) {
            const std::string& w = d.words[k];
            bool at = kind == WORD       ? w == a
                      : kind == WILDCARD ? w.size() > a.size() && w.compare(0, a.size(), a) == 0
                                         : w == a && k + 1 < d.words.size() && d.words[k + 1] == b;
            if (at) out.push_back(uint32_t(k + 1));
        }
        return out;
    }
};

// What a search should return. scored holds documents with a positive score, cut to the limit;
// candidates counts all documents that pass the boolean query, before any limit.
struct Expected {
    std::vector<std::pair<std::string, float>> scored;  // best first
    size_t candidates = 0;
    bool boolean = false;
    // False when a boolean query exists but no term ranks, in which case in_order is compared
    // instead of scored.
    bool ranked_mode = true;
    std::vector<std::string> in_order;  // the candidates in location order
};

Expected brute_force(const Model& m, const std::vector<QueryTerm>& query, int flags, int limit, uint32_t total) {
    uint32_t stop = total / 10;
    struct Term {
        const QueryTerm* q;
        uint32_t count;
        int32_t weight;
    };
    std::vector<Term> ranked;
    std::set<std::string> seen;
    bool alone_group = query.size() == 1 && query[0].kind == QueryTerm::PHRASE && query[0].sign >= 0;
    for (const QueryTerm& q : query) {
        // Excluded terms do not rank, and a leading + is cut off before the comparison, so "+alpha
        // alpha" gives one ranking term.
        if (q.sign < 0 || !seen.insert(q.text().substr(q.sign > 0)).second) continue;
        uint32_t count = 0;
        // Deleted documents are counted too, to match the frequencies the index reports.
        for (const Model::Doc& d : m.docs) count += uint32_t(q.offsets(d).size());
        // The bounds differ: a wildcard may occur exactly stop times and then weighs 0, while a
        // word or phrase must stay below.
        bool ranks = q.kind == QueryTerm::WILDCARD ? count > 0 && count <= stop : count > 0 && count < stop;
        // A phrase that is the whole query ranks however common it is, and is weighed as if it
        // occurred once.
        if (alone_group && count > 0) count = 1, ranks = true;
        if (ranks) ranked.push_back({&q, count, 0});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Term& x, const Term& y) { return x.count < y.count; });
    for (Term& t : ranked) t.weight = log16_scale(stop) - log16_scale(t.count);
    // Different counts can round to the same weight. As both sorts are stable, such terms stay
    // rarest first, and this order later settles ties between terms at one offset.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Term& x, const Term& y) { return x.weight < y.weight; });
    int n = int(ranked.size());
    // The second highest weight is the threshold for strong terms. A single term gets a threshold
    // above its own weight, so it never counts as strong; without a partner there is no closeness
    // to reward.
    int64_t t2 = n >= 2 ? ranked[size_t(n) - 2].weight : n ? ranked[0].weight + 1 : 0;
    int64_t z = 0;
    // The best possible score: heaviest terms first, one per offset, with the full bonus on the
    // heaviest. Weights 60 and 40 give 5 * (60 + 640) + 5 * 40 = 3700. Relevance is the score
    // divided by this.
    for (int k = 0; k < n; ++k) {
        int64_t v = ranked[size_t(n - 1 - k)].weight + (k == 0 && n >= 2 ? 16 * t2 : 0);
        z += k < 8 ? 5 * v : k < 32 ? 4 * v : v + v / 2;
    }

    Expected out;
    bool has_constraints = false, has_ranked_text = false;
    for (const QueryTerm& q : query) (q.sign ? has_constraints : has_ranked_text) = true;
    for (const QueryTerm& q : query) has_ranked_text = has_ranked_text || q.sign > 0;
    // A + or - always makes a boolean query. Without one, only the flag does, provided some term
    // is not excluded.
    out.boolean = has_constraints || ((flags & QDX_SEARCH_MATCH_TERM) && has_ranked_text);
    out.ranked_mode = n > 0 || !out.boolean;
    struct Scored {
        size_t doc;
        int64_t score;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < m.docs.size(); ++i) {
        const Model::Doc& d = m.docs[i];
        if (d.deleted) continue;
        bool candidate = true, any_ranked = false;
        for (const QueryTerm& q : query) {
            bool present = !q.offsets(d).empty();
            if (q.sign > 0 && !present) candidate = false;
            if (q.sign < 0 && present) candidate = false;
            // Terms too common to rank count here as well: they can satisfy the flag although they
            // add nothing to the score.
            if (q.sign >= 0 && present) any_ranked = true;
        }
        if ((flags & QDX_SEARCH_MATCH_TERM) && has_ranked_text && !any_ranked) candidate = false;
        // Without a boolean query nothing is filtered; a document is then left out only by scoring
        // 0.
        if (out.boolean && !candidate) continue;
        if (out.boolean) {
            ++out.candidates;
            out.in_order.push_back(d.id);
        }
        // Each term at its first offset, in offset order (ties by the
        // weight order).
        struct Found {
            uint32_t offset;
            int term;
            bool recurs;
        };
        std::vector<Found> found;
        for (int t = 0; t < n; ++t) {
            std::vector<uint32_t> o = ranked[size_t(t)].q->offsets(d);
            // Only the first offset scores; later ones matter just for whether the word recurs.
            if (!o.empty()) found.push_back({o[0], t, o.size() > 1});
        }
        // Ties do occur: a phrase and its first word stand at the same offset.
        std::sort(found.begin(), found.end(),
                  [](const Found& x, const Found& y) { return x.offset != y.offset ? x.offset < y.offset : x.term < y.term; });
        int64_t score = 0;
        bool has_p = false;
        uint32_t p = 0;
        for (const Found& f : found) {
            int64_t v = ranked[size_t(f.term)].weight;
            if (v >= t2) {
                if (!has_p) {
                    has_p = true;
                    // Set once, by the first strong term. Later strong terms measure their
                    // distance from this one, not from each other.
                    p = f.offset;
                } else {
                    uint32_t dist = f.offset > p ? f.offset - p : p - f.offset;
                    // Within 3 both parts apply and add 16 * t2; from 3 to 31 only the first does.
                    v += (dist < 32 ? 8 * t2 : 0) + (dist < 3 ? 8 * t2 : 0);
                }
            }
            // Recurrence helps only terms first met at offset 32 or later, where half the value,
            // bonus included, is added.
            score += f.offset < 8 ? 5 * v : f.offset < 32 ? 4 * v : f.recurs ? v + v / 2 : v;
        }
        // A term of weight 0 can leave a matching document with score 0, which the search reports
        // with relevance 0.
        if (score > 0) scored.push_back({i, score});
    }
    // The heap keeps the first of equal scores; results show the later first.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) { return x.score > y.score; });
    if (scored.size() > size_t(limit)) scored.resize(size_t(limit));
    // Sorted again after the cut: which of the equal scores survive is decided by the earlier
    // document, how they are shown by the later.
    std::sort(scored.begin(), scored.end(),
              [](const Scored& x, const Scored& y) { return x.score != y.score ? x.score > y.score : x.doc > y.doc; });
    for (const Scored& x : scored) out.scored.push_back({m.docs[x.doc].id, float(x.score) / float(z)});
    return out;
}

TEST(RankSearch, RandomSearchesAgreeWithABruteForceScorer) {
    const std::vector<std::string> vocabulary = {"alpha", "bravo", "charlie", "delta",  "echo",  "table",
                                                 "tables", "tablet", "green", "greet", "greedy"};
    // echo is drawn so often that it takes roughly a fifth of the locations, so queries also meet
    // a word too common to rank.
    const std::vector<int> frequency = {6, 4, 3, 2, 30, 3, 2, 1, 4, 2, 1};
    // The seed is fixed, but discrete_distribution may draw differently in another standard
    // library, so the corpus is repeatable only with the same one.
    std::mt19937 rng(20240601);
    std::discrete_distribution<int> pick(frequency.begin(), frequency.end());
    RankIndex ix;
    Model m;
    // A long first document holds none of the words, so the early
    // checkpoint of the scan meets an empty heap.
    m.docs.push_back({"big", std::vector<std::string>(400)});
    for (int i = 0; i < 120; ++i) {
        Model::Doc d{"d" + std::to_string(i), {}};
        size_t length = 3 + rng() % 60;
        for (size_t k = 0; k < length; ++k) d.words.push_back(rng() % 10 < 4 ? vocabulary[size_t(pick(rng))] : "");
        m.docs.push_back(d);
    }
    for (const Model::Doc& d : m.docs) ix.add(d.id, d.words);
    ix.commit();
    // Every seventh document is deleted after a first commit, in both the index and the model, and
    // a second commit applies it.
    for (size_t i = 1; i < m.docs.size(); i += 7) {
        int count = 0;
        ASSERT_EQ(qdx_deletedocid(ix.h, m.docs[i].id.c_str(), &count), QDX_OK);
        m.docs[i].deleted = true;
    }
    ix.commit();
    // Read after the deletions, since the model has to use the same total as the search when it
    // works out stop.
    uint32_t total = index_doc_base(ix.h->index);

    int compared = 0, with_scores = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<QueryTerm> query;
        int terms = 1 + int(rng() % 4);
        for (int t = 0; t < terms; ++t) {
            int kind = int(rng() % 10);
            // Seven terms in ten carry no sign; the rest are split evenly between required and
            // excluded.
            int sign = rng() % 10 < 7 ? 0 : rng() % 2 ? 1 : -1;
            const std::string& a = vocabulary[size_t(pick(rng))];
            if (kind < 7)
                query.push_back({QueryTerm::WORD, a, "", sign});
            else if (kind < 8)
                query.push_back({QueryTerm::WILDCARD, rng() % 2 ? "tabl" : "gree", "", sign});
            else
                query.push_back({QueryTerm::PHRASE, a, vocabulary[size_t(pick(rng))], sign});
        }
        std::string text;
        for (const QueryTerm& q : query) text += q.text() + " ";
        int flags = int(rng() % 2);
        int limit = std::vector<int>{3, 10, 1000}[rng() % 3];
        Expected want = brute_force(m, query, flags, limit, total);
        std::vector<Hit> hits;
        int32_t nhits = 0;
        ASSERT_EQ(ix.search(text, nullptr, flags, limit, &hits, &nhits), QDX_OK) << text;
        std::vector<std::pair<std::string, float>> got;
        // Documents that pass the boolean query without a scoring term come back with relevance 0.
        // The model lists only positive scores, so they are left out here and counted below.
        for (const Hit& h : hits)
            if (h.relevance > 0) got.push_back({h.id, float(h.relevance)});
        if (!want.ranked_mode) {
            // No term ranks: the boolean query's documents in location order.
            std::vector<std::string> ids;
            for (const Hit& h : hits) ids.push_back(h.id);
            std::vector<std::string> first(want.in_order.begin(),
                                           want.in_order.begin() + long(std::min(want.in_order.size(), size_t(limit))));
            EXPECT_EQ(ids, first) << text;
        } else {
            ASSERT_EQ(got.size(), want.scored.size()) << text << " flags " << flags << " limit " << limit;
            // Names are compared in order, so the rule for equal scores is checked along with the
            // scores.
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].first, want.scored[i].first) << text << " #" << i;
                EXPECT_FLOAT_EQ(got[i].second, want.scored[i].second) << text << " #" << i;
            }
            with_scores += !got.empty();
        }
        if (want.boolean) {
            // Only with a boolean query does the model know how many hits to expect. The results
            // then fill up to the limit, with relevance 0 where nothing scored.
            EXPECT_EQ(size_t(nhits), want.candidates) << text;
            EXPECT_EQ(hits.size(), std::min(want.candidates, size_t(limit))) << text;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 300);
    // Guards against rounds that agree only because both sides are empty: over half must return
    // scored documents.
    EXPECT_GT(with_scores, 150);
}

}  // namespace
