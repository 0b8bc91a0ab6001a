// Bucket-file readers: streams written by the writers read back key by
// key and location by location, skips through the sub-index, location-map
// translation, concatenated readers and sub-index searches.
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

using namespace hq4;

namespace {

struct KeyList {
    std::string key;
    std::vector<uint32_t> values;
};

struct Entry {
    std::string key;
    uint32_t L, O;
};

// Writes <name> and <name>.1 as the bucket writers do, spending the
// sub-index budget; returns the sub-index entries written.
std::vector<Entry> write_bucket(const std::string& path, const std::vector<KeyList>& lists, int interval) {
    iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 1);
    subiswf* sub = subiswf_open(std::fopen((path + ".1").c_str(), "wb"), 1);
    subindex_budget budget;
    subindex_budget_start(&budget, interval);
    std::vector<Entry> entries;
    for (const KeyList& l : lists) {
        w->put_key(w, l.key.c_str(), l.values[0]);
        bool due = subindex_budget_spend(&budget, SUBINDEX_KEY_COST);
        for (size_t i = 0;; ++i) {
            if (due) {
                uint32_t at = uint32_t(iswf_tell(w));
                sub->put(sub, l.key.c_str(), l.values[i], at);
                entries.push_back({l.key, l.values[i], at});
            }
            if (i + 1 >= l.values.size()) break;
            w->put_loc(w, l.values[i + 1]);
            due = subindex_budget_spend(&budget, SUBINDEX_LOC_COST);
        }
    }
    EXPECT_EQ(w->close(w), HQ4_OK);
    EXPECT_EQ(sub->close(sub), HQ4_OK);
    return entries;
}

xstream* open_stream(const std::string& path) {
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    EXPECT_NE(s, nullptr) << path;
    return s;
}

isrpf* open_with_sub(const std::string& path, const char* start, hq4_locmap* map = nullptr) {
    return isrpf_open_full(open_stream(path), subisrf_open(open_stream(path + ".1")), start, map);
}

// Every key and location, checking prev_loc at each step.
std::vector<KeyList> read_all(isrp* r) {
    std::vector<KeyList> out;
    for (; r->key[0]; r->next_key(r)) {
        KeyList l{r->key, {}};
        uint32_t prev = 0;
        for (; r->loc != HQ4_NONE; r->next(r)) {
            EXPECT_EQ(r->prev_loc, prev) << l.key;
            l.values.push_back(r->loc);
            prev = r->loc;
        }
        EXPECT_EQ(r->prev(r), prev);
        out.push_back(l);
    }
    EXPECT_EQ(r->loc, HQ4_NONE);
    return out;
}

bool operator==(const KeyList& a, const KeyList& b) { return a.key == b.key && a.values == b.values; }

std::string key_of(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", i);
    return b;
}

// Keys with one location each, a long list, a key of 128 bytes, long gaps.
std::vector<KeyList> sample_lists() {
    std::vector<KeyList> lists;
    for (int i = 0; i < 300; ++i) lists.push_back({key_of(i), {uint32_t(i * 7 + 1)}});
    KeyList many{"m-many", {}};
    for (uint32_t v = 1; v <= 6000; ++v) many.values.push_back(v * 3 + (v % 5 == 0 ? 20000 * v : 0));
    std::sort(many.values.begin(), many.values.end());
    many.values.erase(std::unique(many.values.begin(), many.values.end()), many.values.end());
    lists.push_back(many);
    lists.push_back({"m-wide", {1, 16385, 0xFFFFFFF0u}});
    lists.push_back({std::string(127, 'x') + "a", {5}});
    lists.push_back({std::string(127, 'x') + "b", {6, 7}});
    return lists;
}

// Files above the threshold are read through a buffer, not mapped whole.
struct SmallThreshold {
    long saved = xstdio_threshold();
    SmallThreshold() { xstdio_set_threshold(0); }
    ~SmallThreshold() { xstdio_set_threshold(saved); }
};

TEST(FileReader, ReadsBackWhatWasWritten) {
    zt::TempDir dir;
    std::vector<KeyList> lists = sample_lists();
    for (int interval : {int(SUBINDEX_INTERVAL), int(SUBINDEX_INTERVAL_TIER0), -1}) {
        std::unique_ptr<SmallThreshold> buffered;
        if (interval < 0) {
            buffered.reset(new SmallThreshold);
            interval = SUBINDEX_INTERVAL_TIER0;
        }
        write_bucket(dir / "b", lists, interval);
        isrpf* r = isrpf_open(open_stream(dir / "b"));
        EXPECT_EQ(read_all(r), lists);
        r->next_key(r);  // stays ended
        EXPECT_EQ(r->key, std::string());
        EXPECT_EQ(r->close(r), HQ4_OK);
        // The start key and the sub-index change nothing for a reader from "".
        r = open_with_sub(dir / "b", "");
        EXPECT_EQ(read_all(r), lists);
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

TEST(FileReader, EmptyStreams) {
    zt::TempDir dir;
    for (const char* bytes : {"00", ""}) {
        zt::write_file(dir / "e", zt::unhex(bytes));
        zt::write_file(dir / "e.1", "");
        isrpf* r = isrpf_open(open_stream(dir / "e"));
        EXPECT_EQ(r->key, std::string());
        EXPECT_EQ(r->loc, HQ4_NONE);
        EXPECT_EQ(r->skip_to(r, 5, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(r->close(r), HQ4_OK);
        r = open_with_sub(dir / "e", "abc");
        EXPECT_EQ(r->key, std::string());
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

TEST(FileReader, StartKeys) {
    zt::TempDir dir;
    std::vector<KeyList> lists = sample_lists();
    std::vector<Entry> entries = write_bucket(dir / "b", lists, SUBINDEX_INTERVAL_TIER0);
    ASSERT_GT(entries.size(), 30u);
    struct Case {
        std::string start, key;
        uint32_t loc;
    } cases[] = {
        {"", key_of(0), 1},
        {"a", key_of(0), 1},
        {key_of(0), key_of(0), 1},
        {key_of(8), key_of(8), 57},      // a key with an entry
        {key_of(9), key_of(9), 64},
        {key_of(150) + "!", key_of(151), 151 * 7 + 1},
        {"m-many", "m-many", 3},         // many entries of its own
        {"m-many!", "m-wide", 1},
        {std::string(127, 'x') + "b", std::string(127, 'x') + "b", 6},
        {"zzz", "", HQ4_NONE},
    };
    for (const Case& c : cases) {
        isrpf* r = open_with_sub(dir / "b", c.start.c_str());
        EXPECT_EQ(r->key, c.key) << c.start;
        EXPECT_EQ(r->loc, c.loc) << c.start;
        EXPECT_EQ(r->prev_loc, 0u);
        // Reading on gives the rest of the stream unchanged.
        std::vector<KeyList> rest = read_all(r);
        auto at = std::find_if(lists.begin(), lists.end(), [&](const KeyList& l) { return l.key == c.key; });
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), at, lists.end())) << c.start;
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
    // Every key of the stream as start key.
    for (const KeyList& l : lists) {
        isrpf* r = open_with_sub(dir / "b", l.key.c_str());
        EXPECT_EQ(r->key, l.key);
        EXPECT_EQ(r->loc, l.values[0]);
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

// The model's answer for skip_to: the first value >= target and the one
// before it (the list's last when none is left).
void expect_at(isrp* r, const std::vector<uint32_t>& v, uint32_t target, const std::string& what) {
    auto it = std::lower_bound(v.begin(), v.end(), target);
    uint32_t want = it == v.end() ? HQ4_NONE : *it;
    uint32_t prev = it == v.begin() ? 0 : *(it - 1);
    EXPECT_EQ(r->loc, want) << what << " target " << target;
    EXPECT_EQ(r->prev_loc, prev) << what << " target " << target;
}

TEST(FileReader, SkipToAcrossSubIndexEntries) {
    zt::TempDir dir;
    std::vector<KeyList> lists = sample_lists();
    const std::vector<uint32_t>& v = lists[300].values;
    std::vector<Entry> entries = write_bucket(dir / "b", lists, SUBINDEX_INTERVAL_TIER0);
    std::vector<uint32_t> targets{4, 5, 6, 100};
    for (const Entry& e : entries)
        if (e.key == "m-many") {
            targets.push_back(e.L - 1);
            targets.push_back(e.L);
            targets.push_back(e.L + 1);
        }
    ASSERT_GT(targets.size(), 30u);
    targets.push_back(v.back());
    std::sort(targets.begin(), targets.end());
    // One skip per reader, then an ascending walk of skips and steps.
    for (bool sub : {true, false}) {
        std::string what = sub ? "sub-index" : "plain";
        for (uint32_t t : targets) {
            isrpf* r = sub ? open_with_sub(dir / "b", "m-many") : isrpf_open(open_stream(dir / "b"));
            if (!sub)
                while (std::string(r->key) != "m-many") r->next_key(r);
            EXPECT_EQ(r->skip_to(r, t, 0), ISR_SKIP_DONE);
            expect_at(r, v, t, what);
            EXPECT_EQ(r->close(r), HQ4_OK);
        }
        isrpf* r = sub ? open_with_sub(dir / "b", "m-many") : isrpf_open(open_stream(dir / "b"));
        if (!sub)
            while (std::string(r->key) != "m-many") r->next_key(r);
        for (uint32_t t : targets) {
            uint32_t before = r->loc;
            EXPECT_EQ(r->skip_to(r, t, HQ4_NONE), ISR_SKIP_DONE);
            if (before >= t) {
                EXPECT_EQ(r->loc, before);  // did not move
                continue;
            }
            expect_at(r, v, t, what);
            r->next(r);
            expect_at(r, v, r->loc, what + " next");
        }
        // Past the end, then on to the next key.
        EXPECT_EQ(r->skip_to(r, HQ4_NONE, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(r->loc, HQ4_NONE);
        EXPECT_EQ(r->prev_loc, v.back());
        r->next_key(r);
        EXPECT_EQ(r->key, std::string("m-wide"));
        EXPECT_EQ(r->skip_to(r, 16000, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(r->loc, 16385u);
        r->next_key(r);
        EXPECT_EQ(r->key, std::string(127, 'x') + "a");
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

// Lists that skips keep decoding through get skip points on the file
// object: every reader of the file then jumps by them, skips answer as
// without them, and a point table grown for another key leaves earlier
// readers right. A buffered stream gets none and answers the same.
TEST(FileReader, SkipPointsOfLongLists) {
    zt::TempDir dir;
    std::mt19937 rng(3);
    std::vector<KeyList> lists;
    for (const char* key : {"a-long", "b-other", "c-long"}) {
        KeyList l{key, {}};
        uint32_t v = 0;
        for (int i = 0; i < 30000; ++i) l.values.push_back(v += 1 + uint32_t(rng() % (i % 7 == 0 ? 40000 : 150)));
        lists.push_back(l);
    }
    write_bucket(dir / "b", lists, SUBINDEX_INTERVAL_TIER0);
    for (bool buffered : {false, true}) {
        std::unique_ptr<SmallThreshold> small;
        if (buffered) small.reset(new SmallThreshold);
        SCOPED_TRACE(buffered ? "buffered" : "mapped");
        const std::vector<uint32_t>& a = lists[0].values;
        const std::vector<uint32_t>& c = lists[2].values;
        auto walk = [&](isrpf* r, const std::vector<uint32_t>& v, size_t from, size_t to, size_t stride) {
            for (size_t i = from; i < to && i < v.size(); i += stride) {
                uint32_t t = v[i] - (i % 3 == 0 ? 1 : 0);
                EXPECT_EQ(r->skip_to(r, t, HQ4_NONE), ISR_SKIP_DONE);
                expect_at(r, v, t, "skip");
                if (i % 5 == 0) {
                    r->next(r);
                    expect_at(r, v, r->loc, "next");
                }
            }
        };
        isrpf* first = open_with_sub(dir / "b", "a-long");
        walk(first, a, 1, 20000, 7);  // far enough to build a's points
        EXPECT_EQ(first->points.pairs != nullptr, !buffered);
        isrpf* other = open_with_sub(dir / "b", "c-long");
        walk(other, c, 1, 20000, 7);  // c's points replace the table
        walk(first, a, 20000, a.size(), 3);
        EXPECT_EQ(first->skip_to(first, HQ4_NONE, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(first->loc, HQ4_NONE);
        EXPECT_EQ(first->prev_loc, a.back());
        // A new reader finds a's points at once; long and short jumps.
        isrpf* again = open_with_sub(dir / "b", "a-long");
        for (size_t i : {size_t(5), size_t(29000), size_t(29001), size_t(29500)}) {
            EXPECT_EQ(again->skip_to(again, a[i], HQ4_NONE), ISR_SKIP_DONE);
            expect_at(again, a, a[i], "again");
        }
        EXPECT_EQ(again->points.pairs != nullptr, !buffered);
        for (isrpf* r : {first, other, again}) EXPECT_EQ(r->close(r), HQ4_OK);
    }
}

// Skips by points on a list whose spacing changes from stretch to stretch,
// so that a guess from the spacing so far lands short, long or right:
// every jump length from one point to hundreds answers as the model.
TEST(FileReader, SkipPointsOnUnevenLists) {
    zt::TempDir dir;
    KeyList l{"uneven", {}};
    uint32_t v = 0;
    const uint32_t gaps[] = {1, 90, 3, 2000, 1, 40, 700, 2};
    for (int i = 0; i < 48000; ++i) l.values.push_back(v += gaps[(i / 6000) % 8] + uint32_t(i % 3));
    write_bucket(dir / "b", {l}, SUBINDEX_INTERVAL_TIER0);
    const std::vector<uint32_t>& a = l.values;
    isrpf* warm = open_with_sub(dir / "b", "uneven");
    for (size_t i = 1; i < a.size(); i += 5) warm->skip_to(warm, a[i], HQ4_NONE);  // builds the points
    ASSERT_NE(warm->points.pairs, nullptr);
    std::mt19937 rng(11);
    for (uint32_t most : {40u, 400u, 4000u, 40000u}) {
        isrpf* r = open_with_sub(dir / "b", "uneven");
        for (size_t i = 0; i < a.size();) {
            i += 1 + rng() % most;
            uint32_t t = i < a.size() ? a[i] - (rng() % 2) : a.back() + 1;
            EXPECT_EQ(r->skip_to(r, t, HQ4_NONE), ISR_SKIP_DONE);
            expect_at(r, a, t, "jump of up to " + std::to_string(most));
            if (r->loc == HQ4_NONE) break;
        }
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
    EXPECT_EQ(warm->close(warm), HQ4_OK);
}

// Bytes between two entries that only a reader that does not jump reads:
// damage there aborts a plain reader, not one using the sub-index.
TEST(FileReader, SkipToJumpsOverTheStream) {
    zt::TempDir dir;
    std::vector<KeyList> lists = sample_lists();
    const std::vector<uint32_t>& v = lists[300].values;
    std::vector<Entry> entries = write_bucket(dir / "b", lists, SUBINDEX_INTERVAL_TIER0);
    std::vector<Entry> mine;
    for (const Entry& e : entries)
        if (e.key == "m-many") mine.push_back(e);
    ASSERT_GE(mine.size(), 4u);
    std::string bytes = zt::read_file(dir / "b");
    for (uint32_t i = mine[0].O; i + 5 < mine[2].O; ++i) bytes[i] = char(0xFF);
    zt::write_file(dir / "b", bytes);
    uint32_t target = mine[2].L + 1;
    isrpf* r = open_with_sub(dir / "b", "m-many");
    EXPECT_EQ(r->skip_to(r, target, HQ4_NONE), ISR_SKIP_DONE);
    expect_at(r, v, target, "jump");
    EXPECT_EQ(r->close(r), HQ4_OK);
    zt::expect_abort([&] {
        isrpf* p = isrpf_open_full(open_stream(dir / "b"), nullptr, "", nullptr);
        while (std::string(p->key) != "m-many") p->next_key(p);
        p->skip_to(p, target, HQ4_NONE);
    }, HQ4_ABORT_READ, "isrpf");
}

hq4_locmap* write_map(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    FILE* f = std::fopen(path.c_str(), "wb");
    for (auto [from, to] : runs) locmap_write_entry(f, from, to);
    std::fclose(f);
    return hq4_locmap_file(open_stream(path));
}

TEST(FileReader, LocationMap) {
    zt::TempDir dir;
    KeyList word{"w", {}};
    for (uint32_t x = 3; x < 3000; x += 4) word.values.push_back(x);
    write_bucket(dir / "b", {{"a", {1, 2}}, word, {"z", {9}}}, SUBINDEX_INTERVAL_TIER0);
    std::vector<std::pair<uint32_t, uint32_t>> runs{{100, 150}, {101, 160}, {1000, 5000}};
    hq4_locmap* map = write_map(dir / "map", runs);
    std::vector<uint32_t> mapped;
    for (uint32_t x : word.values) mapped.push_back(locmap_map(map, x));

    isrpf* r = open_with_sub(dir / "b", "w", map->retain(map));
    std::vector<KeyList> got = read_all(r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].values, mapped);
    EXPECT_EQ(got[1].values, std::vector<uint32_t>{9});
    EXPECT_EQ(r->close(r), HQ4_OK);

    std::vector<uint32_t> targets{1, 3, 102, 150, 151, 160, 161, 999, 4999, 5000, 5001, 5003, 6000, 6996, 7000};
    for (uint32_t t : targets) {
        r = open_with_sub(dir / "b", "w", map->retain(map));
        EXPECT_EQ(r->skip_to(r, t, HQ4_NONE), ISR_SKIP_DONE);
        expect_at(r, mapped, t, "mapped");
        EXPECT_EQ(r->close(r), HQ4_OK);
    }
    r = open_with_sub(dir / "b", "w", map->retain(map));
    for (uint32_t t : targets) {
        if (r->loc >= t) continue;
        r->skip_to(r, t, HQ4_NONE);
        expect_at(r, mapped, t, "mapped walk");
        r->next(r);
        if (r->loc != HQ4_NONE) expect_at(r, mapped, r->loc, "mapped next");
    }
    r->next_key(r);
    EXPECT_EQ(r->key, std::string("z"));
    EXPECT_EQ(r->loc, 9u);
    EXPECT_EQ(r->close(r), HQ4_OK);
    EXPECT_EQ(locmap_release(map), HQ4_OK);
}

TEST(FileReader, Concatenation) {
    zt::TempDir dir;
    std::vector<std::vector<uint32_t>> tiers{{2, 4, 6}, {10, 11, 5000}, {6000, 7000}};
    std::vector<uint32_t> all;
    for (size_t i = 0; i < tiers.size(); ++i) {
        std::string name = dir / ("t" + std::to_string(i));
        write_bucket(name, {{"a", {1}}, {"w", tiers[i]}, {"x", {3}}}, SUBINDEX_INTERVAL_TIER0);
        all.insert(all.end(), tiers[i].begin(), tiers[i].end());
    }
    auto open_all = [&](hq4_locmap* map) {
        isrpf* r = open_with_sub(dir / "t0", "w");
        for (size_t i = 1; i < tiers.size(); ++i) {
            std::string name = dir / ("t" + std::to_string(i));
            r->append(r, open_with_sub(name, "w", i == 2 && map ? map->retain(map) : nullptr));
        }
        return r;
    };
    isrpf* r = open_all(nullptr);
    std::vector<KeyList> got = read_all(r);
    ASSERT_EQ(got.size(), 1u);  // one key only
    EXPECT_EQ(got[0].values, all);
    EXPECT_EQ(r->close(r), HQ4_OK);

    for (uint32_t t : {3u, 6u, 7u, 10u, 12u, 5001u, 6500u, 7000u, 7001u}) {
        r = open_all(nullptr);
        EXPECT_EQ(r->skip_to(r, t, HQ4_NONE), ISR_SKIP_DONE);
        expect_at(r, all, t, "concatenated");
        r->next(r);
        if (r->loc != HQ4_NONE) expect_at(r, all, r->loc, "concatenated next");
        EXPECT_EQ(r->close(r), HQ4_OK);
    }

    // A continuation with its own map; appended to a reader already at
    // the end of its list.
    hq4_locmap* map = write_map(dir / "map", {{6500, 6600}});
    r = open_all(map);
    r->skip_to(r, 6000, HQ4_NONE);
    EXPECT_EQ(r->loc, 6000u);
    r->next(r);
    EXPECT_EQ(r->loc, 7100u);
    EXPECT_EQ(r->prev_loc, 6000u);
    EXPECT_EQ(r->close(r), HQ4_OK);

    r = open_with_sub(dir / "t0", "w");
    r->skip_to(r, HQ4_NONE, HQ4_NONE);
    r->append(r, open_with_sub(dir / "t1", "w"));
    EXPECT_EQ(r->loc, 10u);
    EXPECT_EQ(r->prev_loc, 6u);
    EXPECT_EQ(std::string(r->key), "w");
    r->next_key(r);
    EXPECT_EQ(r->key, std::string());
    EXPECT_EQ(r->loc, HQ4_NONE);
    EXPECT_EQ(r->close(r), HQ4_OK);
    EXPECT_EQ(locmap_release(map), HQ4_OK);
}

// The last entry below (key, value) by a scan, as the seek must find it.
const Entry* model_seek(const std::vector<Entry>& entries, const std::string& key, uint32_t t) {
    const Entry* found = nullptr;
    for (const Entry& e : entries) {
        int c = text_compare(e.key.c_str(), key.c_str());
        if (c < 0 || (c == 0 && e.L < t)) found = &e;
    }
    return found;
}

TEST(SubIndexReader, SeekAgainstAScan) {
    zt::TempDir dir;
    // A file of several blocks, and one under a block.
    std::vector<KeyList> big, small;
    for (int i = 0; i < 6000; ++i) {
        std::vector<uint32_t> v;
        for (uint32_t j = 1; j <= uint32_t(1 + i % 3); ++j) v.push_back(j * 10);
        big.push_back({std::string{char('a' + i % 26), char('a' + i / 26 % 26)} + key_of(i), v});
    }
    std::sort(big.begin(), big.end(), [](const KeyList& a, const KeyList& b) { return a.key < b.key; });
    for (int i = 0; i < 40; ++i) small.push_back({key_of(i * 2), {1, 2, 3}});
    int buffered_pass = 0;
    for (auto* lists : {&big, &small, &big}) {
        std::unique_ptr<SmallThreshold> buffered;
        if (lists == &big && buffered_pass++) buffered.reset(new SmallThreshold);
        // Interval 1: an entry for every value.
        std::vector<Entry> entries = write_bucket(dir / "s", *lists, 1);
        long size = long(zt::read_file(dir / "s.1").size());
        subisrf* sub = subisrf_open(open_stream(dir / "s.1"));
        subisrf* other = subisrf_open(open_stream(dir / "s.1"));
        EXPECT_EQ(sub->blocks, size / SUBISRF_BLOCK);
        EXPECT_EQ(other->table, sub->table);  // shared through the file object
        std::vector<std::pair<std::string, uint32_t>> targets{{"", 0}, {"", 5}, {"0", 1}, {"a", 0}, {"zzzzzz", 0}};
        for (size_t i = 0; i < lists->size(); i += 7) {
            const std::string& k = (*lists)[i].key;
            for (uint32_t t : {0u, 10u, 11u, 30u, 31u}) targets.push_back({k, t});
            targets.push_back({k.substr(0, 1), 0});
            targets.push_back({k + "!", 0});
        }
        for (char a = 'a'; a <= 'z'; ++a)  // just past each group of keys sharing two bytes
            for (char b = 'a'; b <= 'z'; ++b) targets.push_back({std::string{a, b}, 0});
        for (int pass = 0; pass < 2; ++pass)  // cold and warm table
            for (auto& [k, t] : targets) {
                subisrf* r = pass ? other : sub;
                r->seek(r, k.c_str(), t);
                const Entry* want = model_seek(entries, k, t);
                EXPECT_EQ(r->key, want ? want->key : "") << k << " " << t;
                EXPECT_EQ(r->L, want ? want->L : 0u) << k << " " << t;
                EXPECT_EQ(r->O, want ? want->O : 0u) << k << " " << t;
                if (!want) {
                    EXPECT_EQ(r->stream->ops->tell(r->stream), 0);
                }
                r->next(r);
                size_t at = want ? size_t(want - entries.data()) + 1 : 0;
                if (at < entries.size()) {
                    EXPECT_EQ(r->key, entries[at].key) << k << " " << t;
                    EXPECT_EQ(r->L, entries[at].L);
                } else {
                    EXPECT_EQ(r->L, HQ4_NONE);
                }
            }
        if (sub->blocks > 1) {
            int filled = 0;
            for (long m = 0; m < sub->blocks; ++m) filled += sub->table[m].first != 0;
            EXPECT_GT(filled, 0);
        }
        EXPECT_EQ(sub->close(sub), HQ4_OK);
        EXPECT_EQ(other->close(other), HQ4_OK);
    }
}

TEST(SubIndexReader, EmptyFile) {
    zt::TempDir dir;
    zt::write_file(dir / "e.1", "");
    subisrf* r = subisrf_open(open_stream(dir / "e.1"));
    EXPECT_EQ(r->blocks, 0);
    EXPECT_EQ(r->L, HQ4_NONE);
    r->seek(r, "abc", 3);
    EXPECT_EQ(r->key, std::string());
    EXPECT_EQ(r->L, 0u);
    r->next(r);
    EXPECT_EQ(r->L, HQ4_NONE);
    EXPECT_EQ(r->close(r), HQ4_OK);
}

TEST(FileReader, DamagedFiles) {
    zt::TempDir dir;
    std::string k129(129, 'k');
    struct Case {
        const char* what;
        std::string bytes;
        bool aborts;
    } cases[] = {
        {"varint cut at the end", zt::unhex("02 61 00 04 01"), false},
        {"key cut at the end", zt::unhex("02 61 62"), false},
        {"overlong varint", zt::unhex("02 61 00 FF FF FF FF FF 01 00"), true},
        {"varint above 32 bits", zt::unhex("02 61 00 FF FF FF FF 1F 00"), true},
        {"key over 128 bytes", zt::unhex("02") + k129 + zt::unhex("00 02 00"), true},
        {"prefix longer than the last key", zt::unhex("02 61 00 02 00 08 62 00 02 00"), true},
        {"location past 32 bits", zt::unhex("02 61 00 FF FF FF FF 0E 01 80 80 80 01 00"), true},
    };
    for (const Case& c : cases) {
        zt::write_file(dir / "d", c.bytes);
        SCOPED_TRACE(c.what);
        auto read = [&] {
            isrpf* r = isrpf_open(open_stream(dir / "d"));
            read_all(r);
            r->close(r);
        };
        if (c.aborts) {
            zt::expect_abort(read, HQ4_ABORT_READ, "isrpf");
        } else {
            zt::ChildResult res = zt::run_in_child(read);
            EXPECT_FALSE(res.signaled) << c.what << ": " << res.err;
            EXPECT_EQ(res.status, 0) << c.what;
        }
    }
}

}  // namespace
