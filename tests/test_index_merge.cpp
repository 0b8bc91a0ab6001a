// Merging whole location streams: index_merge_streams must write the same
// four files, byte for byte, as index_write_bucket over the merge reader
// of the same streams' file readers, for every layout of keys and lists.
#include "indexlib/commit.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

using Lists = std::map<std::string, std::set<uint32_t>>;

// A location stream written by the writer (no sub-index needed to merge).
void write_stream(const std::string& path, const Lists& lists) {
    iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 1);
    for (const auto& [key, locs] : lists) {
        auto it = locs.begin();
        w->put_key(w, key.c_str(), *it);
        for (++it; it != locs.end(); ++it) w->put_loc(w, *it);
    }
    ASSERT_EQ(w->close(w), HQ4_OK);
}

std::vector<std::string> bucket_files(const std::string& out) {
    return {zt::read_file(out), zt::read_file(out + ".1"), zt::read_file(out + ".2"), zt::read_file(out + ".3")};
}

// Both ways of writing the merge of the inputs: the reader's and the
// streams'.
void expect_same(const std::vector<std::string>& inputs, const std::string& dir, int interval) {
    std::vector<isrp*> readers;
    for (const std::string& p : inputs) readers.push_back(isrpf_open(hq4_xfopen(p.c_str(), "rb")));
    isrp* merged = hq4_isr_merge(readers.data(), int(readers.size()));
    std::string a = dir + "/by_reader", b = dir + "/by_streams";
    iswf* w = iswf_open(index_open_output(a.c_str()), 1);
    index_write_bucket(merged, w, (a + ".1").c_str(), (a + ".2").c_str(), (a + ".3").c_str(), interval);
    ASSERT_EQ(merged->close(merged), HQ4_OK);
    ASSERT_EQ(w->close(w), HQ4_OK);

    std::vector<xstream*> streams;
    for (const std::string& p : inputs) streams.push_back(hq4_xfopen(p.c_str(), "rb"));
    w = iswf_open(index_open_output(b.c_str()), 1);
    ASSERT_EQ(index_merge_streams(streams.data(), int(streams.size()), w, (b + ".1").c_str(), (b + ".2").c_str(),
                                  (b + ".3").c_str(), interval),
              HQ4_OK);
    ASSERT_EQ(w->close(w), HQ4_OK);
    std::vector<std::string> fa = bucket_files(a), fb = bucket_files(b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zt::hex(fa[size_t(i)]), zt::hex(fb[size_t(i)])) << "file " << i;
}

std::string random_key(std::mt19937& rng) {
    static const char* stems[] = {"a", "ab", "abc", "b", "ba", " - DELETED - ", " [title", "\xe9t\xe9", "zz"};
    std::string k = stems[rng() % 9];
    int extra = int(rng() % 4);
    if (rng() % 50 == 0) extra = 128 - int(k.size());  // the longest key
    for (int i = 0; i < extra; ++i) k += char('a' + rng() % 3);
    return k;
}

// Lists of a random key set over a span of locations: short gaps, long
// gaps (several bytes a code), one location or thousands.
Lists random_lists(std::mt19937& rng, uint32_t lo, uint32_t hi, int keys) {
    Lists l;
    for (int i = 0; i < keys; ++i) {
        std::set<uint32_t>& s = l[random_key(rng)];
        int n = rng() % 10 == 0 ? 2000 + int(rng() % 3000) : 1 + int(rng() % 20);
        uint32_t span = hi - lo;
        for (int j = 0; j < n; ++j) s.insert(lo + (rng() % 4 == 0 ? uint32_t(rng()) % span : uint32_t(rng() % 300)));
    }
    return l;
}

class MergeStreams : public ::testing::Test {
protected:
    void TearDown() override { index_testing_merge_buffer(0); }
    zt::TempDir dir;
};

TEST_F(MergeStreams, SameBytesAsTheMergeReader) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Small read buffers on some rounds: codes and keys cut by a refill.
        index_testing_merge_buffer(round % 3 == 0 ? 16 + rng() % 64 : 0);
        int n = 1 + int(rng() % 5);
        bool overlapping = round % 4 == 1;  // else every tier above the one before
        std::vector<std::string> inputs;
        for (int i = 0; i < n; ++i) {
            uint32_t lo = overlapping ? 1 : 1 + uint32_t(i) * 100000000u;
            uint32_t hi = overlapping ? 0xFFFFFF00u : lo + 90000000u;
            std::string p = dir / ("in" + std::to_string(i));
            write_stream(p, random_lists(rng, lo, hi, 1 + int(rng() % 40)));
            inputs.push_back(p);
        }
        expect_same(inputs, dir.path(), round % 2 ? SUBINDEX_INTERVAL : SUBINDEX_INTERVAL_TIER0);
    }
}

TEST_F(MergeStreams, EdgeLayouts) {
    struct Case {
        const char* what;
        std::vector<Lists> inputs;
    } cases[] = {
        {"one input", {{{"a", {1, 2, 3}}, {"b", {4}}}}},
        {"no keys", {{}, {}}},
        {"the same key in every input", {{{"k", {1, 5}}}, {{"k", {9}}}, {{"k", {20, 21}}}}},
        {"the same locations twice", {{{"k", {1, 5, 9}}}, {{"k", {5, 9, 12}}}}},
        {"interleaved locations", {{{"d", {2, 40, 900}}}, {{"d", {1, 41, 100000}}}}},
        {"disjoint keys", {{{"a", {1}}, {"c", {3}}}, {{"b", {2}}, {"d", {4}}}}},
        {"bytes above 0x7F after ASCII", {{{"a\xe9", {1}}}, {{"az", {2}}}}},
        {"a prefix and its longer keys", {{{"ab", {1}}, {"abc", {2}}}, {{"a", {3}}, {"abcd", {4}}}}},
        {"the largest locations", {{{"w", {1, 0xFFFFFFFEu}}}, {{"w", {0x80000000u}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> inputs;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            std::string p = dir / ("e" + std::to_string(i));
            write_stream(p, c.inputs[i]);
            inputs.push_back(p);
        }
        expect_same(inputs, dir.path(), SUBINDEX_INTERVAL_TIER0);
    }
    // Streams emptied to no bytes at all read as empty.
    zt::write_file(dir / "z0", "");
    write_stream(dir / "z1", {{"a", {1, 2}}});
    expect_same({dir / "z0", dir / "z1"}, dir.path(), SUBINDEX_INTERVAL);
    // Longer codes than a value needs (no writer makes them) come out as
    // the reader reads them: coded again.
    zt::write_file(dir / "z0", zt::unhex("02 61 00 0A 03 00 05 80 00 00 00"));
    expect_same({dir / "z0"}, dir.path(), SUBINDEX_INTERVAL);
    expect_same({dir / "z0", dir / "z1"}, dir.path(), SUBINDEX_INTERVAL);
}

TEST_F(MergeStreams, DamageIsReportedAsByTheFileReader) {
    // A location that passes 32 bits, and a key longer than 128 bytes.
    std::string k129(129, 'k');
    for (const std::string& bytes :
         {zt::unhex("02 61 00 FF FF FF FF 0E 01 80 80 80 01 00"), zt::unhex("02") + k129 + zt::unhex("00 02 00")}) {
        zt::write_file(dir / "d", bytes);
        zt::expect_abort([&] {
            xstream* s = hq4_xfopen((dir / "d").c_str(), "rb");
            std::string o = dir / "o";
            iswf* w = iswf_open(index_open_output(o.c_str()), 1);
            index_merge_streams(&s, 1, w, (o + ".1").c_str(), (o + ".2").c_str(), (o + ".3").c_str(),
                                SUBINDEX_INTERVAL);
        }, HQ4_ABORT_READ, "isrpf");
    }
}

}  // namespace
