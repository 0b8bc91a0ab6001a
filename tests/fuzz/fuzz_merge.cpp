// Fuzzes the merge of whole location streams against the merge reader:
// streams made by the writer from the input (keys, shared and apart,
// locations with gaps of every code length, repeats across streams) are
// merged both ways, through small and large read buffers, and the four
// files of both must be the same bytes.
//
// Input: a byte choosing the read buffer and the sub-index interval, then
// per stream a 2-byte length and its bytes: pairs of a key byte and a
// count, each count followed by that many gap bytes.
#include "indexlib/commit.h"
#include "indexlib/counts.h"
#include "indexlib/isr.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"
#include "indexlib/xstdio.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

using fuzz::check;

constexpr int STREAMS = 4;

const std::string& work_dir() {
    static std::string dir = fuzz::make_work_dir(
        "merge", {"/s0", "/s1", "/s2", "/s3", "/a", "/a.1", "/a.2", "/a.3", "/b", "/b.1", "/b.2", "/b.3"});
    return dir;
}

using Lists = std::map<std::string, std::set<uint32_t>>;

// Keys from a small alphabet, so that streams share keys and prefixes.
std::string key_of(int k) {
    static const char* const stems[] = {"a", "ab", "abc", "b", " - DELETED - ", "\xe9", "zz", "z"};
    std::string s = stems[k & 7];
    for (int i = 0; i < (k >> 3 & 3); ++i) s += char('a' + (k >> (5 + i) & 1));
    return s;
}

Lists lists_of(const std::string& bytes, uint32_t base) {
    Lists l;
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        std::string key = key_of(static_cast<unsigned char>(bytes[i]));
        int n = static_cast<unsigned char>(bytes[i + 1]) % 64 + 1;
        i += 2;
        uint32_t v = base;
        std::set<uint32_t>& s = l[key];
        for (int j = 0; j < n && i < bytes.size(); ++j, ++i) {
            unsigned g = static_cast<unsigned char>(bytes[i]);
            // Gaps of one to five code bytes.
            uint32_t gap = g < 128 ? g + 1 : g < 192 ? (g << 7) : g < 240 ? (g << 15) : (uint32_t(g) << 23);
            if (v > 0xF0000000u - gap) break;
            v += gap;
            s.insert(v);
        }
        if (s.empty()) s.insert(base + 1);
    }
    return l;
}

void write_stream(const std::string& path, const Lists& lists) {
    iswf* w = iswf_open(std::fopen(path.c_str(), "wb"), 0);
    check(w->file != nullptr);
    for (const auto& [key, locs] : lists) {
        auto it = locs.begin();
        w->put_key(w, key.c_str(), *it);
        for (++it; it != locs.end(); ++it) w->put_loc(w, *it);
    }
    check(w->close(w) == HQ4_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    fuzz::input in{data, size};
    int setting = in.byte();
    if (setting < 0) return 0;
    index_testing_merge_buffer(setting & 1 ? 0 : size_t(16 + (setting >> 1)));
    int interval = setting & 2 ? SUBINDEX_INTERVAL : SUBINDEX_INTERVAL_TIER0;
    std::vector<std::string> paths;
    for (int i = 0; i < STREAMS && in.left; ++i) {
        std::string bytes = in.segment();
        // Overlapping streams on odd settings, else each above the one before.
        uint32_t base = setting & 4 ? 0 : uint32_t(i) * 0x10000000u;
        paths.push_back(dir + "/s" + std::to_string(i));
        write_stream(paths.back(), lists_of(bytes, base));
    }

    std::vector<isrp*> readers;
    for (const std::string& p : paths) readers.push_back(isrpf_open(hq4_xfopen(p.c_str(), "rb")));
    isrp* merged = hq4_isr_merge(readers.data(), int(readers.size()));
    std::string a = dir + "/a", b = dir + "/b";
    iswf* w = iswf_open(index_open_output(a.c_str()), 0);
    index_write_bucket(merged, w, (a + ".1").c_str(), (a + ".2").c_str(), (a + ".3").c_str(), interval);
    check(merged->close(merged) == HQ4_OK);
    check(w->close(w) == HQ4_OK);

    std::vector<xstream*> streams;
    for (const std::string& p : paths) streams.push_back(hq4_xfopen(p.c_str(), "rb"));
    w = iswf_open(index_open_output(b.c_str()), 0);
    check(index_merge_streams(streams.data(), int(streams.size()), w, (b + ".1").c_str(), (b + ".2").c_str(),
                              (b + ".3").c_str(), interval) == HQ4_OK);
    check(w->close(w) == HQ4_OK);
    for (const char* suffix : {"", ".1", ".2", ".3"}) check(fuzz::slurp(a + suffix) == fuzz::slurp(b + suffix));
    index_testing_merge_buffer(0);
    return 0;
}
