// The data-file steps that end a compaction cycle: each rewrites one data
// file (or one and the start of the next, or the whole tail) into the new
// location space, dropping the records of deleted documents.
#include "indexlib/commit.h"

#include "indexlib/dataset.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/indint.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

const char WHO[] = "index_compact_datafiles";
// Data files 0 .. G are rewritten whole (or merged when small); a file
// after them takes the rest of the files with it.
constexpr int GROUP = 4;
// With fewer slots than this, G shrinks to (slots - 2) / 2: 8 slots give 3, and 3 slots give 0. At
// ten, both rules give 4.
constexpr int GROUP_SLOTS = 10;

uint32_t units(const indint_datafile& f) { return f.doc.end - f.doc.first; }

// The three files of a slot, open for a fresh writing pass.
struct slot_output {
    const indint_datafile* slot;
    FILE* files[3];
    indint_writer writer;

    void open(const indint_datafile* s) {
        slot = s;
        files[0] = index_open_output(s->doc.path);
        files[1] = index_open_output(s->dir.path);
        files[2] = index_open_output(s->checkpoint.path);
        indint_writer_start(&writer, files[0], files[1], files[2], 0, 0);
    }
    void finish() {
        // The call without a document ends the writing pass. It must come before the three files
        // are finished, so that what it still writes is flushed and synced with them.
        indint_write_doc(nullptr, &writer, nullptr, 1);
        index_finish_output(files[0], slot->doc.path);
        index_finish_output(files[1], slot->dir.path);
        index_finish_output(files[2], slot->checkpoint.path);
    }
};

// Copies records of source while fewer than limit units are consumed (a
// counts from the units already consumed); answers a.
uint32_t copy(xstream* source, uint32_t a, uint32_t limit, slot_output& out, index_map_walk* walk) {
    indint_doc_header h;
    return index_copy_records(a, limit, source, &h, &out.writer, walk);
}

xstream* open_records(const indint_datafile& f) {
    xstream* s = hq4_xfopen(f.doc.path, "rb");
    HQ4_CHECK(s, HQ4_ABORT_OPEN, f.doc.path);
    return s;
}

void close_records(const indint_datafile& f, xstream* s) {
    HQ4_CHECK(s->ops->close(s) == HQ4_OK, HQ4_ABORT_CLOSE, f.doc.path);
}

// Skips n bytes of s; false when it ends first.
bool skip_bytes(xstream* s, uint32_t n) {
    while (n > 0) {
        if (s->cur == s->end) {
            // fill hands over the first byte of the new buffer as its result, so that byte is
            // already skipped and counted here.
            if (s->ops->fill(s) < 0) return false;
            --n;
            continue;
        }
        uint32_t chunk = uint32_t(s->end - s->cur) < n ? uint32_t(s->end - s->cur) : n;
        s->cur += chunk;
        n -= chunk;
    }
    return true;
}

// Enters the span behind the map record just reached. With the record at new 100, old 130 and the
// following one at new 200, old 250, shift becomes 30 and keep_limit 230: old starts 130 to 229
// move to 100 to 199, and 230 to 249 are dropped.
void walk_advance(index_map_walk* w) {
    uint32_t from = w->next_from, to = w->next_to;
    ++w->next_index;
    if (!w->map || !locmap_entry(w->map, w->next_index, &w->next_from, &w->next_to))
        w->next_from = w->next_to = HQ4_NONE;
    w->shift = to - from;
    w->keep_limit = w->next_from == HQ4_NONE ? HQ4_NONE : w->next_from + w->shift;
}

}  // namespace

void index_map_walk_start(index_map_walk* w, hq4_locmap* map) {
    w->map = map;
    w->next_index = 0;
    w->shift = 0;
    // Ahead of the first record nothing moves, so the shift is 0. Without a map both limits are
    // HQ4_NONE and the records are copied with their starts unchanged.
    if (!map || !locmap_entry(map, 0, &w->next_from, &w->next_to)) w->next_from = w->next_to = HQ4_NONE;
    w->keep_limit = w->next_from;
}

// The walk only moves forward, so records must arrive in ascending order of start, also across
// several calls that share one walk.
uint32_t index_copy_records(uint32_t a, uint32_t limit, xstream* source, indint_doc_header* header,
                            indint_writer* writer, index_map_walk* walk) {
    // The limit is tested before a record and not within it, so the last record copied may carry a
    // past the limit.
    while (a < limit) {
        if (indint_read_doc_header(header, source) != INDINT_READ_DONE) break;
        // A record fills whole units: header and text are rounded up, and the rest of the last
        // unit is padding.
        uint32_t size = (INDINT_HEADER_SIZE + header->length + INDINT_UNIT - 1) / INDINT_UNIT;
        a += size;
        while (header->start >= walk->next_to) walk_advance(walk);
        if (header->start < walk->keep_limit) {
            indint_doc doc{header->start - walk->shift, header->length, int(header->date), nullptr};
            indint_write_doc(&doc, writer, source, 0);
        } else {
            // A dropped record still counts in a, which measures the source and not the output.
            HQ4_CHECK(skip_bytes(source, header->length), HQ4_ABORT_INTERNAL, WHO);
        }
        // Both branches leave the source right after the text; skipping the padding puts it on the
        // next header.
        HQ4_CHECK(skip_bytes(source, size * INDINT_UNIT - INDINT_HEADER_SIZE - header->length), HQ4_ABORT_INTERNAL,
                  WHO);
    }
    return a;
}

// Each call rewrites at most one choice of files and stores in "mapped" how far the new location
// space reaches; the next call goes on from there. The sources stay untouched, as the output goes
// to unused slots and only the next dataset is changed.
int index_compact_datafiles(index_context* c) {
    if (c->propagate != c->buckets) return HQ4_OK;
    const int n = c->data_used;
    const int slots = c->data_count;
    const int G = slots < GROUP_SLOTS ? (slots - 2) / 2 : GROUP;
    uint64_t avg = 0;
    for (int i = 0; i <= G && i < n; ++i) avg += units(c->data[i]);
    // The divisor is G + 1 even when fewer files exist, so missing ones count as empty: with G =
    // 4, three files of 500 units average 300.
    avg /= uint64_t(G + 1);
    // An average of 800 gives low = 700 and high = 1200.
    const uint64_t low = avg - avg / 8, high = avg + avg / 2;
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += units(c->data[i]);

    HQ4_CHECK(c->mapped != HQ4_NONE, HQ4_ABORT_INTERNAL, WHO);
    const uint32_t m = c->mapped == 0 ? 1 : c->mapped;
    uint32_t first = HQ4_NONE, ignored;
    if (c->map) locmap_entry(c->map, 0, &first, &ignored);

    // The file to rewrite, and the first record start after it.
    int j = -1;
    // With no data file in use both keep these values, and the cycle ends below without a rewrite.
    uint32_t next_start = HQ4_NONE;
    for (int i = 0; i < n && j < 0; ++i) {
        uint32_t size = units(c->data[i]);
        // From here total is the size of the files after i.
        total -= size;
        int next = i + 1;
        while (next < n && units(c->data[next]) == 0) ++next;
        next_start = indint_next_start(c->data, n, i);
        // The tests go in order. The last file is always taken; an empty file followed by another
        // empty one is passed over, as are files that end at or before m, which are already done.
        // A file reaching beyond the first map record has to move. The others are rewritten only
        // to even out sizes: an early one when it is small and mode is 0, a later one when the
        // files behind it are together at least as large.
        bool take;
        if (i == n - 1)
            take = true;
        else if (size == 0 && next != i + 1)
            take = false;
        else if (next_start < m || (next_start == m && size != 0))
            take = false;
        else if (next_start > first)
            take = true;
        else if (i < G)
            take = size < low && c->mode == 0;
        else
            take = total >= size;
        if (take) j = i;
    }

    int k = n;
    if (j >= 0) {
        index_map_walk walk;
        index_map_walk_start(&walk, c->map);
        slot_output out;
        out.open(&c->data[k]);
        index_set_data_slot(c->next_ds, c->data[k].name, j);
        if (j < G) {
            xstream* s = open_records(c->data[j]);
            uint32_t a = copy(s, 0, HQ4_NONE, out, &walk);
            close_records(c->data[j], s);
            index_set_data_slot(c->next_ds, c->data[j].name, -1);
            // a counts consumed units, deleted documents included. With low 700 and high 1200, a
            // file of 500 units takes records of the next file until 1200 are consumed, and the
            // rest of that file becomes number j + 1. This needs a second unused slot.
            if (j + 1 < n && a <= low) {
                // A small file takes the start of the next one with it.
                const indint_datafile& f = c->data[j + 1];
                s = open_records(f);
                // high has 64 bits and the limit 32, so it is capped before the cast.
                a = copy(s, a, uint32_t(high > HQ4_NONE ? HQ4_NONE : high), out, &walk);
                out.finish();
                out.open(&c->data[k + 1]);
                // The same stream and walk go on, so the second output begins with the first
                // record that the first one did not take.
                copy(s, a, HQ4_NONE, out, &walk);
                close_records(f, s);
                next_start = indint_next_start(c->data, n, j + 1);
                index_set_data_slot(c->next_ds, c->data[k + 1].name, j + 1);
                index_set_data_slot(c->next_ds, f.name, -1);
                ++k;
            }
        } else {
            // The whole tail becomes the single file number j, so no file is left to rewrite after
            // it.
            for (int i = j; i < n; ++i) {
                xstream* s = open_records(c->data[i]);
                copy(s, 0, HQ4_NONE, out, &walk);
                close_records(c->data[i], s);
                index_set_data_slot(c->next_ds, c->data[i].name, -1);
            }
            next_start = HQ4_NONE;
        }
        out.finish();
    }
    index_set_param_count(c->next_ds, "mapped", next_start);
    if (next_start == HQ4_NONE) {
        // Starts behind the last slot written in this step, or at the first unused one when
        // nothing was written, so neither the new files nor those of the dataset in force are
        // emptied.
        for (int i = k + (j >= 0 ? 1 : 0); i < slots; ++i) {
            index_truncate_file(c->data[i].doc.path);
            index_truncate_file(c->data[i].dir.path);
            index_truncate_file(c->data[i].checkpoint.path);
        }
        // All data files are now in the new space, so the map is released and propagation can
        // start over at 0.
        if (c->locmap_name) dataset_set_bucket(c->next_ds, c->locmap_name, -1);
        index_set_param_int(c->next_ds, "propagate", 0);
    }
    return HQ4_OK;
}

}  // namespace hq4
