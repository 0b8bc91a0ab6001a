// Stream readers: the merge, OR, sum, complement and input-free readers,
// checked against references computed here from in-memory posting lists.
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "support/index_engine.h"
#include "support/memory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

using zt::Postings;
// The location of a reader whose list has run out; the tests treat NONE - 1 as the largest real
// location.
constexpr uint32_t NONE = HQ4_NONE;

// Renders lists as text so that a failed comparison prints both sides. Keys go out in hex because
// some hold bytes above 0x7F, and a key without locations still shows as an empty bracket, so it
// differs from a missing key.
std::string show(const Postings& p) {
    std::string out;
    for (const zt::PostingList& l : p) {
        out += "[" + zt::hex(l.key) + ":";
        for (uint32_t v : l.locs) out += " " + std::to_string(v);
        out += "]";
    }
    return out;
}

// Keys include bytes above 0x7F, which sort after all ASCII.
const char* const kKeys[] = {"a", "ab", "abc", "b", "ba", "c", "z", "\xe9", "\xe9t"};

// Keeps each key with a chance of one in three, so the result can be empty, and gives a kept key 1
// to max_locs distinct locations in rising order. The loop draws until the set is full: range must
// offer enough distinct values for max_locs, or it does not end.
Postings random_postings(std::mt19937& rng, uint32_t range, int max_locs) {
    Postings out;
    for (const char* k : kKeys) {
        if (rng() % 3 != 0) continue;
        std::set<uint32_t> locs;
        int n = 1 + int(rng() % unsigned(max_locs));
        while (int(locs.size()) < n) {
            // One draw in 16 comes from NONE - 4 to NONE - 1, to exercise the top of the range
            // next to the end marker.
            uint32_t v = rng() % 16 == 0 ? NONE - 1 - rng() % 4 : 1 + rng() % range;
            locs.insert(v);
        }
        out.push_back({k, std::vector<uint32_t>(locs.begin(), locs.end())});
    }
    // std::string compares bytes as unsigned, so "\xe9" lands after "z", the order the readers
    // must keep too.
    std::sort(out.begin(), out.end(), [](const zt::PostingList& a, const zt::PostingList& b) { return a.key < b.key; });
    return out;
}

// The reference for the merge: the map puts the keys in unsigned byte order, and the sets drop a
// location that several inputs share under one key. Locations {2, 5} and {1, 5, 8} become {1, 2,
// 5, 8}.
Postings union_by_key(const std::vector<Postings>& inputs) {
    std::map<std::string, std::set<uint32_t>> m;
    for (const Postings& p : inputs)
        for (const zt::PostingList& l : p) m[l.key].insert(l.locs.begin(), l.locs.end());
    Postings out;
    for (auto& [k, s] : m) out.push_back({k, std::vector<uint32_t>(s.begin(), s.end())});
    return out;
}

// Opens one memory reader per input, all with the same options. The combinator built over them
// takes them over: closing it closes them, so the tests do not close them one by one.
std::vector<isrp*> open_all(const std::vector<Postings>& inputs, bool lazy_prev = false, bool gives_up = false) {
    std::vector<isrp*> rs;
    for (const Postings& p : inputs) {
        zt::MemoryReaderOptions o;
        o.lazy_prev = lazy_prev;
        o.gives_up = gives_up;
        rs.push_back(zt::open_memory_reader(p, o));
    }
    return rs;
}

// An array of isrp pointers does not convert to an array of isr pointers, so the pointers are
// copied and converted one at a time.
std::vector<isr*> as_isr(const std::vector<isrp*>& rs) { return std::vector<isr*>(rs.begin(), rs.end()); }

// Drives reader and a memory reader over the expected lists with the same
// random operations and compares position and previous location. With
// keys false, key and next_key are left out (a reader of one pseudo-key).
// With may_give_up, skip_to may give up, only where the answer lies beyond
// the limit.
void check_against_model(isrp* r, const Postings& expect, std::mt19937& rng, bool keys, bool may_give_up,
                         const std::string& what) {
    // The model can give up as well, so that when r does, the same call on the model can confirm
    // that no answer lay within the limit.
    zt::MemoryReaderOptions gives_up;
    gives_up.gives_up = true;
    isrp* model = zt::open_memory_reader(expect, gives_up);
    for (int step = 0; step < 400; ++step) {
        // Of ten values, 0 to 5 are next, 6 to 8 skip_to and 9 next_key; without keys, 9 becomes
        // another skip_to.
        int op = int(rng() % 10);
        std::string did;
        if (op <= 5) {
            r->next(r);
            model->next(model);
            did = "next";
        } else if (op <= 8 || !keys) {
            // The target is NONE, a free choice from 1 to 70 that may lie behind the current
            // location, or 0 to 8 past it. Skips backwards and to the current location are thus
            // covered too.
            uint32_t t = rng() % 5 == 0 ? NONE : rng() % 4 == 0 ? 1 + rng() % 70 : model->loc + rng() % 9;
            // At the end of a list an offset from the current location means nothing, so a small
            // target is taken; the reader must stay at its end.
            if (model->loc == NONE && t != NONE) t = rng() % 70;
            // Half of the skips have no limit; the others end at most 3 past the target, so that
            // the answer often lies beyond the limit.
            uint32_t limit = rng() % 2 ? NONE : t + rng() % 4;
            uint32_t before = r->loc;
            did = "skip_to " + std::to_string(t) + " " + std::to_string(limit);
            // Giving up is allowed only where the model gives up on the same call, and it must
            // leave r where it stood. The comparison below is then skipped.
            if (r->skip_to(r, t, limit) == ISR_SKIP_GAVE_UP) {
                ASSERT_TRUE(may_give_up) << what << " step " << step << " " << did;
                ASSERT_EQ(model->skip_to(model, t, limit), ISR_SKIP_GAVE_UP) << what << " step " << step << " " << did;
                ASSERT_EQ(r->loc, before) << what << " step " << step << " " << did;
                continue;
            }
            // A reader may answer even where it could have given up. It has done so here, so the
            // model gets no limit and must move to the answer as well.
            model->skip_to(model, t, NONE);
        } else {
            r->next_key(r);
            model->next_key(model);
            did = "next_key";
        }
        if (keys) {
            ASSERT_STREQ(r->key, model->key) << what << " step " << step << " " << did;
        }
        ASSERT_EQ(r->loc, model->loc) << what << " step " << step << " " << did;
        ASSERT_EQ(isrp_prev_of(r), isrp_prev_of(model)) << what << " step " << step << " " << did;
        // With keys, the empty key ends the run. Without them all 400 steps are taken, so moves
        // past the end are tested too.
        if (keys && !model->key[0]) break;
    }
    // Only the model is closed here; r stays open and belongs to the caller.
    model->close(model);
}

// ---- merge

TEST(MergeReader, EdgeCases) {
    // Each expected result is the union of the inputs. In "three inputs, the one in slot 2 ends",
    // "a" gets 1 and 2, and "b" joins {5, 6} with {3, 6} to {3, 5, 6}, after the first input has
    // run out.
    struct Case {
        const char* what;
        std::vector<Postings> inputs;
        Postings expect;
    } cases[] = {
        {"no inputs", {}, {}},
        {"all exhausted", {{}, {}, {}}, {}},
        {"one location in both", {{{"a", {4}}}, {{"a", {4}}}}, {{"a", {4}}}},
        {"keys a c and b c", {{{"a", {1, 9}}, {"c", {2, 5}}}, {{"b", {3}}, {"c", {1, 5, 8}}}},
         {{"a", {1, 9}}, {"b", {3}}, {"c", {1, 2, 5, 8}}}},
        {"unsigned key order", {{{"z", {1}}}, {{"\xe9", {2}}}, {{"a", {3}}}},
         {{"a", {3}}, {"z", {1}}, {"\xe9", {2}}}},
        {"duplicates over three", {{{"k", {1, 2, 3}}}, {{"k", {2, 3, 4}}}, {{"k", {3, 4, 5}}}},
         {{"k", {1, 2, 3, 4, 5}}}},
        {"three inputs, the one in slot 2 ends", {{{"a", {1}}}, {{"a", {2}}, {"b", {5, 6}}}, {{"b", {3, 6}}}},
         {{"a", {1, 2}}, {"b", {3, 5, 6}}}},
        {"five inputs on one key", {{{"k", {5}}}, {{"k", {5, 6}}}, {{"k", {1, 5}}}, {{"k", {9}}}, {{"k", {5, 9}}}},
         {{"k", {1, 5, 6, 9}}}},
    };
    for (const Case& c : cases) {
        std::vector<isrp*> in = open_all(c.inputs);
        // A count of 0 is valid and must give a reader that is already at its end.
        isrp* m = hq4_isr_merge(in.data(), int(in.size()));
        Postings got = zt::read_all(m);
        EXPECT_EQ(show(got), show(c.expect)) << c.what;
        EXPECT_STREQ(m->key, "") << c.what;
        EXPECT_EQ(m->loc, NONE) << c.what;
        // An exhausted merge must still answer a skip as done and must not report that it gave up.
        EXPECT_EQ(m->skip_to(m, 7, NONE), ISR_SKIP_DONE) << c.what;
        EXPECT_EQ(m->close(m), HQ4_OK) << c.what;
    }
}

TEST(MergeReader, MatchesUnionUnderRandomOperations) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        // Counts run from 0 to 7, so the cases of no input and of a single one come up again and
        // again.
        int n = int(seed % 8);
        std::vector<Postings> inputs;
        for (int i = 0; i < n; ++i)
            inputs.push_back(rng() % 6 == 0 ? Postings{} : random_postings(rng, 40, 1 + int(seed % 9)));
        Postings expect = union_by_key(inputs);
        std::string what = "seed " + std::to_string(seed) + " n " + std::to_string(n);

        std::vector<isrp*> in = open_all(inputs, seed % 2);
        isrp* m = hq4_isr_merge(in.data(), n);
        EXPECT_EQ(show(zt::read_all(m)), show(expect)) << what;
        EXPECT_EQ(m->close(m), HQ4_OK);

        // Inputs that could give up: the merge passes them no limit, but
        // a single live input is returned as it is.
        in = open_all(inputs, seed % 3 == 0, true);
        // The first merge closed its inputs, hence the fresh set of readers for the second pass.
        m = hq4_isr_merge(in.data(), n);
        // Finding m among its own inputs shows that no wrapper was built; only then may skip_to
        // give up, because the caller's limit reaches the input directly.
        bool unwrapped = std::find(in.begin(), in.end(), m) != in.end();
        check_against_model(m, expect, rng, true, unwrapped, what);
        EXPECT_EQ(m->close(m), HQ4_OK);
    }
}

// Whether an input is live depends on its key, not its location. The first one stands on "a" at
// NONE; were it taken for exhausted, its later list {7} under "c" would be lost. "a" itself comes
// out with an empty list.
TEST(MergeReader, InputStandingPastItsFirstListIsStillLive) {
    std::vector<isrp*> in = open_all({{{"a", {1, 2}}, {"c", {7}}}, {{"b", {4}}}});
    in[0]->skip_to(in[0], 100, NONE);  // on "a" with no location left
    isrp* m = hq4_isr_merge(in.data(), 2);
    EXPECT_EQ(show(zt::read_all(m)), show({{"a", {}}, {"b", {4}}, {"c", {7}}}));
    m->close(m);
}

// ---- OR

TEST(OrReader, UnionOfCurrentListsUnderItsOwnKey) {
    // The OR joins only the list each input stands on at the start, so the reference takes p[0]
    // and leaves out the later keys.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        int n = int(seed % 7);
        std::vector<Postings> inputs;
        std::set<uint32_t> all;
        int live = 0;
        for (int i = 0; i < n; ++i) {
            Postings p = rng() % 6 == 0 ? Postings{} : random_postings(rng, 50, 6);
            if (!p.empty()) {
                all.insert(p[0].locs.begin(), p[0].locs.end());
                ++live;
            }
            inputs.push_back(p);
        }
        Postings expect;
        if (!all.empty()) expect.push_back({"or", std::vector<uint32_t>(all.begin(), all.end())});
        std::string what = "seed " + std::to_string(seed);

        std::vector<isr*> in = as_isr(open_all(inputs, seed % 2, seed % 3 == 0));
        isr* o = isrp_or_create("or", in.data(), n);
        // With two or more live inputs the result has one list under the key "or". A single live
        // input is returned as it is, with its own key and its later lists, so only the locations
        // of its first list can be compared.
        if (live >= 2) {
            EXPECT_EQ(show(zt::read_all(o)), show(expect)) << what;
        } else {
            std::vector<uint32_t> locs;
            for (; o->loc != NONE; o->next(o)) locs.push_back(o->loc);
            EXPECT_EQ(locs, expect.empty() ? std::vector<uint32_t>{} : expect[0].locs) << what;
        }
        EXPECT_EQ(o->close(o), HQ4_OK);

        in = as_isr(open_all(inputs, seed % 2 == 0, seed % 4 != 0));
        o = isrp_or_create("or", in.data(), n);
        // Keys are left out because a lone live input keeps its own key, and next_key would carry
        // it into lists outside the union.
        check_against_model(static_cast<isrp*>(o), expect, rng, false, true, what);
        EXPECT_EQ(o->close(o), HQ4_OK);
    }
}

// The OR gives up only when no input can answer within the limit.
TEST(OrReader, GivesUpOnlyBelowTheNextInput) {
    // Each row gives the target, the limit, the expected return value (0 for giving up) and the
    // location afterwards. In the row with 60, 50 and 55 the other inputs already stand above
    // limit 30, so the OR stays at 1. When they start at 5 and 7 instead, they must be moved, and
    // the smallest new location, 50, is the answer.
    struct Case {
        std::vector<Postings> inputs;
        uint32_t target, limit;
        int result;
        uint32_t loc;
    } cases[] = {
        {{{{"a", {1, 50}}}, {{"a", {10}}}}, 20, 30, 1, 50},   // second input 10 <= limit
        {{{{"a", {1, 50}}}, {{"a", {40}}}}, 20, 30, 0, 1},    // nothing up to 30
        {{{{"a", {1, 50}}}, {{"a", {30}}}}, 20, 30, 1, 30},   // the next input stands on the limit
        {{{{"a", {1, 50}}}, {{"a", {40}}}}, 20, 45, 1, 40},   // the other input answers
        {{{{"a", {1, 25}}}, {{"a", {40}}}}, 20, 30, 1, 25},   // the top answers itself
        {{{{"a", {1, 60}}}, {{"a", {50}}}, {{"a", {55}}}}, 20, 30, 0, 1},
        {{{{"a", {1, 60}}}, {{"a", {5, 50}}}, {{"a", {7, 55}}}}, 20, 30, 1, 50},
        {{{{"a", {1}}}, {{"a", {3}}}, {{"a", {4}}}, {{"a", {35}}}}, 20, 30, 1, 35},
    };
    for (const Case& c : cases) {
        std::vector<isr*> in = as_isr(open_all(c.inputs, false, true));
        isr* o = isrp_or_create("q", in.data(), int(in.size()));
        EXPECT_EQ(o->skip_to(o, c.target, c.limit), c.result) << c.target << " " << c.limit;
        EXPECT_EQ(o->loc, c.loc) << c.target << " " << c.limit;
        // After giving up, the same target without a limit must succeed: the failed try may not
        // spoil the reader's state.
        EXPECT_EQ(o->skip_to(o, c.target, NONE), ISR_SKIP_DONE);
        o->close(o);
    }
}

// The OR starts at 2, the smaller of 2 and 3. next_key ends it and does not move the inputs on, so
// the list under "b" is not read.
TEST(OrReader, NextKeyEndsTheStream) {
    std::vector<isr*> in = as_isr(open_all({{{"a", {2}}, {"b", {1}}}, {{"c", {3}}}}));
    isr* o = isrp_or_create("pseudo", in.data(), 2);
    EXPECT_STREQ(o->key, "pseudo");
    EXPECT_EQ(o->loc, 2u);
    o->next_key(o);
    EXPECT_STREQ(o->key, "");
    EXPECT_EQ(o->loc, NONE);
    o->close(o);
}

// ---- one live input and closing

TEST(Combinators, SingleLiveInputIsReturnedAndClosesEverythingOnce) {
    // Merge and OR must treat a lone live input alike, so one body checks both.
    enum { MERGE, OR } kinds[] = {MERGE, OR};
    for (auto kind : kinds) {
        std::vector<std::string> log;
        // Each reader writes its name to the log when closed and returns the given result.
        auto reader = [&](const char* name, Postings p, int result = 0) {
            zt::MemoryReaderOptions o;
            o.name = name;
            o.close_log = &log;
            o.close_result = result;
            return zt::open_memory_reader(p, o);
        };
        isrp* live = reader("live", {{"k", {3, 4}}});
        // The live reader already has a chain of its own. It must survive when the combinator
        // makes the same reader responsible for closing the dead inputs.
        live->chain = reader("old chain", {});
        std::vector<isrp*> in = {reader("dead1", {}), live, reader("dead2", {}, -1)};
        isr* r = kind == MERGE ? static_cast<isr*>(hq4_isr_merge(in.data(), 3))
                               : isrp_or_create("x", as_isr(in).data(), 3);
        EXPECT_EQ(r, live);
        EXPECT_STREQ(r->key, "k");  // keeps its own key
        EXPECT_EQ(r->close(r), HQ4_FAILED);  // dead2 failed
        // The order of closing is left open, so the names are sorted; comparing the whole list
        // still catches a reader closed twice or not at all.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, (std::vector<std::string>{"dead1", "dead2", "live", "old chain"}));
    }
}

TEST(Combinators, CloseReportsFailedInputsAndClosesTheRest) {
    std::vector<std::string> log;
    std::vector<isrp*> in;
    for (int i = 0; i < 4; ++i) {
        zt::MemoryReaderOptions o;
        o.name = std::to_string(i);
        o.close_log = &log;
        o.close_result = i == 1 ? -1 : i == 2 ? 1 : 0;  // a positive result is no failure
        in.push_back(zt::open_memory_reader({{"k", {uint32_t(i + 1)}}}, o));
    }
    isrp* m = hq4_isr_merge(in.data(), 4);
    EXPECT_EQ(m->close(m), HQ4_FAILED);
    // The failure of input 1 must not keep inputs 2 and 3 from being closed.
    EXPECT_EQ(log.size(), 4u);

    log.clear();
    // This only sets the size: both entries are replaced by new readers before the sum takes the
    // array.
    std::vector<isrp*> two = {in[0], in[1]};
    for (int i = 0; i < 2; ++i) {
        zt::MemoryReaderOptions o;
        o.name = std::to_string(i);
        o.close_log = &log;
        two[size_t(i)] = zt::open_memory_reader({{"k", {uint32_t(i + 1)}}}, o);
    }
    isrp* s = isrp_sum_create(two.data(), 2, 1);
    zt::MemoryReaderOptions o;
    o.close_log = &log;
    o.name = "chained";
    o.close_result = 1;
    // Here a result of 1 is a failure, while the same result from a merge input above was not: for
    // the chain non-zero counts, for inputs only negative does.
    s->chain = zt::open_memory_reader({}, o);
    EXPECT_EQ(s->close(s), HQ4_FAILED);  // the chain's non-zero result counts
    EXPECT_EQ(log.size(), 3u);
}

// The lambdas capture nothing, so they convert to the plain function pointers in the table. Each
// must abort with the internal code and name its module in the error output.
TEST(Combinators, NegativeCountAborts) {
    struct Case {
        const char* module;
        void (*create)();
    } cases[] = {
        {"isrp_merge.cpp", [] { hq4_isr_merge(nullptr, -1); }},
        {"isrp_or.cpp", [] { isrp_or_create("x", nullptr, -2); }},
        {"isrp_sum.cpp", [] { isrp_sum_create(nullptr, -1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        zt::ChildResult r = zt::expect_abort(c.create, HQ4_ABORT_INTERNAL);
        EXPECT_NE(r.err.find(c.module), std::string::npos) << r.err;
    }
}

// ---- sum

TEST(SumReader, SumsPerKey) {
    // With first_value set, only the first location of each key is added: {2, 9} and {3, 4} give 2
    // + 3 = 5. With 0 all are added, giving 18. A total that is too large stops at NONE - 1,
    // because NONE would read as no value.
    struct Case {
        const char* what;
        std::vector<Postings> inputs;
        int first_value;
        Postings expect;  // one value per key
    } cases[] = {
        {"none", {}, 1, {}},
        {"2 + 5 + 7", {{{"w", {2}}, {"x", {1}}}, {{"w", {5}}}, {{"w", {7}}, {"y", {3}}}}, 1,
         {{"w", {14}}, {"x", {1}}, {"y", {3}}}},
        {"an input ends early", {{{"a", {1}}}, {{"a", {2}}, {"b", {3}}, {"c", {4}}}, {{"b", {5}}, {"d", {6}}}}, 1,
         {{"a", {3}}, {"b", {8}}, {"c", {4}}, {"d", {6}}}},
        {"first value only", {{{"a", {2, 9}}}, {{"a", {3, 4}}}}, 1, {{"a", {5}}}},
        {"all values", {{{"a", {2, 9}}}, {{"a", {3, 4}}}}, 0, {{"a", {18}}}},
        {"one input, all values", {{{"a", {1, 2, 3}}, {"b", {4}}}}, 0, {{"a", {6}}, {"b", {4}}}},
        {"one input, first value", {{{"a", {1, 2, 3}}, {"b", {4}}}}, 1, {{"a", {1}}, {"b", {4}}}},
        {"exhausted inputs", {{}, {{"a", {1}}}, {}}, 1, {{"a", {1}}}},
        {"saturates", {{{"a", {NONE - 2}}}, {{"a", {NONE - 2}}}}, 1, {{"a", {NONE - 1}}}},
    };
    for (const Case& c : cases) {
        std::vector<isrp*> in = open_all(c.inputs);
        isrp* s = isrp_sum_create(in.data(), int(in.size()), c.first_value);
        Postings got;
        // Each key has exactly one location, the sum. It has no previous location at first; after
        // next the reader stands at NONE and the sum is the previous one.
        for (; s->key[0]; s->next_key(s)) {
            EXPECT_EQ(s->prev_loc, 0u) << c.what;
            got.push_back({s->key, {s->loc}});
            uint32_t v = s->loc;
            s->next(s);
            EXPECT_EQ(s->loc, NONE);
            EXPECT_EQ(s->prev(s), v);
        }
        EXPECT_EQ(show(got), show(c.expect)) << c.what;
        EXPECT_EQ(s->loc, NONE);
        EXPECT_EQ(s->prev(s), 0u);
        EXPECT_EQ(s->close(s), HQ4_OK);
    }
}

TEST(SumReader, MatchesReferenceOverRandomCountStreams) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        int n = int(seed % 7);
        int first = int(seed % 2);
        std::vector<Postings> inputs;
        // Totals are kept in 64 bits, since random locations close to NONE can carry a sum past 32
        // bits; the cap is applied at the comparison.
        std::map<std::string, uint64_t> expect;
        for (int i = 0; i < n; ++i) {
            // Lists get up to three locations when only the first counts, so that the others must
            // be ignored, and exactly one when all count.
            Postings p = random_postings(rng, 1000, first ? 3 : 1);
            for (const zt::PostingList& l : p)
                for (size_t j = 0; j < (first ? 1 : l.locs.size()); ++j) expect[l.key] += l.locs[j];
            inputs.push_back(p);
        }
        std::vector<isrp*> in = open_all(inputs);
        isrp* s = isrp_sum_create(in.data(), n, first);
        for (auto& [k, v] : expect) {
            ASSERT_EQ(s->key, k) << seed;
            EXPECT_EQ(s->loc, uint32_t(std::min<uint64_t>(v, NONE - 1))) << seed << " " << k;
            // Skipping past the sum on about half of the keys checks that next_key works both from
            // the value and from the end of the list.
            if (rng() % 2) {
                EXPECT_EQ(s->skip_to(s, s->loc + 1, NONE), ISR_SKIP_DONE);
            }
            s->next_key(s);
        }
        EXPECT_STREQ(s->key, "") << seed;
        EXPECT_EQ(s->close(s), HQ4_OK);
    }
}

// ---- input-free readers

TEST(NullReaders, Behaviour) {
    isrp* e = isrp_null_open_empty();
    EXPECT_STREQ(e->key, "");
    EXPECT_EQ(e->loc, NONE);
    EXPECT_EQ(e->skip_to(e, 5, NONE), ISR_SKIP_DONE);
    e->next(e);
    e->next_key(e);
    EXPECT_EQ(e->loc, NONE);
    EXPECT_EQ(isrp_prev_of(e), 0u);
    EXPECT_EQ(e->close(e), HQ4_OK);

    struct Step {
        char op;  // n next, s skip_to, k next_key
        uint32_t target;
        uint32_t loc, prev;
    };
    // The single reader answers targets 3 and 7 with 7, and target 8 with NONE and previous
    // location 7. next_key then clears the previous location to 0.
    isrp* s = isrp_null_open_single("one", 7);
    EXPECT_STREQ(s->key, "one");
    Step single[] = {{'s', 3, 7, 0}, {'s', 7, 7, 0}, {'s', 8, NONE, 7}, {'n', 0, NONE, 7}, {'k', 0, NONE, 0}};
    // This reader stands on every location in turn, starting at 1, with loc - 1 as the previous
    // one. A skip back to 9 from 501 must not move it.
    isrp* a = isrp_null_open_all("all");
    Step all[] = {{'s', 0, 1, 0}, {'n', 0, 2, 1}, {'s', 500, 500, 499}, {'n', 0, 501, 500}, {'s', 9, 501, 500},
                  {'s', NONE - 1, NONE - 1, NONE - 2}, {'n', 0, NONE, 0}, {'n', 0, NONE, 0}};
    struct Run {
        isrp* r;
        std::vector<Step> steps;
    } runs[] = {{s, {std::begin(single), std::end(single)}}, {a, {std::begin(all), std::end(all)}}};
    for (Run& run : runs) {
        isrp* r = run.r;
        for (const Step& st : run.steps) {
            if (st.op == 'n') r->next(r);
            if (st.op == 's') {
                // Even with limit 0, below almost every target, these readers must answer and not
                // give up.
                EXPECT_EQ(r->skip_to(r, st.target, 0), ISR_SKIP_DONE);
            }
            if (st.op == 'k') r->next_key(r);
            EXPECT_EQ(r->loc, st.loc) << r->key << " " << st.op << st.target;
            // At the end of the "all" reader the previous location is not compared, so the zeros
            // in its last two rows carry no expectation.
            if (r->loc != NONE || st.op == 'k' || r == s) {
                EXPECT_EQ(isrp_prev_of(r), st.prev) << st.op << st.target;
            }
        }
        r->next_key(r);
        EXPECT_STREQ(r->key, "");
        EXPECT_EQ(r->loc, NONE);
        EXPECT_EQ(isrp_prev_of(r), 0u);
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

TEST(NullReaders, LongKeyTextIsCut) {
    std::string key(200, 'q');
    isrp* r = isrp_null_open_single(key.c_str(), 1);
    // At most 131 characters are kept, and the text must still be terminated there; a different
    // key capacity changes this number.
    EXPECT_EQ(std::string(r->key), key.substr(0, 131));
    r->close(r);
}

// ---- complement

uint32_t first_absent(const std::set<uint32_t>& s, uint32_t from) {
    while (from != NONE && s.count(from)) ++from;
    // The loop stops at NONE, so a run that reaches NONE - 1 gives NONE and does not wrap around.
    return from;
}

// The complement counts from 1 and leaves out the input's locations: {1, 2, 3, 7} gives 4, 5, 6,
// 8, 9. A skip to 2 falls on a listed location and goes on to 4.
TEST(NotReader, Cases) {
    struct Case {
        std::vector<uint32_t> list;
        uint32_t skip;  // 0: none
        std::vector<uint32_t> expect;
    } cases[] = {
        {{1, 2, 3, 7}, 0, {4, 5, 6, 8, 9}},
        {{}, 0, {1, 2, 3}},
        {{1, 2, 3, 7}, 2, {4, 5, 6, 8}},
        {{2, 3, 5}, 0, {1, 4, 6}},
        {{2, 3, 5}, 2, {4, 6, 7}},
        {{1}, 0, {2, 3}},
    };
    for (const Case& c : cases) {
        isrp* in = zt::open_memory_reader({{"k", c.list}});
        isr* n = isr_not_open(in);
        EXPECT_STREQ(n->key, "k");
        if (c.skip) {
            EXPECT_EQ(n->skip_to(n, c.skip, NONE), ISR_SKIP_DONE);
        }
        std::vector<uint32_t> got;
        // The complement runs on almost to NONE, so only as many locations are read as the case
        // expects.
        for (size_t i = 0; i < c.expect.size(); ++i, n->next(n)) got.push_back(n->loc);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(n->close(n), HQ4_OK);
    }
    // At the top of the range: NONE - 3 is free, the last two locations are taken, and next must
    // therefore end at NONE.
    isr* n = isr_not_open(zt::open_memory_reader({{"k", {NONE - 2, NONE - 1}}}));
    EXPECT_EQ(n->skip_to(n, NONE - 3, NONE), ISR_SKIP_DONE);
    EXPECT_EQ(n->loc, NONE - 3);
    n->next(n);
    EXPECT_EQ(n->loc, NONE);
    n->close(n);
}

TEST(NotReader, MatchesReferenceWithProbes) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        std::set<uint32_t> list;
        // A run of up to four locations from 1 makes the reader step over listed ones as soon as
        // it is opened.
        uint32_t run = rng() % 5;
        for (uint32_t i = 1; i <= run; ++i) list.insert(i);
        for (int i = int(rng() % 30); i > 0; --i) list.insert(1 + rng() % 60);
        zt::MemoryReaderOptions o;
        o.gives_up = seed % 2;
        isr* n = isr_not_open(zt::open_memory_reader({{"k", {list.begin(), list.end()}}}, o));
        uint32_t expect = first_absent(list, 1);
        ASSERT_EQ(n->loc, expect) << seed;
        // The list does not go past 60, so stopping at 100 still covers a stretch where the input
        // has run out.
        for (int step = 0; step < 60 && expect < 100; ++step) {
            if (rng() % 3 == 0) {
                n->next(n);
                expect = first_absent(list, expect + 1);
            } else {
                uint32_t t = expect + rng() % 6;
                // The limit is NONE or lies between t - 1 and t + 1, on both sides of the point
                // where giving up becomes allowed.
                uint32_t limit = rng() % 3 == 0 ? NONE : t + rng() % 3 - 1;
                int r = n->skip_to(n, t, limit);
                // Giving up is accepted only with a limit below the target, even if the input
                // itself may give up more freely, and the position must not change.
                if (r == 0) {
                    EXPECT_LT(limit, t) << seed;
                    EXPECT_EQ(n->loc, expect) << seed;
                    continue;
                }
                expect = first_absent(list, std::max(expect, t));
            }
            ASSERT_EQ(n->loc, expect) << seed << " step " << step;
        }
        EXPECT_EQ(n->close(n), HQ4_OK);
    }
}

TEST(NotReader, NextKeyMovesWithTheInput) {
    isr* n = isr_not_open(zt::open_memory_reader({{"a", {1, 2}}, {"b", {1, 2, 3, 5}}, {"c", {}}}));
    EXPECT_EQ(n->loc, 3u);
    n->next_key(n);
    EXPECT_STREQ(n->key, "b");
    EXPECT_EQ(n->loc, 4u);
    n->next(n);
    EXPECT_EQ(n->loc, 6u);
    // The rule holds only when moving to such a key: a reader opened on a key with an empty list
    // counts 1, 2, 3, as in the cases above.
    n->next_key(n);  // a key with no locations ends the stream
    EXPECT_STREQ(n->key, "");
    EXPECT_EQ(n->loc, NONE);
    EXPECT_EQ(n->close(n), HQ4_OK);
}

}  // namespace
