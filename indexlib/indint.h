// The document table: one stored record per document in data files that
// are found by location. A data file is three files: <name> holds the
// records (each at a multiple of 16 bytes: u16 length, u16 date, 8-byte
// start location, data, zero padding), <name>.1 one 3-byte step per
// record (start difference in bits 0-13, record size in 16-byte units in
// bits 14-18, date difference + 16 in bits 19-23; 0 = not encoded, see the
// next checkpoint), <name>.2 the 22-byte checkpoints (8-byte record
// offset in units, u16 date, u32 directory index, 8-byte start).
#pragma once

#include "indexlib/counts.h"
#include "indexlib/hq4_result.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct xstream;
struct hq4_locmap;

inline constexpr int INDINT_POOL_SIZE = 50;
inline constexpr uint32_t INDINT_START_LIMIT = 16384;
// Records start at multiples of this; sizes and offsets count in it.
inline constexpr int INDINT_UNIT = 16;
// u16 length, u16 date, 8-byte start.
inline constexpr int INDINT_HEADER_SIZE = 12;
static_assert(INDINT_HEADER_SIZE == 2 + 2 + U64LE_SIZE);
// One directory step.
inline constexpr int INDINT_STEP_SIZE = 3;
// 8-byte offset, u16 date, u32 directory index, 8-byte start.
inline constexpr int INDINT_CHECKPOINT_SIZE = 22;
static_assert(INDINT_CHECKPOINT_SIZE == U64LE_SIZE + 2 + 4 + U64LE_SIZE);

// What the record readers answer: a record was read, or the stream ended
// before it.
inline constexpr int INDINT_READ_DONE = 1;
inline constexpr int INDINT_READ_END = 0;

// One of the three files of a data file: its path, a pool of idle read
// streams, and its range (record units, directory entries, or checkpoint
// numbers counted across the data files in use).
struct indint_pool {
    char* path;
    xstream* streams[INDINT_POOL_SIZE];
    int created;   // streams opened through the pool, counted up to 50
    int waiting;   // idle streams in the pool
    uint32_t first;
    uint32_t end;
};

// A data-file slot.
struct indint_datafile {
    char* name;
    int slot;      // -1: unused
    indint_pool doc;
    indint_pool dir;
    indint_pool checkpoint;
};

// The data files in use, in slot order, with what a look-up needs of the
// index beside them: the highest location and, while data files are still
// in the space before a compaction, the location map and the mapped
// boundary (0xFFFFFFFF: none).
struct indint_table {
    indint_datafile* files;
    int count;
    uint32_t maxloc;
    hq4_locmap* map;
    uint32_t mapped;
};

struct indint_doc_header {
    unsigned length;
    unsigned date;
    uint32_t start;
};

struct indint_checkpoint {
    uint32_t offset;      // record offset in 16-byte units
    unsigned date;
    uint32_t dir_index;
    uint32_t start;
};

// What a look-up finds: the containing record and its span [start, end).
struct indint_found {
    uint32_t offset;
    unsigned date;
    uint32_t dir_index;
    uint32_t start;
    uint32_t end;
    int file;             // index into the table's files
};

// A document as the writer takes it.
struct indint_doc {
    uint32_t start;
    unsigned length;      // at most 65535
    int date;             // days since 1 January 1970
    const void* data;
};

struct indint_writer {
    FILE* records;
    FILE* directory;
    FILE* checkpoints;
    int prev_date;
    uint32_t dir_index;   // entries written so far
    uint32_t offset;      // the previous record's offset in units
    uint32_t prev_start;
    uint32_t prev_size;   // in units
    uint32_t limit;       // start differences at or above it are not encoded
    int countdown;
    int has_prev;
};

// Sets up a record: paths <directory>/<name>, .1 and .2 (the name alone
// when it begins with "/" or the directory is empty), empty pools and
// ranges.
void indint_datafile_init(indint_datafile* f, const char* directory, const char* name, int slot);
// Sets the ranges of the files in use from the sizes of their files:
// units, entries, and checkpoints numbered from the total of the earlier
// files. A missing file counts as empty when allow_missing is set and is
// otherwise HQ4_ABORT_STAT naming it.
void indint_datafiles_measure(indint_datafile* files, int count, int allow_missing);
// Closes the pooled streams (every stream taken must be back:
// HQ4_ABORT_INTERNAL otherwise; a failed close is HQ4_ABORT_CLOSE naming
// the path) and frees the paths.
void indint_datafile_free(indint_datafile* f);

// A writing pass: has-previous clear, countdown 0, start-difference limit
// 16384, the directory index and offset 0 for a new file or those of the
// copy being continued.
void indint_writer_start(indint_writer* w, FILE* records, FILE* directory, FILE* checkpoints,
                         uint32_t dir_index, uint32_t offset);
// Appends one record (its data copied from source when one is given) and
// the directory step from the previous record; a closing call (doc
// ignored) ends the pass. A length above 65535, or a source that ends
// before it, is HQ4_ABORT_INTERNAL.
void indint_write_doc(const indint_doc* doc, indint_writer* w, xstream* source, int closing);

// INDINT_READ_DONE and the header; INDINT_READ_END when the stream ends
// before it. A header cut off after its length is HQ4_ABORT_INTERNAL.
int indint_read_doc_header(indint_doc_header* h, xstream* s);
// INDINT_READ_DONE and the checkpoint; INDINT_READ_END at the end of the
// stream. A checkpoint cut off after its first field is
// HQ4_ABORT_INTERNAL.
int indint_read_checkpoint(indint_checkpoint* c, xstream* s);

// HQ4_OK and the record that contains location a; HQ4_FAILED for 0,
// HQ4_NONE and locations beyond the last record. A damaged table aborts
// (HQ4_ABORT_INTERNAL, HQ4_ABORT_SEEK, HQ4_ABORT_READ), the streams it held
// given back first.
int indint_find_doc(const indint_table* t, uint32_t a, indint_found* out);

// The first record start of the data files after files[i] (of count)
// that have records, read from its first checkpoint; HQ4_NONE when none
// has. HQ4_ABORT_SEEK and HQ4_ABORT_READ as indint_find_doc.
uint32_t indint_next_start(indint_datafile* files, int count, int i);

// Pooled read streams on the three files of a data file: an idle stream,
// or a new one (HQ4_ABORT_OPEN naming the path when the file does not
// open). Putting back more streams than were taken is HQ4_ABORT_INTERNAL.
xstream* indint_get_doc_stream(indint_datafile* f);
void indint_put_doc_stream(indint_datafile* f, xstream* s);
xstream* indint_get_dir_stream(indint_datafile* f);
void indint_put_dir_stream(indint_datafile* f, xstream* s);
xstream* indint_get_checkpoint_stream(indint_datafile* f);
void indint_put_checkpoint_stream(indint_datafile* f, xstream* s);

}  // namespace hq4
