// Bucket-file writers: the location varint, the prefix-compressed
// location and count streams, sub-index entries and their spacing.
#include "indexlib/hq4_abort.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"
#include "indexlib/varint.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hq4;

namespace {

std::string encode(uint32_t v) {
    unsigned char b[VARINT_MAX];
    // Built with an explicit length, because the code for 0 is itself a zero byte.
    return std::string(reinterpret_cast<char*>(b), size_t(varint_encode(v, b)));
}

// The first byte holds the low seven bits shifted up by one, and its lowest bit says whether more
// bytes follow. Later bytes hold seven bits each with the continuation mark in the top bit. For
// 300, which is 2 * 128 + 44, the first byte is 44 * 2 + 1 = 0x59 and the second is 2.
TEST(Varint, Table) {
    struct Case {
        uint32_t v;
        const char* hex;
    } cases[] = {
        {0, "00"},          {1, "02"},          {5, "0A"},
        {127, "FE"},        {128, "01 01"},     {300, "59 02"},
        {16383, "FF 7F"},   {16384, "01 80 01"}, {(1u << 21) - 1, "FF FF 7F"},
        {1u << 21, "01 80 80 01"}, {(1u << 28) - 1, "FF FF FF 7F"},
        {1u << 28, "01 80 80 80 01"}, {0xFFFFFFFFu, "FF FF FF FF 0F"},
    };
    for (const Case& c : cases) {
        std::string code = encode(c.v);
        EXPECT_EQ(zt::hex(code), c.hex) << c.v;
        uint32_t back = 0;
        EXPECT_EQ(varint_decode(reinterpret_cast<const unsigned char*>(code.data()), code.size(), &back),
                  int(code.size()));
        EXPECT_EQ(back, c.v);
        // The location stream ends its lists with a zero byte, so the code of a value other than 0
        // must not contain one. A first byte with a successor is odd, a continued byte has its top
        // bit set, and the last byte holds the remaining high bits, which are not zero.
        if (c.v) {
            EXPECT_EQ(code.find('\0'), std::string::npos) << c.v;
        }
    }
}

TEST(Varint, RoundTripAcrossLengthBoundaries) {
    for (int bits = 0; bits <= 32; ++bits) {
        uint64_t edge = uint64_t(1) << bits;
        for (int64_t d = -2; d <= 2; ++d) {
            // Computed in 64 signed bits, so that values below 0 and above 32 bits can be
            // recognised and skipped before they are narrowed. For bits = 0, for instance, 1 - 2
            // gives -1.
            int64_t v = int64_t(edge) + d;
            if (v < 0 || v > 0xFFFFFFFFLL) continue;
            std::string code = encode(uint32_t(v));
            size_t expect = v < 128 ? 1 : v < (1 << 14) ? 2 : v < (1 << 21) ? 3 : v < (1 << 28) ? 4 : 5;
            EXPECT_EQ(code.size(), expect) << v;
            uint32_t back;
            EXPECT_EQ(varint_decode(reinterpret_cast<const unsigned char*>(code.data()), code.size(), &back),
                      int(expect));
            EXPECT_EQ(back, uint32_t(v));
            // In place, with whatever bytes follow the code.
            std::string padded = code + std::string(VARINT_MAX, char(0xFF));
            // Cleared so that the result of the first decode cannot pass for that of the second.
            // The 0xFF filler has every continuation bit set, so reading past the end of the code
            // would change the length or the value.
            back = 0;
            EXPECT_EQ(varint_decode_in_place(reinterpret_cast<const unsigned char*>(padded.data()), &back),
                      int(expect));
            EXPECT_EQ(back, uint32_t(v));
        }
    }
}

TEST(Varint, DamagedCodesAreRefused) {
    const char* bad[] = {
        "01",                 // cut short
        "01 80",              // cut short after a continuation
        "01 80 80 80 80 01",  // six bytes
        "01 80 80 80 10",     // above 32 bits
        "",                   // nothing
    };
    // Four 7-bit groups cover 28 bits, which leaves four for the fifth byte. It may therefore
    // reach 0x0F, and the 0x10 in the fourth case would mean 2 to the power of 32.
    for (const char* h : bad) {
        std::string code = zt::unhex(h);
        uint32_t v;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(code.data());
        EXPECT_EQ(varint_decode(p, code.size(), &v), VARINT_DAMAGED) << h;
        // The in-place decoder is given no length and may look at VARINT_MAX bytes, so the shorter
        // codes must not be passed to it.
        if (code.size() >= size_t(VARINT_MAX)) {
            EXPECT_EQ(varint_decode_in_place(p, &v), VARINT_DAMAGED) << h;
        }
    }
    zt::TempDir dir;
    std::string path = dir / "v";
    zt::write_file(path, zt::unhex("59 02 01 80 80 80 80 01"));
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    uint32_t v;
    EXPECT_EQ(xs_get_varint(s, &v), HQ4_OK);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(xs_get_varint(s, &v), HQ4_FAILED);
    s->ops->close(s);
    zt::write_file(path, zt::unhex("01"));
    s = hq4_xfopen(path.c_str(), "rb");
    EXPECT_EQ(xs_get_varint(s, &v), HQ4_FAILED);
    // A code cut off by the end of the file fails, and asking again at the end fails as well.
    EXPECT_EQ(xs_get_varint(s, &v), HQ4_FAILED);
    s->ops->close(s);
}

// Writes keys with their values through one writer and returns the file.
struct KeyList {
    std::string key;
    // Needs at least one value by the time it is written, since the first goes out together with
    // the key. The values have to ascend, because the later ones are stored as differences.
    std::vector<uint32_t> values;
};

std::string write_stream(const std::vector<KeyList>& lists) {
    zt::TempDir dir;
    std::string path = dir / "s";
    iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 1);
    for (const KeyList& l : lists) {
        w->put_key(w, l.key.c_str(), l.values[0]);
        for (size_t i = 1; i < l.values.size(); ++i) w->put_loc(w, l.values[i]);
    }
    EXPECT_EQ(w->close(w), HQ4_OK);
    return zt::read_file(path);
}

// A key is stored as the varint of its shared prefix length plus one, the rest of its text and a
// zero. Its first location follows in full, later ones as differences, and a zero ends the list.
// In the first case 5, 7, 300 become 5, 2, 293, that is 0A, 04 and 4B 02. "apply" shares four
// letters with "apple", so it begins with the code of 5, 0A, and then "y".
TEST(LocationStream, GoldenStreams) {
    std::string k127(127, 'k');
    struct Case {
        const char* what;
        std::vector<KeyList> lists;
        std::string hex;
    } cases[] = {
        {"apple/apply", {{"apple", {5, 7, 300}}, {"apply", {1000}}},
         "02 61 70 70 6C 65 00 0A 04 4B 02 00 0A 79 00 D1 07 00"},
        {"empty", {}, "00"},
        {"no shared prefix", {{"ab", {1}}, {"b", {2}}}, "02 61 62 00 02 00 02 62 00 04 00"},
        {"big difference", {{"a", {1, 16385}}}, "02 61 00 02 01 80 01 00"},
        {"count stream", {{"a", {3}}, {"b", {1}}}, "02 61 00 06 00 02 62 00 02 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(zt::hex(write_stream(c.lists)), c.hex) << c.what;

    // A 128-byte key sharing 127 bytes with its predecessor: P + 1 = 128.
    std::string s = write_stream({{k127 + "a", {1}}, {k127 + "b", {2}}});
    // The 01 01 after the first list's closing zero is the two-byte code of 128. The zero bytes
    // are built with a count because appending a "\0" literal would add nothing.
    std::string expect = zt::unhex("02") + k127 + "a" + std::string(1, '\0') + zt::unhex("02 00 01 01") +
                         "b" + std::string(1, '\0') + zt::unhex("04 00");
    EXPECT_EQ(zt::hex(s), zt::hex(expect));
}

TEST(LocationStream, TellAndFailedClose) {
    zt::TempDir dir;
    std::string path = dir / "s";
    iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 0);
    EXPECT_EQ(iswf_tell(w), 0);
    iswf_put_key(w, "apple", 5);
    // One byte for the prefix, five letters, a zero and one byte for the location. The zero that
    // ends the list is not written yet; it comes with the next key or the close.
    EXPECT_EQ(iswf_tell(w), 8);
    iswf_put_loc(w, 300);
    // The difference 295 takes two bytes, where 5 took one.
    EXPECT_EQ(iswf_tell(w), 10);
    EXPECT_EQ(iswf_close(w), HQ4_OK);

    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    w = iswf_open(full, 1);
    iswf_put_key(w, "apple", 5);
    // The entry is small enough to wait in the stdio buffer, so the full device shows itself at
    // the close, whose result therefore has to be checked.
    EXPECT_EQ(iswf_close(w), HQ4_FAILED);
    subiswf* sw = subiswf_open(std::fopen("/dev/full", "wb"), 0);
    subiswf_put(sw, "apple", 5, 7);
    EXPECT_EQ(subiswf_close(sw), HQ4_FAILED);
}

TEST(LocationStream, OverlongKeyIsAnInternalError) {
    zt::TempDir dir;
    std::string path = dir / "s";
    zt::expect_abort([&] {
        iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 0);
        // One byte more than the 128-byte keys that the golden streams accept.
        iswf_put_key(w, std::string(129, 'x').c_str(), 1);
    }, HQ4_ABORT_INTERNAL);
}

TEST(SubIndex, EntryLayout) {
    zt::TempDir dir;
    std::string path = dir / "s.1";
    subiswf* w = subiswf_open(std::fopen(path.c_str(), "wb"), 1);
    w->put(w, "apple", 300, 9);
    w->put(w, "apply", 1000, 0);
    EXPECT_EQ(w->close(w), HQ4_OK);
    // An entry is the location, the position plus one and the whole key with its zero. Position 9
    // is stored as 10, which is 14, and position 0 as 1, which is 02, so neither is a zero byte.
    // The second location is the full 1000, not a difference, and the key is not shortened against
    // its neighbour.
    EXPECT_EQ(zt::hex(zt::read_file(path)), "59 02 14 61 70 70 6C 65 00 D1 07 02 61 70 70 6C 79 00");

    path = dir / "empty.1";
    w = subiswf_open(std::fopen(path.c_str(), "wb"), 0);
    EXPECT_EQ(w->close(w), HQ4_OK);
    // Without entries the file stays empty; there is no closing zero as in the location stream.
    EXPECT_EQ(zt::read_file(path), "");
}

// Writes a bucket's location stream and sub-index as the bucket writers
// spend the budget; returns the keys (index in the list) given entries.
std::vector<size_t> entry_keys(const std::vector<KeyList>& lists, int interval, size_t* entries) {
    zt::TempDir dir;
    iswf* w = iswf_open(std::fopen((dir / "b").c_str(), "wb"), 0);
    subiswf* sub = subiswf_open(std::fopen((dir / "b.1").c_str(), "wb"), 0);
    subindex_budget budget;
    subindex_budget_start(&budget, interval);
    std::vector<size_t> keys;
    *entries = 0;
    for (size_t k = 0; k < lists.size(); ++k) {
        const KeyList& l = lists[k];
        w->put_key(w, l.key.c_str(), l.values[0]);
        // The budget is charged after the key and its first location are written, so an entry that
        // falls due points just past them.
        bool due = subindex_budget_spend(&budget, SUBINDEX_KEY_COST);
        for (size_t i = 0;; ++i) {
            if (due) {
                // The entry pairs the location just written with the position behind it. That
                // location is the base to which the differences stored from there on are added.
                sub->put(sub, l.key.c_str(), l.values[i], uint32_t(iswf_tell(w)));
                // A key with several entries is listed once, while the entry count goes up for
                // each of them.
                if (keys.empty() || keys.back() != k) keys.push_back(k);
                ++*entries;
            }
            if (i + 1 >= l.values.size()) break;
            w->put_loc(w, l.values[i + 1]);
            due = subindex_budget_spend(&budget, SUBINDEX_LOC_COST);
        }
    }
    w->close(w);
    sub->close(sub);
    return keys;
}

TEST(SubIndex, Spacing) {
    std::vector<KeyList> singles;
    char key[8];
    for (int i = 0; i < 200; ++i) {
        // The padding to four digits keeps the keys in ascending text order, as k0009 comes before
        // k0010.
        std::snprintf(key, sizeof key, "k%04d", i);
        singles.push_back({key, {uint32_t(i + 1)}});
    }
    size_t n;
    std::vector<size_t> keys = entry_keys(singles, SUBINDEX_INTERVAL, &n);
    // At 30 for a key, 66 keys spend 1980 and the 67th brings the sum to 2010, past the 2000 of
    // the interval. Counted from 0, that is key 66.
    EXPECT_EQ(keys, (std::vector<size_t>{66, 133}));  // every 67th key
    keys = entry_keys(singles, SUBINDEX_INTERVAL_TIER0, &n);
    ASSERT_GE(keys.size(), 3u);
    // Eight keys spend 240, which is not yet enough, and nine spend 270.
    EXPECT_EQ(keys[0], 8u);  // every 9th key
    EXPECT_EQ(keys[1], 17u);
    EXPECT_EQ(keys[2], 26u);

    KeyList many{"word", {}};
    for (uint32_t v = 1; v <= 2000; ++v) many.values.push_back(v * 3);
    keys = entry_keys({many}, SUBINDEX_INTERVAL, &n);
    // The list has 1999 locations after its first, so 29 remain after the entry, far too few for
    // another.
    EXPECT_EQ(n, 1u);  // 30 for the key, then 1970 locations
    keys = entry_keys({many}, SUBINDEX_INTERVAL_TIER0, &n);
    // The key and its locations spend 30 + 1999 = 2029 in all, and the smaller interval fits into
    // that eight times.
    EXPECT_EQ(n, 8u);
}

}  // namespace
