// A process's open view of one index directory: a context built from the
// dataset (parameters, tiers of bucket records, data files, location map)
// with the streams that keep those files open, replaced by a fresh one
// after every commit. The object also carries what the next commit
// consumes: pending document lists, deleted locations, update settings.
#pragma once

#include <cstdint>

#include "indexlib/ctxlock.h"
#include "indexlib/dataset.h"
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

struct index_object {
    index_context* current;
    index_context* previous;
};

inline constexpr int INDEX_DELETED_INITIAL = 1024;

int index_init();
index_object* index_open(const char* directory, int* version);
index_object* index_open_existing(const char* directory, int* version);
void index_close(index_object* ix);
int index_reopen(index_object* ix);
int index_rollback(index_object* ix, int version);
int index_remove(index_object* ix);
int index_check(index_object* ix);
index_context* index_context_acquire(index_object* ix);
void index_context_release(index_context* c);

int index_queue_doclist(index_object* ix, doclist* list);
int index_queue_deleted(index_object* ix, uint32_t end_location);

int index_set_mode(index_object* ix, int m);
int index_set_tierswanted(index_object* ix, int n);
int index_set_update_mode(index_object* ix, int m);
int index_tiers_full(index_object* ix);
int index_last_step_pending(index_object* ix);

int index_version(index_context* c);
int index_spaces(index_context* c);
uint32_t index_doc_base(index_context* c);
int index_version(index_object* ix);
int index_spaces(index_object* ix);
uint32_t index_doc_base(index_object* ix);
hq4_locmap* index_locmap_retain(index_object* ix);

// Settings of the query run.
void query_set_divisor(int n);
int query_divisor();
void query_set_deadline(long long clock_value);
long long query_deadline();

}  // namespace hq4
