// The steps of a commit and of a compaction step. Each writes only files
// that the dataset in force does not name as live (spare bucket slots,
// unused data-file slots, the location-map file while no map is in
// force), as new files synced to disk, and records the change in the
// context's next dataset; index_commit then replaces the dataset file.
#pragma once

#include "indexlib/hq4_result.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace hq4 {

struct dataset;
struct index_object;
struct index_context;
struct index_bucket;
struct indint_doc_header;
struct indint_writer;
struct hq4_locmap;
struct isr;
struct isrp;
struct iswf;
struct xstream;

// The commit proper (flag 0) or a compaction step (flag 1): HQ4_OK for
// flag 0, the new "propagate" value for flag 1, or a refusal of
// index_makestable.
int index_commit(index_object* ix, int* version, int flag);

// Writes the queued postings and deleted markers into the newest tier:
// directly into a new tier while fewer than tiers wanted are in use, else
// merged into the newest tier through the new tier's spare slot. *base
// receives the location after the last one used. HQ4_OK.
int index_write_new_postings(index_context* c, uint32_t* base);
// Writes every key of reader with its locations through writer (which
// stays the caller's), its counts to count_path and the two sub-indexes
// to loc_sub_path (an entry per interval of budget) and count_sub_path.
void index_write_bucket(isr* reader, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval);
// Writes the merge of whole location streams (one bucket number of
// several tiers, read without a location map) through writer and into the
// other three files: byte for byte what index_write_bucket writes for
// hq4_isr_merge over their file readers, read in large blocks. Closes the
// streams: HQ4_OK, or HQ4_FAILED when one of them had a read error.
// Damaged streams are HQ4_ABORT_READ, as for the file reader.
int index_merge_streams(xstream** streams, int n, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval);
// For tests only: the read buffer of index_merge_streams (0: the default).
void index_testing_merge_buffer(size_t size);
// Appends the queued documents to a data file: a new one while more than
// two slots are unused, else a copy of the last one extended. HQ4_OK.
int index_append_documents(index_context* c);
// Propagates the next bucket number of the cycle into its target tier,
// ending the cycle after the last one. HQ4_OK.
int propagate_index(index_context* c);
// Once every bucket is propagated: rewrites one data file (or one and a
// part, or the tail) into the new location space. HQ4_OK.
int index_compact_datafiles(index_context* c);

// Where a data-file rewrite stands in the location map: records of
// deleted documents lie from keep_limit up to next_to.
struct index_map_walk {
    hq4_locmap* map;   // or null
    long next_index;
    uint32_t next_from, next_to;
    uint32_t shift;    // of the current record
    uint32_t keep_limit;
};
void index_map_walk_start(index_map_walk* w, hq4_locmap* map);
// Copies records of source while fewer than limit units were consumed,
// dropping deleted documents and moving the others into the new space;
// answers the units consumed, a included.
uint32_t index_copy_records(uint32_t a, uint32_t limit, xstream* source, indint_doc_header* header,
                            indint_writer* writer, index_map_walk* walk);

// Empty the four files of a bucket slot, or one file, when not empty.
void index_truncate_bucket(const index_bucket* b);
void index_truncate_file(const char* path);
// An empty file at path, also when there was none: a bucket that the
// dataset is about to name must have all its files.
void index_empty_file(const char* path);

// A new output file for the commit (HQ4_ABORT_STILL_OPEN when this
// process reads it, HQ4_ABORT_CREATE naming it when it cannot be made),
// and its end: flushed and synced to disk, or HQ4_ABORT_FLUSH naming it.
FILE* index_open_output(const char* path);
void index_finish_output(FILE* f, const char* path);
// A reader over a whole location stream (HQ4_ABORT_OPEN naming it when
// the file does not open).
isrp* index_open_whole_stream(const char* path);
// The stream of a file the step reads (HQ4_ABORT_OPEN naming it when it
// does not open).
xstream* index_open_input(const char* path);

// Changes of the next dataset: an index entry's tier, bucket and flag; a
// data entry's number; parameters as decimal text and as counts ("$" for
// 0xFFFFFFFF).
void index_set_slot(dataset* ds, const char* name, int tier, int bucket, int locmap);
void index_set_data_slot(dataset* ds, const char* name, int slot);
void index_set_param_int(dataset* ds, const char* name, int value);
void index_set_param_count(dataset* ds, const char* name, uint32_t value);

}  // namespace hq4
