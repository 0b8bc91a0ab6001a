// Fuzzes the bucket-file readers over damaged location streams and
// sub-indexes. Damage may end in the engine's abort routine (the hook
// turns that into an exception here); otherwise the readers must stay in
// their buffers and keep their promises: locations ascend within a key,
// prev_loc is the location before, skip_to reaches its target.
//
// Input: the stream, the sub-index, the location map and the start key,
// each as a 2-byte length and that many bytes; the rest drives the reader,
// one operation per byte (with a 4-byte target for skips).
#include "indexlib/counts.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrpf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace hq4;

namespace {

using fuzz::aborted;
using fuzz::check;
using fuzz::put;

const std::string& work_dir() {
    static std::string dir = fuzz::make_work_dir("bucket", {"/b", "/b.1", "/map"});
    return dir;
}

struct input : fuzz::input {
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(left ? (--left, *p++) : 0);
        return v;
    }
};

xstream* open_stream(const std::string& path) {
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    check(s != nullptr);
    return s;
}

// Opens a reader; on an abort while opening, closes the streams it was
// given (the reader's own record is lost) and returns null.
isrpf* open_reader(const std::string& dir, bool with_sub, const std::string& start, hq4_locmap* map) {
    xstream* s = open_stream(dir + "/b");
    xstream* ss = with_sub ? open_stream(dir + "/b.1") : nullptr;
    subisrf* sub = nullptr;
    hq4_locmap* held = nullptr;
    try {
        if (ss) sub = subisrf_open(ss);
        if (map) held = locmap_retain(map);
        return isrpf_open_full(s, sub, start.c_str(), held);
    } catch (const aborted&) {
        if (ss) ss->ops->close(ss);
        s->ops->close(s);
        if (held) locmap_release(held);
        return nullptr;
    }
}

// Steps through the reader as the operation bytes say.
void drive(isrpf* r, input in, bool mapped, bool concat) {
    for (int n = 0; n < 512; ++n) {
        int op = in.byte();
        if (op < 0) break;
        uint32_t before = r->loc;
        switch (op % 4) {
        case 0:
            r->next(r);
            if (before != HQ4_NONE) check(r->prev_loc >= before);
            if (!mapped && !concat && r->loc != HQ4_NONE) check(r->loc > before && r->prev_loc == before);
            break;
        case 1:
            r->next_key(r);
            check(r->prev_loc == 0);
            break;
        default: {
            uint32_t target = op % 4 == 2 ? before + uint32_t(op) : in.u32();
            check(r->skip_to(r, target, op & 0x80 ? target : HQ4_NONE) == 1);
            if (!mapped) check(r->loc >= target);
            if (before >= target) check(r->loc == before);
            if (!mapped && !concat && r->loc != HQ4_NONE) check(r->prev_loc < r->loc);
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    input in{data, size};
    put(dir + "/b", in.segment());
    put(dir + "/b.1", in.segment());
    std::string map_bytes = in.segment();
    std::string start = in.segment();
    start = start.substr(0, start.find('\0')).substr(0, 128);

    hq4_locmap* map = nullptr;
    if (!map_bytes.empty() && map_bytes.size() % 16 == 0) {
        put(dir + "/map", map_bytes);
        xstream* ms = open_stream(dir + "/map");
        try {
            map = hq4_locmap_file(ms);
        } catch (const aborted&) {
            ms->ops->close(ms);  // records that are not runs of a compaction
        }
    }

    // The whole stream, as commit reads a bucket.
    if (isrpf* r = open_reader(dir, false, "", nullptr)) {
        try {
            for (int keys = 0; r->key[0] && keys < 10000; ++keys) {
                std::string key = r->key;
                for (uint32_t prev = 0; r->loc != HQ4_NONE; r->next(r)) {
                    check(r->prev_loc == prev && r->loc > prev);
                    prev = r->loc;
                }
                r->next_key(r);
                check(!r->key[0] || r->prev_loc == 0);
            }
        } catch (const aborted&) {
        }
        r->close(r);
    }

    // Sub-index searches.
    xstream* ss = open_stream(dir + "/b.1");
    subisrf* sub = nullptr;
    try {
        sub = subisrf_open(ss);
        for (int i = 0; i < 4; ++i) {
            sub->seek(sub, start.c_str(), uint32_t(i) * 3);
            for (int j = 0; j < 3 && sub->L != HQ4_NONE; ++j) sub->next(sub);
        }
    } catch (const aborted&) {
    }
    if (sub)
        sub->close(sub);
    else
        ss->ops->close(ss);

    // A word look-up with the sub-index, concatenated with a second reader
    // of the same word, and mapped when there is a map.
    if (isrpf* r = open_reader(dir, true, start, map)) {
        bool concat = false;
        if (std::string(r->key) == start && start.size())
            if (isrpf* other = open_reader(dir, true, start, nullptr)) {
                r->append(r, other);
                concat = true;
            }
        try {
            drive(r, in, map != nullptr, concat);
        } catch (const aborted&) {
        }
        r->close(r);
    }
    if (map) locmap_release(map);
    return 0;
}
