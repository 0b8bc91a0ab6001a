// Writing data files: records, directory steps and checkpoints.
#include "indexlib/counts.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/indint.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

// Low byte first, as le16 in the look-up code reads it. The unlocked calls need the FILE to be
// used by one thread at a time.
void put16(FILE* f, unsigned v) {
    putc_unlocked(int(v & 0xFF), f);
    putc_unlocked(int((v >> 8) & 0xFF), f);
}

void put24(FILE* f, uint32_t v) {
    putc_unlocked(int(v & 0xFF), f);
    putc_unlocked(int((v >> 8) & 0xFF), f);
    putc_unlocked(int((v >> 16) & 0xFF), f);
}

void put32(FILE* f, uint32_t v) {
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

// The record's size in bytes: the header and n bytes, rounded up to a
// whole unit.
uint32_t record_size(unsigned n) { return (INDINT_HEADER_SIZE + n + INDINT_UNIT - 1) & ~uint32_t(INDINT_UNIT - 1); }

// n bytes from source to out; the source must hold them all.
void copy_data(xstream* source, FILE* out, unsigned n) {
    while (n > 0) {
        // On an empty buffer, fill hands over the next byte itself, or a negative value at the
        // end. That byte is written here; the refilled buffer then goes out in chunks.
        if (source->cur == source->end) {
            int c = source->ops->fill(source);
            HQ4_CHECK(c >= 0, HQ4_ABORT_INTERNAL, nullptr);
            putc_unlocked(c, out);
            --n;
            continue;
        }
        size_t chunk = size_t(source->end - source->cur);
        // Stopping at n leaves the source just behind this document's data, even when the buffer
        // holds more.
        if (chunk > n) chunk = n;
        fwrite_unlocked(source->cur, 1, chunk, out);
        source->cur += chunk;
        n -= unsigned(chunk);
    }
}

void write_record(const indint_doc* doc, indint_writer* w, xstream* source) {
    // The length field has 16 bits: a longer record could not be read back.
    HQ4_CHECK(doc->length <= 0xFFFF, HQ4_ABORT_INTERNAL, nullptr);
    FILE* f = w->records;
    put16(f, doc->length);
    put16(f, unsigned(doc->date) & 0xFFFF);
    write_u64le(f, doc->start);
    if (source)
        copy_data(source, f, doc->length);
    else if (doc->length)
        fwrite_unlocked(doc->data, 1, doc->length, f);
    // Padding keeps the next record on a unit boundary: 10 data bytes make 22 with the header, so
    // 10 zeros follow to reach 32.
    for (uint32_t i = INDINT_HEADER_SIZE + doc->length; i < record_size(doc->length); ++i) putc_unlocked(0, f);
}

// Describes the previous record, whose directory step is about to be written at dir_index, so a
// look-up can start its walk from that entry.
void write_checkpoint(indint_writer* w) {
    FILE* f = w->checkpoints;
    write_u64le(f, w->offset);
    put16(f, unsigned(w->prev_date) & 0xFFFF);
    put32(f, w->dir_index);
    write_u64le(f, w->prev_start);
}

}  // namespace

void indint_writer_start(indint_writer* w, FILE* records, FILE* directory, FILE* checkpoints,
                         uint32_t dir_index, uint32_t offset) {
    w->records = records;
    w->directory = directory;
    w->checkpoints = checkpoints;
    w->prev_date = 0;
    w->dir_index = dir_index;
    w->offset = offset;
    w->prev_start = 0;
    w->prev_size = 0;
    w->limit = INDINT_START_LIMIT;
    w->countdown = 0;
    w->has_prev = 0;
}

// A step needs the following record's start and date, so each call writes its own record but the
// step of the one before. The closing call supplies the last record's step, always 0, which makes
// entries and records equal in number.
void indint_write_doc(const indint_doc* doc, indint_writer* w, xstream* source, int closing) {
    if (!closing) write_record(doc, w, source);
    if (w->has_prev) {
        // Zero at the first record, after an unencoded step and after 100 encoded ones, which
        // bounds the walk from a checkpoint.
        if (w->countdown == 0) {
            write_checkpoint(w);
            w->countdown = 100;
        }
        uint32_t entry = 0;
        if (!closing) {
            uint32_t start_diff = doc->start - w->prev_start;
            long date_diff = long(doc->date) - long(w->prev_date);
            // Each value must fit its bit field. A 2-unit record, start difference 300 and date
            // difference 1 give 2 << 14 | 17 << 19 | 300. A record has at least one unit, so an
            // encoded step is never 0.
            if (w->prev_size < 32 && start_diff < w->limit && date_diff >= -16 && date_diff <= 15)
                entry = w->prev_size << 14 | uint32_t(date_diff + 16) << 19 | start_diff;
        }
        // A 0 step sends the look-up to the next checkpoint, so the following call must write one.
        if (entry == 0)
            w->countdown = 0;
        else
            --w->countdown;
        put24(w->directory, entry);
        w->offset += w->prev_size;
        ++w->dir_index;
    }
    if (closing) return;
    w->has_prev = 1;
    w->prev_size = record_size(doc->length) / INDINT_UNIT;
    w->prev_date = doc->date;
    w->prev_start = doc->start;
}

}  // namespace hq4
