// Constraint AND reader: tables of cases, and random term lists and
// constraints checked against every assignment of positions to the terms.
#include "indexlib/hq4_abort.h"
#include "indexlib/isrand.h"
#include "indexlib/special_words.h"
#include "support/index_engine.h"
#include "support/memory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// Checks the reader that isrand_open builds over several term readers, which delivers those
// locations of one anchor term for which all constraints can be met. Small cases have expected
// lists written by hand; random ones are compared with reference(), a plain search through every
// combination of positions. open_and() turns Term lists into memory readers and joins them, and
// the tests then move the result with next and skip_to until its location is NONE. The later tests
// cover give-ups, nesting, large documents, closing and bad arguments.
constexpr uint32_t NONE = HQ4_NONE;

// Locations are ascending and start at 1 or above, because 0 stands for "no previous location" and
// NONE for "past the last one".
struct Term {
    std::string key;
    std::vector<uint32_t> locs;
};

// A constraint demands value(a) - value(b) <= diff. C(0, 1, -1) puts term 0 at least one before
// term 1, and with C(1, 0, 1) the two are exactly adjacent. Note that diff is the third argument
// here but the last field of the struct.
isrand_constraint C(int a, int b, int diff, uint8_t a_prev = 0, uint8_t b_prev = 0, uint8_t a_kind = ISRAND_REQUIRED,
                    uint8_t b_required = 1) {
    return {a, b, a_prev, b_prev, a_kind, b_required, diff};
}

struct Options {
    bool gives_up = false;
    bool lazy_prev = false;
    std::vector<std::string>* close_log = nullptr;
};

// Terms 0 .. n-1 plain, the rest with previous locations.
isrand* open_and(int anchor, const std::vector<Term>& terms, int n, const std::vector<isrand_constraint>& cs,
                 Options o = {}) {
    // Constraints number the plain terms first and go on with those that have previous locations.
    // Splitting the list at n therefore keeps each index in cs equal to the index in terms.
    std::vector<isr*> plain;
    std::vector<isrp*> with_prev;
    for (size_t i = 0; i < terms.size(); ++i) {
        zt::MemoryReaderOptions mo;
        mo.gives_up = o.gives_up;
        mo.lazy_prev = o.lazy_prev;
        mo.close_log = o.close_log;
        mo.name = std::to_string(i);
        zt::Postings p;
        if (!terms[i].locs.empty()) p.push_back({terms[i].key, terms[i].locs});
        else p.push_back({terms[i].key, {}});
        isrp* r = zt::open_memory_reader(p, mo);
        if (int(i) < n) plain.push_back(r);
        else with_prev.push_back(r);
    }
    // The two pointer arrays end with this call; the term readers live on and are closed by the
    // close of the returned reader.
    return isrand_open(anchor, plain.data(), n, with_prev.data(), int(with_prev.size()), cs.data(), int(cs.size()));
}

// An opened reader already stands on its first match, so the location is taken before each next.
// The reader is left at its end.
std::vector<uint32_t> read_locs(isr* r) {
    std::vector<uint32_t> out;
    for (; r->loc != NONE; r->next(r)) out.push_back(r->loc);
    return out;
}

std::string show(const std::vector<uint32_t>& v) {
    std::string s;
    for (uint32_t x : v) s += " " + std::to_string(x);
    return s;
}

// ---- reference: every assignment of a position to each term

// A position i stands on locs[i] (NONE when i is the list's length) with
// previous location locs[i-1] (0 at i = 0). Terms used by their location
// in a required constraint must stand on one; terms used by their previous
// location in one are primed, so stand past their first.
std::set<uint32_t> reference(int anchor, const std::vector<Term>& terms, int n,
                             const std::vector<isrand_constraint>& cs) {
    size_t T = terms.size();
    // Positions run from lo to hi, both included, and the list's length counts as a position. With
    // locations {5, 9} they are 0 to 2; a required location narrows that to 0 to 1, a required
    // previous location to 1 to 2.
    std::vector<int> lo(T, 0), hi(T);
    for (size_t i = 0; i < T; ++i) hi[i] = int(terms[i].locs.size());
    for (const isrand_constraint& c : cs) {
        if (c.a_kind) (c.a_prev ? lo[size_t(c.a)] = 1 : hi[size_t(c.a)] = int(terms[size_t(c.a)].locs.size()) - 1);
        if (c.b_required) (c.b_prev ? lo[size_t(c.b)] = 1 : hi[size_t(c.b)] = int(terms[size_t(c.b)].locs.size()) - 1);
    }
    // The anchor's location is the result, so it must exist even if no constraint uses the anchor.
    hi[size_t(anchor)] = std::min(hi[size_t(anchor)], int(terms[size_t(anchor)].locs.size()) - 1);
    (void)n;
    std::set<uint32_t> out;
    // A required term without locations has hi = -1 below lo = 0, or lo = 1 above hi = 0, and so
    // allows no match.
    for (size_t i = 0; i < T; ++i)
        if (lo[i] > hi[i]) return out;
    std::vector<int> pos(lo);
    auto loc = [&](size_t t) { return size_t(pos[t]) < terms[t].locs.size() ? terms[t].locs[size_t(pos[t])] : NONE; };
    auto prev = [&](size_t t) { return pos[t] > 0 ? terms[t].locs[size_t(pos[t]) - 1] : 0u; };
    for (;;) {
        bool ok = true;
        for (const isrand_constraint& c : cs) {
            size_t a = size_t(c.a), b = size_t(c.b);
            uint32_t va = c.a_prev ? prev(a) : loc(a);
            if ((c.a_prev && va == 0) || (!c.a_prev && va == NONE)) continue;  // demands nothing
            uint32_t vb = c.b_prev ? prev(b) : loc(b);
            // The two ways for b to have no value differ: without a previous location the
            // constraint fails, while a b past its last location counts as beyond everything and
            // meets it.
            if (c.b_prev && vb == 0) { ok = false; break; }
            if (!c.b_prev && vb == NONE) continue;
            // The difference is taken in 64 bits. For 0xFFFFFFF8 and 10 with a bound of -16,
            // signed 32-bit arithmetic would give -18 and accept a pair that is far apart.
            if (int64_t(va) - int64_t(vb) > c.diff) { ok = false; break; }
        }
        if (ok) out.insert(loc(size_t(anchor)));
        // Counts like an odometer: the first position that can still rise does so, and those
        // before it return to lo. When all have wrapped, k reaches T and the search is over. Four
        // terms of six locations give at most 7^4 = 2401 rounds.
        size_t k = 0;
        while (k < T && ++pos[k] > hi[k]) pos[k] = lo[k], ++k;
        if (k == T) break;
    }
    return out;
}

// ---- tables

TEST(AndReader, Cases) {
    // The lists are worked out by hand, since reference() is called only with constraints whose
    // terms are both required. In "x and y in one document" the ends 10, 20 and 30 bound the
    // documents, and 15 drops out because no y lies in 11 to 20. In "excludes until y runs out" x
    // at 1 fails with y at 3, a distance of 2 over a bound of 1, while x at 5 has no y left and
    // passes.
    struct Case {
        const char* what;
        int anchor;
        std::vector<Term> terms;
        int n;
        std::vector<isrand_constraint> cs;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"no constraints: the anchor's locations", 1, {{"x", {1, 2}}, {"y", {3, 8, 9}}}, 2, {}, {3, 8, 9}},
        {"a required term without locations", 0, {{"x", {1, 2}}, {"y", {}}}, 2, {C(0, 1, 5)}, {}},
        {"two-word phrase", 0, {{"x", {1, 5, 9, 20}}, {"y", {2, 7, 10, 30}}}, 2, {C(0, 1, -1), C(1, 0, 1)}, {1, 9}},
        {"phrase anchored on its second word", 1, {{"x", {1, 5, 9, 20}}, {"y", {2, 7, 10, 30}}}, 2,
         {C(0, 1, -1), C(1, 0, 1)}, {2, 10}},
        {"three-word phrase", 0, {{"a", {1, 4, 8}}, {"bb", {2, 5, 9}}, {"ccc", {3, 10}}}, 3,
         {C(0, 1, -1), C(1, 0, 1), C(1, 2, -1), C(2, 1, 1)}, {1, 8}},
        {"near within 3", 0, {{"x", {10, 50, 100}}, {"y", {3, 48, 200}}}, 2, {C(0, 1, 3), C(1, 0, 3)}, {50}},
        {"y after x, y not required, y runs out", 0, {{"x", {1, 5, 10}}, {"y", {3}}}, 2,
         {C(0, 1, -1, 0, 0, 1, 0)}, {1, 5, 10}},
        {"phrase, y not required: excludes until y runs out", 0, {{"x", {1, 5, 10}}, {"y", {3}}}, 2,
         {C(0, 1, -1, 0, 0, 1, 0), C(1, 0, 1, 0, 0, 0, 1)}, {5, 10}},
        {"a previous location that cannot reach its target ends the search", 0, {{"x", {1, 5, 10}}, {"y", {3}}},
         1, {C(0, 1, -1, 0, 1, 1, 0)}, {1}},
        {"phrase, y required", 0, {{"x", {1, 5, 10}}, {"y", {3}}}, 2, {C(0, 1, -1), C(1, 0, 1)}, {}},
        {"x and y in one document", 0, {{"x", {3, 15, 25}}, {"y", {5, 27}}, {"E", {10, 20, 30}}}, 2,
         {C(2, 0, -1, 1, 0, 0, 1), C(0, 2, 0), C(2, 1, -1, 1, 0, 0, 1), C(1, 2, 0)}, {3, 25}},
        {"a bound past the location space does not wrap", 0, {{"x", {0xFFFFFFF8u}}, {"y", {10}}}, 2, {C(0, 1, -16)},
         {}},
        {"a bound at the top of the location space", 0, {{"x", {0xFFFFFFF0u, 0xFFFFFFFCu}}, {"y", {0xFFFFFFFDu}}},
         2, {C(0, 1, -1), C(1, 0, 1)}, {0xFFFFFFFCu}},
    };
    for (const Case& c : cases) {
        // The second pass changes how the term readers behave, which must not change any result.
        for (int variant = 0; variant < 2; ++variant) {
            Options o;
            o.gives_up = variant == 1;
            o.lazy_prev = variant == 1;
            isrand* r = open_and(c.anchor, c.terms, c.n, c.cs, o);
            EXPECT_EQ(read_locs(r), c.expect) << c.what;
            EXPECT_EQ(r->skip_to(r, 5, NONE), ISR_SKIP_DONE) << c.what;
            EXPECT_EQ(r->loc, NONE) << c.what;
            EXPECT_EQ(r->close(r), HQ4_OK) << c.what;
        }
    }
}

TEST(AndReader, EmptyAtCreation) {
    for (int primed = 0; primed < 2; ++primed) {
        // An empty required term, used by its location or by its previous one.
        std::vector<Term> terms = {{"x", {1, 2}}, {"y", {}}};
        // With n = 1 the term y has previous locations in both passes, as the second needs; asking
        // a plain term for one aborts.
        isrand* r = open_and(0, terms, 1, {C(0, 1, 0, 0, uint8_t(primed))});
        EXPECT_EQ(r->loc, NONE);
        EXPECT_STREQ(r->key, "");
        EXPECT_EQ(r->skip_to(r, 7, 7), ISR_SKIP_DONE);
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
    isrand* r = open_and(0, {{"x", {1, 2}}, {"y", {}}}, 2, {C(0, 1, 0)});
    EXPECT_STREQ(r->key, "");
    r->close(r);
    r = open_and(0, {{"x", {4}}, {"y", {5}}}, 2, {C(0, 1, 0)});
    EXPECT_STREQ(r->key, "x");
    EXPECT_EQ(r->loc, 4u);
    r->next_key(r);  // one pseudo-key: the stream ends
    EXPECT_STREQ(r->key, "");
    EXPECT_EQ(r->loc, NONE);
    r->close(r);
}

TEST(AndReader, Accessors) {
    // E must lie at or after x. For x at 1 it stands on 3; for x at 5 it has to move to 9, which
    // makes 3 its previous location.
    isrand* r = open_and(0, {{"x", {1, 5}}, {"y", {2, 6}}, {"E", {3, 9}}}, 2,
                         {C(0, 1, -1), C(1, 0, 1), C(0, 2, 0)});
    EXPECT_EQ(r->as_isr(r), static_cast<isr*>(r));
    EXPECT_EQ(r->loc, 1u);
    EXPECT_EQ(r->term_loc(r, 1), 2u);
    EXPECT_EQ(r->term_prev(r, 1), 0u);  // a plain term
    EXPECT_STREQ(r->term_key(r, 1), "y");
    EXPECT_EQ(r->term_loc(r, 2), 3u);
    r->next(r);
    EXPECT_EQ(r->loc, 5u);
    EXPECT_EQ(r->term_loc(r, 2), 9u);
    EXPECT_EQ(r->term_prev(r, 2), 3u);
    for (int i : {-1, 3, 100}) {
        EXPECT_EQ(r->term_loc(r, i), NONE);
        EXPECT_EQ(r->term_prev(r, i), 0u);
        EXPECT_STREQ(r->term_key(r, i), "");
    }
    r->close(r);
}

// ---- random terms and constraints against every assignment

TEST(AndReader, RandomAgainstAssignments) {
    std::mt19937 rng(3108);
    const char* keys[] = {"a", "bb", "ccc", "dddd"};
    for (int round = 0; round < 2000; ++round) {
        int T = 2 + int(rng() % 3);
        int n = int(rng() % unsigned(T + 1));
        std::vector<Term> terms;
        for (int i = 0; i < T; ++i) {
            std::set<uint32_t> s;
            int len = int(rng() % 7);
            uint32_t range = rng() % 2 ? 20 : 60;
            while (int(s.size()) < len) s.insert(1 + rng() % range);
            terms.push_back({keys[rng() % 4], std::vector<uint32_t>(s.begin(), s.end())});
        }
        std::vector<isrand_constraint> cs;
        int count = int(rng() % 6);
        for (int k = 0; k < count; ++k) {
            int a = int(rng() % unsigned(T)), b = int(rng() % unsigned(T));
            // Only terms from index n on may be used by their previous location, so the flag is
            // drawn for those alone.
            uint8_t ap = a >= n && rng() % 3 == 0, bp = b >= n && rng() % 3 == 0;
            // Drops a comparison of a value with itself, but keeps a term's location against its
            // own previous one.
            if (a == b && ap == bp) continue;
            cs.push_back(C(a, b, int(rng() % 13) - 6, ap, bp));
        }
        int anchor = int(rng() % unsigned(T));
        std::set<uint32_t> ref = reference(anchor, terms, n, cs);
        std::string what = "round " + std::to_string(round) + " anchor " + std::to_string(anchor) + " n " +
                           std::to_string(n) + ":";
        for (const Term& t : terms) what += " [" + t.key + ":" + show(t.locs) + "]";
        for (const isrand_constraint& c : cs)
            what += " {" + std::to_string(c.a) + (c.a_prev ? "p" : "") + " - " + std::to_string(c.b) +
                    (c.b_prev ? "p" : "") + " <= " + std::to_string(c.diff) + "}";
        Options o;
        o.gives_up = rng() % 2;
        o.lazy_prev = rng() % 2;
        isrand* r = open_and(anchor, terms, n, cs, o);
        // Random next and skip_to, some with a limit; each answer is the
        // smallest reference location at or after the target.
        uint32_t at = 0;
        for (int step = 0; step < 12 && r->loc != NONE; ++step) {
            auto it = ref.lower_bound(at);
            ASSERT_EQ(r->loc, it == ref.end() ? NONE : *it) << what << " step " << step;
            at = r->loc;
            if (rng() % 2) {
                r->next(r);
                ++at;
                continue;
            }
            uint32_t target = r->loc + 1 + rng() % 10;
            uint32_t limit = rng() % 2 ? NONE : target + rng() % 5;
            // Giving up is allowed only if no match lies between target and limit, and the
            // location must not have moved. The repeated call without a limit brings the reader to
            // where the next step expects it.
            if (r->skip_to(r, target, limit) == ISR_SKIP_GAVE_UP) {
                ASSERT_EQ(r->loc, at) << what << " gave up but moved";
                auto t = ref.lower_bound(target);
                ASSERT_TRUE(t == ref.end() || *t > limit) << what << " gave up before the limit";
                ASSERT_EQ(r->skip_to(r, target, NONE), ISR_SKIP_DONE);
            }
            at = target;
        }
        // The loop stops at NONE before its own check can run, so an end that came too soon is
        // caught here.
        if (r->loc == NONE) {
            ASSERT_EQ(ref.lower_bound(at), ref.end()) << what << " ended early";
        }
        ASSERT_EQ(r->close(r), HQ4_OK);
    }
}

// An AND reader as a term of another: the outer probes it with skip_to
// (d, d), which it may give up.
TEST(AndReader, NestedJoinsGiveUp) {
    std::mt19937 rng(17);
    for (int round = 0; round < 100; ++round) {
        auto random_list = [&](int len) {
            std::set<uint32_t> s;
            while (int(s.size()) < len) s.insert(1 + rng() % 200);
            return std::vector<uint32_t>(s.begin(), s.end());
        };
        std::vector<Term> inner = {{"x", random_list(30)}, {"y", random_list(30)}};
        std::vector<isrand_constraint> phrase = {C(0, 1, -1), C(1, 0, 1)};
        std::set<uint32_t> in_ref = reference(0, inner, 2, phrase);
        Term z{"z", random_list(20)};
        std::vector<isrand_constraint> near = {C(0, 1, 2), C(1, 0, 2)};
        // The matches of the inner phrase serve as the locations of one term "xy", which makes two
        // small searches equal to the nested join. The outer bounds ask for z within 2 on either
        // side.
        std::set<uint32_t> ref = reference(0, {{"xy", std::vector<uint32_t>(in_ref.begin(), in_ref.end())}, z}, 2, near);

        isrand* join = open_and(0, inner, 2, phrase, {true, false, nullptr});
        isr* plain[2] = {join, zt::open_memory_reader({{"z", z.locs}})};
        isrand* outer = isrand_open(0, plain, 2, nullptr, 0, near.data(), 2);
        EXPECT_EQ(read_locs(outer), std::vector<uint32_t>(ref.begin(), ref.end())) << round;
        outer->close(outer);
    }
}

// The limit: a give-up leaves loc as it was, and a later call with a
// larger limit finds what an unlimited call finds.
TEST(AndReader, GiveUpAndResume) {
    std::vector<Term> terms = {{"x", {1, 10, 20, 30, 40}}, {"y", {2, 31, 41}}};
    std::vector<isrand_constraint> phrase = {C(0, 1, -1), C(1, 0, 1)};
    isrand* r = open_and(0, terms, 2, phrase, {true, false, nullptr});
    EXPECT_EQ(r->loc, 1u);
    EXPECT_EQ(r->skip_to(r, 2, 15), ISR_SKIP_GAVE_UP);
    EXPECT_EQ(r->loc, 1u);
    EXPECT_EQ(r->skip_to(r, 2, 29), ISR_SKIP_GAVE_UP);
    EXPECT_EQ(r->loc, 1u);
    // The limit is inclusive: the next match after 1 is 30, so a limit of 29 gives up and 30
    // succeeds.
    EXPECT_EQ(r->skip_to(r, 2, 30), ISR_SKIP_DONE);
    EXPECT_EQ(r->loc, 30u);
    EXPECT_EQ(r->skip_to(r, 31, 31), ISR_SKIP_GAVE_UP);
    EXPECT_EQ(r->skip_to(r, 31, NONE), ISR_SKIP_DONE);
    EXPECT_EQ(r->loc, 40u);
    r->close(r);
}

// ---- the 16K window inside and outside big documents

TEST(AndReader, WindowKeepsBigDocuments) {
    std::mt19937 rng(16384);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> ends, bigs, bigends, x, y;
        std::vector<std::pair<uint32_t, uint32_t>> docs;
        uint32_t first = 1;
        for (int d = 0; d < 8; ++d) {
            bool big = rng() % 3 == 0;
            // A big document spans at least 0x4000 locations and the others at most 0x3001, so
            // none falls just below the border. The minimum of 2 leaves at least one location
            // strictly between first and last, where x and y are drawn.
            uint32_t span = big ? 0x4000 + rng() % 0x2000 : 2 + rng() % 0x3000;
            uint32_t last = first + span;
            docs.push_back({first, last});
            ends.push_back(last);
            if (big) bigs.push_back(first), bigends.push_back(last);
            std::set<uint32_t> sx, sy;
            for (int k = int(rng() % 3); k > 0; --k) sx.insert(first + 1 + rng() % (span - 1));
            for (int k = int(rng() % 3); k > 0; --k) sy.insert(first + 1 + rng() % (span - 1));
            for (uint32_t v : sx) x.push_back(v);
            for (uint32_t v : sy) y.push_back(v);
            first = last + 1;
        }
        // x and y in one document; the end and big-document words last.
        std::vector<isrand_constraint> cs = {C(2, 0, -1, 1, 0, 0, 1), C(0, 2, 0), C(2, 1, -1, 1, 0, 0, 1),
                                             C(1, 2, 0)};
        std::vector<uint32_t> expect;
        for (uint32_t v : x)
            for (auto [f, l] : docs)
                if (v >= f && v <= l && std::any_of(y.begin(), y.end(), [&](uint32_t w) { return w >= f && w <= l; }))
                    expect.push_back(v);
        // The same with y used by its previous location: some location of y
        // before y's current one lies in the document.
        std::vector<isrand_constraint> by_prev = {C(2, 0, -1, 1, 0, 0, 1), C(0, 2, 0), C(2, 1, -1, 1, 1, 0, 1),
                                                  C(1, 2, 0, 1, 0)};
        // The four passes combine two keys for the document ends with the two constraint sets;
        // by_prev needs n = 1 so that y has previous locations. All must give the same list. No
        // constraint mentions the two big-document terms, which are present in every pass.
        for (int special = 0; special < 4; ++special) {
            std::vector<Term> terms = {{"x", x}, {"y", y}, {special % 2 ? HQ4_ENDDOC_WORD : "E", ends},
                                       {HQ4_BEGBIG16_WORD, bigs}, {HQ4_BIGEND16_WORD, bigends}};
            isrand* r = special < 2 ? open_and(0, terms, 2, cs) : open_and(0, terms, 1, by_prev);
            EXPECT_EQ(read_locs(r), expect) << "round " << round << " case " << special << show(expect);
            r->close(r);
        }
    }
}

// ---- closing and bad arguments

TEST(AndReader, CloseClosesEveryTermOnce) {
    struct Case {
        const char* what;
        std::vector<Term> terms;
        std::vector<isrand_constraint> cs;
    } cases[] = {
        {"searching", {{"x", {1}}, {"y", {2}}, {"z", {3}}}, {C(0, 1, 0)}},
        {"empty at creation", {{"x", {1}}, {"y", {}}, {"z", {3}}}, {C(0, 1, 0)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        isrand* r = open_and(0, c.terms, 1, c.cs, {false, false, &log});
        zt::MemoryReaderOptions o;
        o.close_log = &log;
        o.name = "chain";
        r->chain = zt::open_memory_reader({}, o);
        EXPECT_EQ(r->close(r), HQ4_OK) << c.what;
        // The order of closing is left open, so the names are sorted. Comparing the whole list
        // shows a reader that was closed twice as well as one that was left out.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, (std::vector<std::string>{"0", "1", "2", "chain"})) << c.what;
    }
    // A failing term in the first round and a failing chain in the second must both turn the
    // result into HQ4_FAILED.
    for (int failing = 0; failing < 2; ++failing) {
        zt::MemoryReaderOptions bad;
        bad.close_result = failing ? 1 : -1;  // a chain's non-zero, a term's negative
        isr* plain[1] = {zt::open_memory_reader({{"x", {1}}})};
        isrp* prev[1] = {zt::open_memory_reader({{"y", {1}}}, failing ? zt::MemoryReaderOptions{} : bad)};
        isrand* r = isrand_open(0, plain, 1, prev, 1, nullptr, 0);
        if (failing) r->chain = zt::open_memory_reader({}, bad);
        EXPECT_EQ(r->close(r), HQ4_FAILED);
    }
}

TEST(AndReader, BadArgumentsAbort) {
    // The constraints are static because the cases are plain function pointers, whose lambdas
    // cannot capture locals. The first asks plain term 0 for its previous location; the second
    // names term 2 where only term 0 exists.
    static isrand_constraint plain_prev = C(0, 0, 1, 1, 0);
    static isrand_constraint out_of_range = C(0, 2, 1);
    // The first case pairs a count of -1 with one of 2: their sum is a valid 1, so a check of the
    // sum alone would not stop it. The second has no term that could be the anchor.
    void (*cases[])() = {
        [] { isrand_open(0, nullptr, -1, nullptr, 2, nullptr, 0); },
        [] { isrand_open(0, nullptr, 0, nullptr, 0, nullptr, 0); },
        [] {
            isr* p[1] = {zt::open_memory_reader({{"x", {1}}})};
            isrand_open(0, p, 1, nullptr, 0, nullptr, -1);
        },
        [] {
            isr* p[1] = {zt::open_memory_reader({{"x", {1}}})};
            isrand_open(0, p, 1, nullptr, 0, &plain_prev, 1);
        },
        [] {
            isr* p[1] = {zt::open_memory_reader({{"x", {1}}})};
            isrand_open(0, p, 1, nullptr, 0, &out_of_range, 1);
        },
    };
    for (auto fn : cases) {
        zt::ChildResult r = zt::expect_abort(fn, HQ4_ABORT_INTERNAL);
        // The file name in the error output ties the abort to the AND reader and not to the memory
        // readers opened before it.
        EXPECT_NE(r.err.find("isrand.cpp"), std::string::npos) << r.err;
    }
}

}  // namespace
