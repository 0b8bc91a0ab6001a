// The commit: the queued work or one compaction step into new files, then
// one new dataset that makes them current.
#include "indexlib/commit.h"

#include "indexlib/counts.h"
#include "indexlib/dataset.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isrpf.h"
#include "indexlib/iswf.h"
#include "indexlib/locks.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hq4 {

namespace {

int int_param(dataset* ds, const char* name) {
    const char* v = dataset_param(ds, name);
    return std::atoi(v ? v : "0");
}

// Whether the queued documents fit below the end of the location space:
// the last location used, in the space of the data files, stays below
// 0xFFFFFFFE.
bool queued_documents_fit(const index_context* c) {
    uint64_t end = c->maxloc;
    if (c->map && c->mapped != HQ4_NONE && c->map->count > 0)
        end += c->map->pairs[c->map->count - 1][1] - c->map->pairs[c->map->count - 1][0];
    if (!c->pending) end += 1;
    for (const doclist* l = c->pending; l; l = l->next) end += l->top;
    return end < HQ4_NONE;
}

// The committed work leaves the context, so that a context that is not
// reopened cannot commit it again.
void detach_queued_work(index_context* c) {
    for (doclist* l = c->pending; l;) {
        doclist* next = l->next;
        l->next = nullptr;
        doclist_release(l);
        l = next;
    }
    c->pending = c->pending_tail = nullptr;
    c->deleted_count = 0;
}

// Postings and documents of the queued work (the commit proper).
void write_queued_work(index_context* c) {
    uint32_t base;
    HQ4_CHECK(index_write_new_postings(c, &base) >= 0, HQ4_ABORT_INTERNAL, "index_write_new_postings");
    index_set_param_count(c->next_ds, "maxloc", base == 0 ? 0 : base - 1);
    HQ4_CHECK(index_append_documents(c) >= 0, HQ4_ABORT_INTERNAL, "index_append_documents");
}

}  // namespace

int index_commit(index_object* ix, int* version, int flag) {
    if (ix->needs_reopen) return INDEX_COMMIT_NOT_REOPENED;
    index_context* c = ix->current;
    bool queued = c->pending || c->deleted_count > 0;
    bool fits = !queued || queued_documents_fit(c);
    if (flag == 0 && !fits) return INDEX_COMMIT_TOO_MANY_LOCATIONS;
    // Queued deletions belong to the space they were found in: a
    // compaction step commits them before it moves anything.
    bool commit_first = flag == 1 && queued && fits;
    if (ix->locks && !ix->readers_waited) {
        if (index_locks_sync(ix->locks) != HQ4_OK) return INDEX_COMMIT_NO_WAIT;
        ix->readers_waited = 1;
    }

    index_free_previous(ix);
    // The step's files are synced together, just before the dataset that
    // names them is written.
    struct deferred_syncs {
        deferred_syncs() { os_defer_syncs(1); }
        ~deferred_syncs() { os_defer_syncs(0); }
    } syncs;
    std::string path = std::string(c->directory) + "/dataset";
    os_unlink((path + ".old").c_str());
    int create = 0;
    dataset* next = dataset_read(path.c_str(), &create, 0, 0);
    if (!next) return HQ4_FAILED;
    c->next_ds = next;

    int result = HQ4_OK;
    if (flag == 0 || commit_first) {
        if (queued) write_queued_work(c);
        if (commit_first) result = 1;
    } else {
        HQ4_CHECK(propagate_index(c) >= 0, HQ4_ABORT_INTERNAL, "propagate_index");
        HQ4_CHECK(index_compact_datafiles(c) >= 0, HQ4_ABORT_INTERNAL, "index_compact_datafiles");
        result = int_param(next, "propagate");
    }
    if (c->tierswanted != c->tierswanted_loaded) index_set_param_int(next, "tierswanted", c->tierswanted);
    if (c->mode != c->mode_loaded) index_set_param_int(next, "mode", c->mode);
    int v = int_param(next, "version") + 1;
    index_set_param_int(next, "version", v);
    if (version) *version = v;

    HQ4_CHECK(dataset_write(next) == HQ4_OK, HQ4_ABORT_INTERNAL, "dataset_write");
    dataset_entries_free(c->ds);
    c->ds = next;
    c->next_ds = nullptr;
    if (flag == 0 || commit_first) detach_queued_work(c);
    ix->needs_reopen = 1;
    return result;
}

int index_makestable(index_object* ix, int* version) { return index_commit(ix, version, 0); }

int index_compact(index_object* ix, int* version) {
    index_context* c = ix->current;
    int tierswanted = c->tierswanted, mode = c->mode;
    index_set_update_mode(ix, 0);
    int r = index_commit(ix, version, 1);
    c->tierswanted = tierswanted;
    c->mode = mode;
    return r;
}

FILE* index_open_output(const char* path) {
    xstdio_check_not_open(path);
    FILE* f = os_create_output(path);
    HQ4_CHECK(f, HQ4_ABORT_CREATE, path);
    return f;
}

void index_finish_output(FILE* f, const char* path) {
    HQ4_CHECK(hq4_writer_finish(f, 1) == HQ4_OK, HQ4_ABORT_FLUSH, path);
}

xstream* index_open_input(const char* path) {
    xstream* s = hq4_xfopen(path, "rb");
    HQ4_CHECK(s, HQ4_ABORT_OPEN, path);
    return s;
}

isrp* index_open_whole_stream(const char* path) { return isrpf_open(index_open_input(path)); }

void index_truncate_file(const char* path) {
    if (os_file_size(path) > 0) index_empty_file(path);
}

void index_empty_file(const char* path) { index_finish_output(index_open_output(path), path); }

void index_truncate_bucket(const index_bucket* b) {
    for (const char* p : {b->loc_path, b->loc_sub_path, b->count_path, b->count_sub_path}) index_truncate_file(p);
}

void index_set_slot(dataset* ds, const char* name, int tier, int bucket, int locmap) {
    dataset_set_tier(ds, name, tier);
    dataset_set_bucket(ds, name, bucket);
    dataset_set_locmap(ds, name, locmap);
}

void index_set_data_slot(dataset* ds, const char* name, int slot) { dataset_set_bucket(ds, name, slot); }

void index_set_param_int(dataset* ds, const char* name, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    dataset_set_param(ds, name, text);
}

void index_set_param_count(dataset* ds, const char* name, uint32_t value) {
    char text[COUNT_TEXT_SIZE];
    format_count(text, value);
    dataset_set_param(ds, name, text);
}

}  // namespace hq4
