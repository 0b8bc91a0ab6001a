// Fuzzes the readers of data files and location-map files with damaged
// bytes. Damage may end in the engine's abort routine (the hook turns that
// into an exception here); anything else must stay inside its buffers, and
// what a look-up or a map search answers must agree with the bytes.
//
// Input: a byte choosing 1 to 3 data files, then for each its record file,
// directory and checkpoints, then the map file, each as a 2-byte length and
// that many bytes; the rest is 4-byte locations, the first of them maxloc.
#include "indexlib/counts.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/indint.h"
#include "indexlib/isr.h"
#include "indexlib/isr_delete.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace hq4;

namespace {

using fuzz::aborted;
using fuzz::check;
using fuzz::put;

const std::string& work_dir() {
    static std::string dir = fuzz::make_work_dir(
        "doctable", {"/d0", "/d0.1", "/d0.2", "/d1", "/d1.1", "/d1.2", "/d2", "/d2.1", "/d2.2", "/locmap"});
    return dir;
}

struct input : fuzz::input {
    bool u32(uint32_t* v) {
        if (left < 4) return false;
        *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
};

// Fields ascending: what the binary searches assume.
bool ascending(const hq4_locmap* m) {
    for (uint32_t i = 1; i < m->count; ++i)
        if (m->pairs[i][0] < m->pairs[i - 1][0] || m->pairs[i][1] < m->pairs[i - 1][1]) return false;
    return true;
}

// A map as deleted runs give it: each run ends before the next begins in
// the old space, and the shift never shrinks.
bool from_runs(const hq4_locmap* m) {
    for (uint32_t i = 0; i < m->count; ++i) {
        uint32_t from = m->pairs[i][0], to = m->pairs[i][1];
        if (to < from) return false;
        if (i + 1 < m->count) {
            uint32_t nfrom = m->pairs[i + 1][0], nto = m->pairs[i + 1][1];
            if (nfrom < from || nto - nfrom < to - from || uint64_t(nfrom) + (to - from) < to) return false;
        }
    }
    return true;
}

// The map's searches against a scan of its records.
void check_map(hq4_locmap* m, const std::vector<uint32_t>& values) {
    bool sorted = ascending(m);
    for (uint32_t x : values) {
        uint32_t from = x, to = 0;
        long i = locmap_find_from(m, &from, &to);
        uint32_t f2 = 0, t2 = x;
        long j = locmap_find_to(m, &f2, &t2);
        uint32_t y = locmap_map(m, x);
        check(i >= -1 && i < long(m->count) && j >= -1 && j < long(m->count));
        if (!sorted) continue;
        long last_from = -1, last_to = -1;
        for (uint32_t k = 0; k < m->count; ++k) {
            if (m->pairs[k][0] <= x) last_from = long(k);
            if (m->pairs[k][1] <= x) last_to = long(k);
        }
        check(i == last_from && j == last_to);
        check(y == (i < 0 ? x : x + to - from));
    }
}

// The delete filter over every location 1, 2, 3, ...: it ends its steps,
// and over a map of deleted runs its output ascends.
void check_filter(hq4_locmap* m, const std::vector<uint32_t>& targets) {
    bool runs = from_runs(m);
    isr* f = isr_delete_open(isrp_null_open_all("k"), m);
    uint32_t last = 0;
    for (int n = 0; n < 64 && f->loc != HQ4_NONE; ++n) {
        check(!runs || n == 0 || f->loc > last);
        last = f->loc;
        if (n < int(targets.size()) && targets[size_t(n)] > f->loc) {
            f->skip_to(f, targets[size_t(n)], HQ4_NONE);
            check(!runs || f->loc >= targets[size_t(n)]);
        } else
            f->next(f);
    }
    check(f->close(f) == 0);
}

void look_up(const indint_table* t, uint32_t a) {
    indint_found found;
    if (indint_find_doc(t, a, &found) != 0) return;
    check(found.start <= a && a < found.end && found.file >= 0 && found.file < t->count);
    // Read the record as a fetch does; the stream goes back to its pool
    // whatever happens.
    indint_datafile* df = &t->files[found.file];
    xstream* s = indint_get_doc_stream(df);
    try {
        indint_doc_header h;
        if (s->ops->seek(s, long(found.offset) * 16, 0) == 0 && indint_read_doc_header(&h, s))
            for (unsigned i = 0; i < h.length && xs_getc(s) >= 0; ++i) {
            }
    } catch (const aborted&) {
        indint_put_doc_stream(df, s);
        throw;
    }
    indint_put_doc_stream(df, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    input in{data, size};
    int nfiles = 1;
    if (in.left) {
        nfiles = 1 + in.p[0] % 3;
        ++in.p;
        --in.left;
    }
    std::vector<std::string> names;
    for (int i = 0; i < nfiles; ++i) {
        std::string name = "d" + std::to_string(i);
        names.push_back(name);
        put(dir + "/" + name, in.segment());
        put(dir + "/" + name + ".1", in.segment());
        put(dir + "/" + name + ".2", in.segment());
    }
    put(dir + "/locmap", in.segment());
    std::vector<uint32_t> values;
    for (uint32_t v; values.size() < 17 && in.u32(&v);) values.push_back(v);
    uint32_t maxloc = values.empty() ? 100 : values[0];

    hq4_locmap* map = nullptr;
    xstream* ms = hq4_xfopen((dir + "/locmap").c_str(), "rb");
    check(ms != nullptr);
    try {
        map = hq4_locmap_file(ms);
    } catch (const aborted&) {
        ms->ops->close(ms);
    }
    if (map) {
        check_map(map, values);
        check_filter(map, values);
    }

    std::vector<indint_datafile> files(static_cast<size_t>(nfiles));
    for (int i = 0; i < nfiles; ++i) indint_datafile_init(&files[size_t(i)], dir.c_str(), names[size_t(i)].c_str(), i);
    indint_datafiles_measure(files.data(), nfiles, 0);
    indint_table t{files.data(), nfiles, maxloc, map, maxloc % 2 ? 0 : HQ4_NONE};
    for (size_t i = 1; i < values.size(); ++i) {
        try {
            look_up(&t, values[i]);
        } catch (const aborted&) {
        }
    }
    for (indint_datafile& f : files) indint_datafile_free(&f);
    if (map) locmap_release(map);
    return 0;
}
