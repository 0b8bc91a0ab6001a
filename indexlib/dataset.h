// The dataset file of an index directory: the catalogue of the files of
// the current version (bucket files per tier, data files, location map)
// and the index's parameters, one entry per line as
// name:kind:value:tier:bucket:flags, with comment lines kept in place.
#pragma once

#include "indexlib/hq4_result.h"

namespace hq4 {

enum dataset_kind { DS_COMMENT = 0, DS_INDEX = 1, DS_DATA = 2, DS_LOCMAP = 3, DS_PARAM = 4 };

struct dataset_entry {
    dataset_entry* next;
    int kind;
    char* name;    // a comment's whole line
    char* value;   // parameters only, else null
    int tier;
    int bucket;    // -1: spare bucket, free data file, no location map
    int locmap;    // 0 or 1
};

struct dataset {
    char* path;
    dataset_entry* entries;
};

inline constexpr int DATASET_MAX_TIERS = 40;
inline constexpr int DATASET_LINE = 8192;  // a read takes at most 8191 characters

// Reads the dataset at path, restoring path.old when path is missing. When
// *create is set and there is no file, writes the default dataset (tiers
// and buckets per tier from the arguments or the environment) and sets
// *create to 1; otherwise *create becomes 0. Null on failure, and for a
// dataset whose file names are not plain names inside the directory.
dataset* dataset_read(const char* path, int* create, int nbuckets, int ntiers);
// Writes path.tmp and syncs it, copies path to path.old, renames path.tmp
// over path durably (os_rename_over): HQ4_OK, or HQ4_FAILED when the
// new file cannot be written, synced or renamed (a failed copy is
// ignored). path.tmp open as a read stream is
// HQ4_ABORT_STILL_OPEN.
int dataset_write(dataset* ds);
void dataset_entries_free(dataset* ds);

const char* dataset_param(dataset* ds, const char* name);
void dataset_set_param(dataset* ds, const char* name, const char* value);
void dataset_set_bucket(dataset* ds, const char* name, int bucket);
void dataset_set_tier(dataset* ds, const char* name, int tier);
void dataset_set_locmap(dataset* ds, const char* name, int flag);
void dataset_foreach(dataset* ds, void (*routine)(void* arg, dataset_entry* e), void* arg);
// Deletes the files of ds that keep (or null) does not name, then the
// dataset file; frees ds. HQ4_OK, or HQ4_FAILED when the dataset file was
// not deleted.
int dataset_remove_files(dataset* ds, dataset* keep, const char* directory);

// The default dataset's text for the given counts (0 = from the
// environment), and the counts it uses.
struct dataset_counts {
    int tiers;
    int buckets;   // records per tier
    int data;
};
dataset_counts dataset_default_counts(int nbuckets, int ntiers);
char* dataset_default_text(const dataset_counts& c);  // EMALLOC'd

// The consistency rules a context enforces: HQ4_OK with the number of
// numbered buckets per tier and the number of tiers, or HQ4_FAILED.
int dataset_check(dataset* ds, int* buckets, int* tiers);

// 1 when a file entry's name is a plain file name.
int dataset_name_is_safe(const char* name);

}  // namespace hq4
