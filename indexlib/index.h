// A process's open view of one index directory: a context built from the
// dataset (parameters, tiers of bucket records, data files, location map)
// with the streams that keep those files open, replaced by a fresh one
// after every commit. The object also carries what the next commit
// consumes: pending document lists, deleted locations, update settings.
#pragma once

#include <cstdint>

#include "indexlib/ctxlock.h"
#include "indexlib/dataset.h"
#include "indexlib/hq4_result.h"
#include "indexlib/indint.h"

namespace hq4 {

struct xstream;
struct hq4_locmap;
struct doclist;

// One index entry of the dataset.
struct index_bucket {
    char* name;
    int bucket;        // -1: spare
    int locmap;        // locations go through the location map when read
    char* loc_path;    // name
    xstream* loc;
    char* loc_sub_path;  // name.1
    xstream* loc_sub;
    char* count_path;    // name.2
    xstream* count;
    char* count_sub_path;  // name.3
    xstream* count_sub;
    int markers_absent;    // marker words a look-up found missing here, one bit each
};

struct index_tier {
    index_bucket* records;
    int count;
    int capacity;
};

struct index_context {
    hq4_ctx_lock lock;
    char* directory;
    dataset* ds;
    dataset* next_ds;
    uint32_t maxloc;
    uint32_t mapped;          // as stored (pre-compaction space)
    uint32_t mapped_current;  // in the current location space
    int propagate;
    int version;
    int spaces;
    int buckets;              // numbered buckets of tier 0
    index_tier tiers[DATASET_MAX_TIERS];
    int tier_count;
    int nonempty_tiers;
    int tierswanted;
    int tierswanted_loaded;
    int mode;
    int mode_loaded;
    indint_datafile* data;
    int data_count;
    int data_used;
    int data_capacity;
    hq4_locmap* map;
    char* locmap_path;
    char* locmap_name;
    int locmap_number;        // -1: no location map
    xstream* locmap_stream;
    doclist* pending;         // oldest first
    doclist* pending_tail;
    uint64_t* deleted;
    int deleted_count;
    int deleted_capacity;
};

struct index_locks;

struct index_object {
    index_context* current;
    index_context* previous;
    // Set once a commit wrote a dataset, cleared by a successful reopen:
    // the current context no longer describes the dataset in force.
    int needs_reopen;
    // The writing handle's lock records (index_attach_locks), or null.
    index_locks* locks;
    int readers_waited;       // the once-only wait before the first step ran
};

inline constexpr int INDEX_DELETED_INITIAL = 1024;

// Once per process, before the first open: sets up the read-stream layer
// (a failure is HQ4_ABORT_INTERNAL naming "xstdio_init"); HQ4_OK.
int index_init();

// Opens the index in directory, creating its default dataset and the
// files of its numbered buckets and data files when the dataset is
// missing; *version (when given) receives the dataset's version. The
// object is the caller's until index_close. Null when the directory is
// missing, the dataset cannot be read or made, or the location map it
// names cannot be opened; nothing is printed. A dataset that breaks the
// consistency rules is HQ4_ABORT_DATASET; a data file of an existing index
// without status HQ4_ABORT_STAT; creating files can raise
// HQ4_ABORT_STILL_OPEN, HQ4_ABORT_CREATE and HQ4_ABORT_FLUSH naming the
// file; loading the location map, HQ4_ABORT_OPEN naming "hq4_xdup" and the
// aborts of hq4_locmap_file.
index_object* index_open(const char* directory, int* version);
// The same without creating anything.
index_object* index_open_existing(const char* directory, int* version);
// Takes each context exclusively, frees both contexts (their kept and
// pooled streams, location map, datasets, queued lists and deleted
// locations) and the object. A null object does nothing. A failed stream
// close is HQ4_ABORT_CLOSE; a pooled stream not given back, or a location
// map whose release reports an error, HQ4_ABORT_INTERNAL.
void index_close(index_object* ix);
// After a commit: builds a fresh current context from the dataset (never
// creating one) and frees the old one once lock_try_write takes it, and
// any earlier previous context first. Work queued on the old context and
// not committed moves to the new one. HQ4_OK, or HQ4_FAILED when the new
// context cannot be built or its files opened; the object then keeps its
// current context. Aborts as index_open and index_close.
int index_reopen(index_object* ix);
// Makes dataset.old current again when the current version is version + 1
// and dataset.old holds version, then reopens: the reopen's result, or
// HQ4_FAILED (no file touched) when those do not hold, dataset.old cannot
// be read, or the rename fails.
int index_rollback(index_object* ix, int version);
// Deletes the files of a dataset a commit left, then those of the current
// dataset and the dataset file, and closes the object: HQ4_OK. HQ4_FAILED
// when a dataset file was not deleted; the object then stays open, without
// the dataset that was handed to the removal.
int index_remove(index_object* ix);
// HQ4_OK.
int index_check(index_object* ix);
// Takes the retired context exclusively and frees it (a commit's first
// step); nothing without one.
void index_free_previous(index_object* ix);

// The lock records of the handle that writes through ix (mode "rw"), or
// null. Before the first commit or compaction step of ix writes a file,
// it waits once for read.lock exclusively (index_locks_sync): a reader of
// an older version, left by a writer that ended before its own wait,
// could otherwise open a spare file that the step overwrites.
void index_attach_locks(index_object* ix, index_locks* locks);

// What a commit answers when it refuses to run (nothing written):
// HQ4_FAILED when the dataset cannot be read; INDEX_COMMIT_NOT_REOPENED
// when an earlier commit's dataset is in force but the object was not
// reopened after it; INDEX_COMMIT_TOO_MANY_LOCATIONS when the queued
// documents would not fit below 0xFFFFFFFF (they stay queued);
// INDEX_COMMIT_NO_WAIT when the wait for older readers failed.
inline constexpr int INDEX_COMMIT_NOT_REOPENED = -2;
inline constexpr int INDEX_COMMIT_TOO_MANY_LOCATIONS = -3;
inline constexpr int INDEX_COMMIT_NO_WAIT = -4;

// Commits the queued document lists and deleted locations: new postings
// in the newest tier (or merged into it), the documents appended to a
// data file, then a new dataset. HQ4_OK and *version (when given) the new
// version, or one of the refusals above. The queued work is detached once
// the dataset naming it is written. The caller then waits out the readers
// (index_locks_sync) and reopens; until a reopen succeeds, later commits
// and compaction steps are refused. Damage and I/O failures while writing
// end the process (hq4_abort).
int index_makestable(index_object* ix, int* version);
// One compaction step, run with the compaction settings (tiers wanted 2,
// mode 0) that the step's dataset records; the caller's settings are put
// back on the object on every path. Queued work is committed first, as
// index_makestable does, and that step answers 1 (queued documents that
// would not fit stay queued, and the step compacts instead). Otherwise the
// step propagates one bucket number, or rewrites one data file once every
// bucket is done. Answers the new "propagate" value (non-zero while work
// remains) and *version, or a refusal as index_makestable; then the same
// wait and reopen.
int index_compact(index_object* ix, int* version);
// The current context, held shared while a search uses it; release it with
// index_context_release before the object is reopened or closed.
index_context* index_context_acquire(index_object* ix);
void index_context_release(index_context* c);

// Appends list to the current context's queue for the next commit,
// clearing its link and adding the context's reference; HQ4_OK.
int index_queue_doclist(index_object* ix, doclist* list);
// Appends a deleted document's end location for the next commit (room for
// INDEX_DELETED_INITIAL at first, doubling when full); HQ4_OK.
int index_queue_deleted(index_object* ix, uint32_t end_location);

// The settings of the current context that the next commit writes. Each
// answers the previous value. index_set_mode takes 0 or 1 and ignores
// others; index_set_tierswanted reads only for -1, else sets n raised to
// 2 and lowered to the tier count - 1; index_set_update_mode takes 0
// (tiers wanted 2) or 1 (tiers wanted as high as the tiers go) and sets
// the mode, ignoring other values.
int index_set_mode(index_object* ix, int m);
int index_set_tierswanted(index_object* ix, int n);
int index_set_update_mode(index_object* ix, int m);
// 1 when the non-empty tiers reached the tiers wanted or the tier count -
// 1 (the next commit merges into the last non-empty tier), else 0.
int index_tiers_full(index_object* ix);
// 1 when the location map is loaded (or there is one bucket per tier) and
// one bucket of the compaction cycle is left to propagate, else 0.
int index_last_step_pending(index_object* ix);

// Parameters of a context, or of the object's current one. The document
// base is maxloc, or 1 when maxloc is 0.
int index_version(index_context* c);
int index_spaces(index_context* c);
uint32_t index_doc_base(index_context* c);
int index_version(index_object* ix);
int index_spaces(index_object* ix);
uint32_t index_doc_base(index_object* ix);
// The current location map with one more reference for the caller
// (locmap_release), or null without a map.
hq4_locmap* index_locmap_retain(index_object* ix);

// Settings of the query run. The divisor is 10000 / n, n clamped to
// 1..1000 (2500 until set); the deadline is a clock value, 0 until set.
void query_set_divisor(int n);
int query_divisor();
void query_set_deadline(long long clock_value);
long long query_deadline();

}  // namespace hq4
