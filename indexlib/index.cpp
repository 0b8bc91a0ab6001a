// The index object: contexts built from the dataset, reopened after each
// commit, freed once no search holds them.
#include "indexlib/index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "indexlib/counts.h"
#include "indexlib/doclist.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

// The same value that query_set_divisor(4) would store, 10000 / 4.
int query_divisor_value = 2500;  // until the search options set it
long long query_deadline_value = 0;

// directory + "/" + name (the name alone when it begins with "/" or the
// directory is empty), then "." and the number when it is not 0.
char* index_path(const char* directory, const char* name, int number) {
    std::string p;
    if (name[0] != '/' && directory[0] != '\0') {
        p = directory;
        p += '/';
    }
    p += name;
    if (number > 0) {
        p += '.';
        // The number becomes a single character, so it must stay within 0 to 9. Directory "ix",
        // name "w" and number 2 give "ix/w.2".
        p += char('0' + number);
    }
    return ESTRDUP(p.c_str());
}

// The fallback is text and takes the same path as a stored value; atoi turns text that does not
// start with a number into 0.
int decimal_param(dataset* ds, const char* name, const char* fallback) {
    const char* v = dataset_param(ds, name);
    return std::atoi(v ? v : fallback);
}

uint32_t count_param(dataset* ds, const char* name, const char* fallback) {
    const char* v = dataset_param(ds, name);
    if (!v) v = fallback;
    return parse_count(&v);
}

void queue_deleted(index_context* c, uint32_t end_location) {
    if (c->deleted_count == c->deleted_capacity) {
        c->deleted_capacity = c->deleted_capacity ? c->deleted_capacity * 2 : INDEX_DELETED_INITIAL;
        c->deleted = static_cast<uint64_t*>(EREALLOC(c->deleted, sizeof(uint64_t) * size_t(c->deleted_capacity)));
    }
    // The low half is the commit's sort link, the high half the location.
    c->deleted[c->deleted_count++] = uint64_t(end_location) << 32;
}

// A null stream is skipped, so a context whose files were only partly opened can be freed the same
// way as a complete one.
void close_kept(xstream** s) {
    if (*s) {
        HQ4_CHECK((*s)->ops->close(*s) == HQ4_OK, HQ4_ABORT_CLOSE, nullptr);
        *s = nullptr;
    }
}

// A kept stream on path, creating the file empty first when asked and it
// is missing.
xstream* open_kept(const char* path, int create) {
    // Only a missing file is created; one that exists keeps its contents. The new file is flushed
    // and closed before it is opened for reading.
    if (create && os_file_size(path) < 0) {
        xstdio_check_not_open(path);
        FILE* f = os_create_output(path);
        HQ4_CHECK(f, HQ4_ABORT_CREATE, path);
        HQ4_CHECK(os_fflush_check(f) == HQ4_OK && std::fclose(f) == 0, HQ4_ABORT_FLUSH, path);
    }
    return hq4_xfopen(path, "rb");
}

// Orders slots upwards with -1, an unused slot, after all others: 2, -1, 0 becomes 0, 2, -1. Two
// unused slots compare as equal, which the sort needs for a consistent order.
bool slot_before(int a, int b) { return a == -1 ? false : b == -1 ? true : a < b; }

// Frees a context in any state of completion, relying on context_build having zeroed it. The
// caller must make sure that no search still holds it: the lock is destroyed here, even while the
// caller has it for writing.
void context_free(index_context* c) {
    if (!c) return;
    for (index_tier& t : c->tiers) {
        for (int i = 0; i < t.count; ++i) {
            index_bucket& b = t.records[i];
            close_kept(&b.loc);
            close_kept(&b.loc_sub);
            close_kept(&b.count);
            close_kept(&b.count_sub);
            EFREE(b.name);
            EFREE(b.loc_path);
            EFREE(b.loc_sub_path);
            EFREE(b.count_path);
            EFREE(b.count_sub_path);
        }
        EFREE(t.records);
    }
    for (int i = 0; i < c->data_count; ++i) {
        indint_datafile_free(&c->data[i]);
    }
    EFREE(c->data);
    HQ4_CHECK(!c->map || locmap_release(c->map) == HQ4_OK, HQ4_ABORT_INTERNAL, "locmap_release");
    close_kept(&c->locmap_stream);
    EFREE(c->locmap_path);
    EFREE(c->locmap_name);
    EFREE(c->directory);
    // index_remove clears these pointers before it closes the index, so either may be null here.
    if (c->ds) dataset_entries_free(c->ds);
    if (c->next_ds) dataset_entries_free(c->next_ds);
    for (doclist* l = c->pending; l;) {
        // The link is read first because the release may free the list. A list that its creator
        // still references lives on, with its link cut so that it does not point into a freed
        // chain.
        doclist* next = l->next;
        l->next = nullptr;
        doclist_release(l);
        l = next;
    }
    EFREE(c->deleted);
    lock_destroy(c->lock);
    EFREE(c);
}

// Builds a context from the directory's dataset (of that name); null when
// the directory or the dataset is missing or unreadable. *create: in,
// whether a missing dataset may be made; out, whether it was.
index_context* context_build(const char* directory, const char* name, int* create, int* version) {
    if (!os_is_dir(directory)) return nullptr;
    std::string path = std::string(directory) + "/" + name;
    dataset* ds = dataset_read(path.c_str(), create, 0, 0);
    if (!ds) return nullptr;

    auto* c = static_cast<index_context*>(EMALLOC(sizeof(index_context)));
    // Zeroing gives null arrays with capacity 0, from which the EREALLOC calls below can grow, and
    // null streams, which context_free skips.
    std::memset(c, 0, sizeof *c);
    c->directory = ESTRDUP(directory);
    c->ds = ds;
    // -1 stands for no location map; context_open_files opens one only when an entry has replaced
    // this value.
    c->locmap_number = -1;

    c->version = decimal_param(ds, "version", "0");
    c->spaces = decimal_param(ds, "spaces", "0");
    c->propagate = decimal_param(ds, "propagate", "0");
    c->tierswanted = decimal_param(ds, "tierswanted", "2");
    c->maxloc = count_param(ds, "maxloc", "0");
    c->mapped = count_param(ds, "mapped", "$");
    // The default depends on tierswanted, so that must be read first: without a stored mode,
    // tierswanted 3 gives mode 1 and 2 gives mode 0.
    c->mode = decimal_param(ds, "mode", c->tierswanted > 2 ? "1" : "0");
    // Provisional: context_open_files works out the final value once the location map can be read.
    c->mapped_current = c->mapped;
    // The loaded values keep what the dataset said, while the index_set_ functions change only the
    // live ones.
    c->tierswanted_loaded = c->tierswanted;
    c->mode_loaded = c->mode;
    if (version) *version = c->version;

    for (dataset_entry* e = ds->entries; e; e = e->next) {
        if (e->kind == DS_INDEX) {
            // The tier indexes a fixed array, so its range is checked before the first use.
            HQ4_CHECK(e->tier >= 0 && e->tier < DATASET_MAX_TIERS, HQ4_ABORT_DATASET, e->name);
            // One more than the highest tier named, not a count of tiers with entries: entries in
            // tiers 0 and 3 alone give 4.
            c->tier_count = std::max(c->tier_count, e->tier + 1);
            index_tier& t = c->tiers[e->tier];
            if (t.count == t.capacity) {
                t.capacity = t.capacity ? t.capacity * 2 : 8;
                t.records = static_cast<index_bucket*>(
                    EREALLOC(t.records, sizeof(index_bucket) * size_t(t.capacity)));
            }
            index_bucket& b = t.records[t.count++];
            // EREALLOC leaves new records uninitialised; the four streams must be null until
            // context_open_files sets them.
            std::memset(&b, 0, sizeof b);
            b.name = ESTRDUP(e->name);
            b.bucket = e->bucket;
            b.locmap = e->locmap;
            // A bucket is four files told apart by their suffix: none and .1 for loc, .2 and .3
            // for count.
            b.loc_path = index_path(directory, e->name, 0);
            b.loc_sub_path = index_path(directory, e->name, 1);
            b.count_path = index_path(directory, e->name, 2);
            b.count_sub_path = index_path(directory, e->name, 3);
        } else if (e->kind == DS_DATA) {
            if (c->data_count == c->data_capacity) {
                c->data_capacity = c->data_capacity ? c->data_capacity * 2 : 8;
                c->data = static_cast<indint_datafile*>(
                    EREALLOC(c->data, sizeof(indint_datafile) * size_t(c->data_capacity)));
            }
            indint_datafile& f = c->data[c->data_count++];
            indint_datafile_init(&f, directory, e->name, e->bucket);
        } else if (e->kind == DS_LOCMAP && !c->locmap_name) {
            c->locmap_name = ESTRDUP(e->name);
            c->locmap_path = index_path(directory, e->name, 0);
            c->locmap_number = e->bucket;
        }
    }

    // With unused slots last, records[0] alone tells whether a tier has a bucket in use, and the
    // data files in use form a prefix. The code below depends on both.
    for (index_tier& t : c->tiers)
        std::stable_sort(t.records, t.records + t.count, [](const index_bucket& a, const index_bucket& b) {
            return slot_before(a.bucket, b.bucket);
        });
    std::stable_sort(c->data, c->data + c->data_count, [](const indint_datafile& a, const indint_datafile& b) {
        return slot_before(a.slot, b.slot);
    });

    // The tier and data-file rules; the data files are measured only once
    // their slots are known to be 0 .. k-1.
    int buckets = 0, tiers = 0;
    HQ4_CHECK(dataset_check(ds, &buckets, &tiers) == HQ4_OK, HQ4_ABORT_DATASET, path.c_str());
    c->buckets = buckets;
    // This ends as the highest tier in use plus one, even with gaps: buckets in use in tiers 0 and
    // 2 but not in 1 give 3.
    for (int t = 0; t < c->tier_count; ++t)
        if (c->tiers[t].count > 0 && c->tiers[t].records[0].bucket != -1) c->nonempty_tiers = t + 1;
    while (c->data_used < c->data_count && c->data[c->data_used].slot != -1) ++c->data_used;
    indint_datafiles_measure(c->data, c->data_used, *create);

    c->lock = lock_create();
    return c;
}

// Opens what a context keeps open; HQ4_FAILED when a file cannot be.
int context_open_files(index_context* c, int create) {
    // Bucket and data file streams are opened here only when the index is being created; otherwise
    // just the location map is. On failure the streams opened so far stay in the context, and the
    // caller frees them with context_free.
    if (create) {
        for (index_tier& t : c->tiers)
            for (int i = 0; i < t.count; ++i) {
                index_bucket& b = t.records[i];
                if (b.bucket == -1) continue;
                if (!(b.loc = open_kept(b.loc_path, 1))) return HQ4_FAILED;
                if (!(b.loc_sub = open_kept(b.loc_sub_path, 1))) return HQ4_FAILED;
                if (!(b.count = open_kept(b.count_path, 1))) return HQ4_FAILED;
                if (!(b.count_sub = open_kept(b.count_sub_path, 1))) return HQ4_FAILED;
            }
        for (int i = 0; i < c->data_used; ++i) {
            indint_pool* pools[3] = {&c->data[i].doc, &c->data[i].dir, &c->data[i].checkpoint};
            for (indint_pool* p : pools) {
                xstream* s = open_kept(p->path, 1);
                if (!s) return HQ4_FAILED;
                // The pool takes over this stream as its first, and both numbers are set to 1 to
                // match.
                p->streams[0] = s;
                p->created = 1;
                p->waiting = 1;
            }
        }
    }
    if (c->locmap_number != -1) {
        c->locmap_stream = open_kept(c->locmap_path, create);
        if (!c->locmap_stream) return HQ4_FAILED;
        // The map works on a duplicate, so the context keeps a stream of its own, which
        // context_free closes separately.
        xstream* d = c->locmap_stream->ops->dup(c->locmap_stream);
        HQ4_CHECK(d, HQ4_ABORT_OPEN, "hq4_xdup");
        c->map = hq4_locmap_file(d);
        HQ4_CHECK(c->map, HQ4_ABORT_INTERNAL, "hq4_locmap_file");
        // Until the cycle's propagation ends, maxloc is in the old space.
        HQ4_CHECK(locmap_fits(c->map, c->maxloc, c->mapped != HQ4_NONE), HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    }
    c->mapped_current = c->mapped;
    // Moves the boundary mapped from the to side of the map to the from side. With mapped 1600 and
    // a pair from 900, to 1500, it becomes 1600 - 1500 + 900 = 1000. If the next entry starts at
    // from 950, the boundary lies past the end of this pair's run and is cut to 950.
    // index_get_docrecord compares locations with the result.
    if (c->map && c->mapped != 0 && c->mapped != HQ4_NONE) {
        uint32_t from = 0, to = c->mapped;
        long i = locmap_find_to(c->map, &from, &to);
        uint32_t boundary = c->mapped - to + from;
        uint32_t nfrom, nto;
        if (locmap_entry(c->map, i + 1, &nfrom, &nto) && nfrom < boundary) boundary = nfrom;
        c->mapped_current = boundary;
    }
    return HQ4_OK;
}

// Work queued on the old context and not committed goes on to the new
// one; deleted locations found in the space before a compaction cycle
// ended are moved into the space after it (or dropped when their document
// is already gone).
void carry_queued_work(index_context* old, index_context* c) {
    if (old->pending) {
        if (c->pending_tail)
            c->pending_tail->next = old->pending;
        else
            c->pending = old->pending;
        c->pending_tail = old->pending_tail;
        // The lists and the references held on them now belong to the new context; were these left
        // set, freeing the old context would release the lists as well.
        old->pending = old->pending_tail = nullptr;
    }
    // A differing spaces value shows that a compaction cycle ended between the two contexts.
    // Otherwise the locations are copied as they are.
    bool moved_space = old->spaces != c->spaces && c->map;
    for (int i = 0; i < old->deleted_count; ++i) {
        uint32_t loc = uint32_t(old->deleted[i] >> 32);
        if (moved_space && locmap_old_to_new(c->map, loc, &loc) != HQ4_OK) continue;
        queue_deleted(c, loc);
    }
    old->deleted_count = 0;
}

index_object* open_object(const char* directory, int* version, int allow_create) {
    // A new index is made under another name, and its dataset becomes
    // "dataset" only once every file it names exists: an index cut off
    // while it was being made is made again at the next open.
    std::string dir = directory;
    // A leftover dataset.old also counts as an existing index, so nothing new is started over it.
    bool fresh = allow_create && os_file_size((dir + "/dataset").c_str()) < 0 &&
                 os_file_size((dir + "/dataset.old").c_str()) < 0;
    int create = allow_create;
    index_context* c = context_build(directory, fresh ? "dataset.new" : "dataset", &create, version);
    if (!c) return nullptr;
    if (fresh) create = 1;  // also when an earlier attempt left dataset.new
    // For an index that already existed, create has come back as 0, so no files are made here.
    if (context_open_files(c, create) != HQ4_OK) {
        context_free(c);
        return nullptr;
    }
    if (fresh) {
        std::string path = dir + "/dataset";
        if (os_rename_over(c->ds->path, path.c_str()) != HQ4_OK) {
            context_free(c);
            return nullptr;
        }
        // The dataset in memory still carries the name dataset.new, which the rename has just
        // taken away.
        EFREE(c->ds->path);
        c->ds->path = ESTRDUP(path.c_str());
    }
    auto* ix = static_cast<index_object*>(EMALLOC(sizeof(index_object)));
    std::memset(ix, 0, sizeof *ix);
    ix->current = c;
    return ix;
}

}  // namespace

int index_init() {
    HQ4_CHECK(xstdio_init() == HQ4_OK, HQ4_ABORT_INTERNAL, "xstdio_init");
    return HQ4_OK;
}

index_object* index_open(const char* directory, int* version) {
    return open_object(directory, version, 1);
}

index_object* index_open_existing(const char* directory, int* version) {
    return open_object(directory, version, 0);
}

// Taking each write lock waits until the searches that hold the context have released it. The
// locks are not given back, because context_free destroys them. The caller must not use ix
// afterwards.
void index_close(index_object* ix) {
    if (!ix) return;
    if (ix->previous) {
        lock_write(ix->previous->lock);
        context_free(ix->previous);
    }
    if (ix->current) {
        lock_write(ix->current->lock);
        context_free(ix->current);
    }
    EFREE(ix);
}

void index_free_previous(index_object* ix) {
    if (!ix->previous) return;
    lock_write(ix->previous->lock);
    context_free(ix->previous);
    ix->previous = nullptr;
}

// Switches to the dataset now on disk. The new context is built and opened completely before the
// current one is touched, so a failure leaves the current context and its queued work in place.
// There is room for only one previous context, so an older one is freed first, which may wait for
// its searches.
int index_reopen(index_object* ix) {
    index_free_previous(ix);
    int create = 0;
    index_context* c = context_build(ix->current->directory, "dataset", &create, nullptr);
    if (!c) return HQ4_FAILED;
    if (context_open_files(c, 0) != HQ4_OK) {
        context_free(c);
        return HQ4_FAILED;
    }
    index_context* old = ix->current;
    carry_queued_work(old, c);
    ix->previous = old;
    ix->current = c;
    ix->needs_reopen = 0;
    // With no search on the old context it is freed at once. Otherwise it stays as previous until
    // the next reopen, index_free_previous or index_close, and this call does not wait for it.
    if (lock_try_write(old->lock) == LOCK_TAKEN) {
        context_free(old);
        ix->previous = nullptr;
    }
    return HQ4_OK;
}

// Goes back exactly one version: an index at version 8 can return only to 7. The version inside
// dataset.old is checked before the rename, since the rename replaces the current dataset. It also
// uses up dataset.old, so a further rollback needs a new one. The reopen then carries queued work
// over to the restored version.
int index_rollback(index_object* ix, int v) {
    index_context* c = ix->current;
    if (v < 0 || c->version != v + 1) return HQ4_FAILED;
    std::string path = std::string(c->directory) + "/dataset";
    std::string old = path + ".old";
    if (!os_is_dir(c->directory) || os_file_size(old.c_str()) < 0) return HQ4_FAILED;
    int create = 0;
    dataset* ds = dataset_read(old.c_str(), &create, 0, 0);
    if (!ds) return HQ4_FAILED;
    int ok = decimal_param(ds, "version", "0") == v;
    dataset_entries_free(ds);
    if (!ok) return HQ4_FAILED;
    if (os_rename_over(old.c_str(), path.c_str()) != HQ4_OK) return HQ4_FAILED;
    return index_reopen(ix);
}

int index_remove(index_object* ix) {
    index_context* c = ix->current;
    if (c->next_ds) {
        dataset* next = c->next_ds;
        // The pointer is cleared before the call so that context_free will not free the same
        // dataset again; ds is handled likewise below.
        c->next_ds = nullptr;
        if (dataset_remove_files(next, nullptr, c->directory) != HQ4_OK) return HQ4_FAILED;
    }
    dataset* ds = c->ds;
    c->ds = nullptr;
    if (dataset_remove_files(ds, nullptr, c->directory) != HQ4_OK) return HQ4_FAILED;
    // On success the index object itself is gone, and the caller must drop its pointer.
    index_close(ix);
    return HQ4_OK;
}

int index_check(index_object*) { return HQ4_OK; }

// Takes the context for reading, which keeps it from being freed. The caller must release the
// pointer returned here, not whatever is current later, because a reopen may have replaced it
// meanwhile.
index_context* index_context_acquire(index_object* ix) {
    lock_read(ix->current->lock);
    return ix->current;
}

void index_context_release(index_context* c) { lock_unread(c->lock); }

int index_queue_doclist(index_object* ix, doclist* list) {
    index_context* c = ix->current;
    list->next = nullptr;
    // The queue holds its own reference, dropped by context_free, so the caller may release the
    // list after queueing it. Lists stay in the order they were queued. As the link is inside the
    // list, a list can be in only one chain at a time.
    ++list->refs;
    if (c->pending_tail)
        c->pending_tail->next = list;
    else
        c->pending = list;
    c->pending_tail = list;
    return HQ4_OK;
}

int index_queue_deleted(index_object* ix, uint32_t end_location) {
    queue_deleted(ix->current, end_location);
    return HQ4_OK;
}

// The index only borrows the locks: index_close does not free them.
void index_attach_locks(index_object* ix, index_locks* locks) {
    ix->locks = locks;
    ix->readers_waited = 0;
}

int index_set_mode(index_object* ix, int m) {
    int previous = ix->current->mode;
    // Other values change nothing, so a call with -1 just reads the mode.
    if (m == 0 || m == 1) ix->current->mode = m;
    return previous;
}

int index_set_tierswanted(index_object* ix, int n) {
    index_context* c = ix->current;
    int previous = c->tierswanted;
    // -1 only asks for the current value. With tier_count 6, a request for 1 becomes 2 and one for
    // 100 becomes 5.
    if (n != -1) c->tierswanted = std::min(std::max(n, 2), c->tier_count - 1);
    return previous;
}

int index_set_update_mode(index_object* ix, int m) {
    int previous = ix->current->mode;
    if (m != 0 && m != 1) return previous;
    // Mode 1 asks for far more tiers than there are and lets the clamp bring this down to
    // tier_count - 1.
    index_set_tierswanted(ix, m == 0 ? 2 : 100000);
    ix->current->mode = m;
    return previous;
}

int index_tiers_full(index_object* ix) {
    index_context* c = ix->current;
    // With tierswanted 4 and tier_count 4 the second test decides: three tiers in use are already
    // enough, as the last is left out.
    return c->nonempty_tiers >= c->tierswanted || c->nonempty_tiers >= c->tier_count - 1;
}

int index_last_step_pending(index_object* ix) {
    index_context* c = ix->current;
    // True when one bucket is left to propagate, as with buckets 4 and propagate 3. Without a
    // location map this holds only for an index of a single bucket.
    return (c->map || c->buckets == 1) && c->buckets - c->propagate == 1;
}

int index_version(index_context* c) { return c->version; }
int index_spaces(index_context* c) { return c->spaces; }
// In an empty index the base is 1, so location 0 is not given out as a base.
uint32_t index_doc_base(index_context* c) { return c->maxloc == 0 ? 1 : c->maxloc; }
int index_version(index_object* ix) { return index_version(ix->current); }
int index_spaces(index_object* ix) { return index_spaces(ix->current); }
uint32_t index_doc_base(index_object* ix) { return index_doc_base(ix->current); }

// The caller gets a reference of its own, which keeps the map usable after the context is freed
// and must be released by the caller. The result is null when there is no map.
hq4_locmap* index_locmap_retain(index_object* ix) {
    hq4_locmap* m = ix->current->map;
    return m ? locmap_retain(m) : nullptr;
}

// Limiting n to 1 through 1000 rules out division by zero and keeps the result between 10 and
// 10000; n = 3 gives 3333.
void query_set_divisor(int n) { query_divisor_value = 10000 / std::min(std::max(n, 1), 1000); }
int query_divisor() { return query_divisor_value; }
void query_set_deadline(long long clock_value) { query_deadline_value = clock_value; }
long long query_deadline() { return query_deadline_value; }

}  // namespace hq4
