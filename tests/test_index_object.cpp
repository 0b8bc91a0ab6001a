// The index object: opening a directory (creating its default dataset),
// reopening after the dataset is replaced, closing, the update settings
// and queues, and damaged datasets ending the process.
#include "indexlib/index.h"
#include "indexlib/counts.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/doclist.h"
#include "indexlib/indint.h"
#include "indexlib/iswf.h"
#include "indexlib/locks.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hq4;

namespace {

// One data file "name" holding the documents (start, date, data).
void write_datafile(const zt::TempDir& dir, const std::string& name,
                    const std::vector<std::pair<uint32_t, std::string>>& docs) {
    FILE* f[3];
    const char* suffix[3] = {"", ".1", ".2"};
    // The three files share one base name. "dat_A" gives dat_A, dat_A.1 and dat_A.2, and f[i]
    // keeps the suffix order that indint_writer_start is given.
    for (int i = 0; i < 3; ++i) f[i] = os_create_output((dir / name + suffix[i]).c_str());
    indint_writer w;
    indint_writer_start(&w, f[0], f[1], f[2], 0, 0);
    for (auto& [start, data] : docs) {
        indint_doc d{start, unsigned(data.size()), 10000, data.data()};
        indint_write_doc(&d, &w, nullptr, 0);
    }
    // The closing call passes no document and sets the last argument to 1. It has to follow the
    // last real document and come before the files are finished.
    indint_write_doc(nullptr, &w, nullptr, 1);
    // A failed ASSERT returns from this helper only, so the calling test would still run on.
    for (FILE* file : f) ASSERT_EQ(hq4_writer_finish(file, 1), HQ4_OK);
}

// Runs are written in the order given, without sorting. A pair such as {10, 110} puts the present
// location first and the older one second.
void write_locmap(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    FILE* f = os_create_output(path.c_str());
    for (auto [from, to] : runs) locmap_write_entry(f, from, to);
    ASSERT_EQ(hq4_writer_finish(f, 1), HQ4_OK);
}

// Two numbered buckets per tier over three tiers, a data file in slot 0
// and a location map.
const char* kSecondDataset =
    "#name:index|data|locmap|param:value:tier(int):bucket(int):locmap\n"
    "b0:index::0:1:\n"
    "b1:index::0:0:locmap\n"
    "b2:index::0:-1:\n"
    "c0:index::1:0:\n"
    "c1:index::1:1:\n"
    "c2:index::1:-1:\n"
    "d0:index::2:-1:\n"
    "d1:index::2:-1:\n"
    "d2:index::2:-1:\n"
    "dat_A:data::0:0:\n"
    "dat_B:data::0:-1:\n"
    "dat_C:data::0:-1:\n"
    "map:locmap::0:0:\n"
    "other:locmap::0:7:\n"
    "version:param:5::\n"
    "maxloc:param:300::\n"
    "mapped:param:150::\n"
    "propagate:param:1::\n"
    "tierswanted:param:3::\n";

// Only dat_A and map need real files: dat_B and dat_C are spares (slot -1), and other is a second
// location map entry, which is not loaded. The bucket files are not made either, since an existing
// index opens them only when they are read. The dataset is written last, once the files it depends
// on are there.
void write_second(const zt::TempDir& dir) {
    write_datafile(dir, "dat_A", {{1, "first"}, {40, "second"}});
    write_locmap(dir / "map", {{10, 110}, {60, 200}});
    zt::write_file(dir / "dataset", kSecondDataset);
}

// gtest builds a new fixture object for each test, so no test sees the directory contents of
// another.
class IndexObject : public ::testing::Test {
protected:
    // This runs before each test, so index_init has to stand being called repeatedly in one
    // process.
    void SetUp() override { index_init(); }
    zt::TempDir dir;
};

// The two calls differ in what they may create. index_open fills an existing empty directory but
// does not make a missing one; index_open_existing leaves even an empty directory as it was.
TEST_F(IndexObject, MissingDirectoryGivesNoneAndCreatesNothing) {
    int version = -7;
    std::string missing = dir / "absent";
    EXPECT_EQ(index_open(missing.c_str(), &version), nullptr);
    EXPECT_FALSE(zt::file_exists(missing));
    EXPECT_EQ(index_open_existing(dir.path().c_str(), &version), nullptr);
    EXPECT_FALSE(zt::file_exists(dir / "dataset"));
}

TEST_F(IndexObject, EmptyDirectoryGetsTheDefaultIndex) {
    int version = -1;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(version, 0);
    index_context* c = ix->current;
    EXPECT_EQ(c->buckets, 3);
    EXPECT_EQ(c->nonempty_tiers, 1);
    EXPECT_EQ(c->locmap_number, -1);
    EXPECT_EQ(c->map, nullptr);
    EXPECT_EQ(c->mapped, HQ4_NONE);
    EXPECT_EQ(c->mode, 0);
    EXPECT_EQ(index_doc_base(ix), 1u);
    // Tier 0 sorted by bucket, the spare last; each numbered bucket has
    // its four files, empty and kept open.
    index_tier& t0 = c->tiers[0];
    // Three numbered buckets and at least one spare make 4. This is an ASSERT because the next
    // line indexes with count - 1.
    ASSERT_GE(t0.count, 4);
    EXPECT_EQ(t0.records[t0.count - 1].bucket, -1);
    int files = 0;
    for (int i = 0; i < t0.count; ++i) {
        index_bucket& b = t0.records[i];
        if (b.bucket == -1) continue;
        // Position equals bucket number only if the numbers run 0, 1, 2 without a gap and the
        // spares sort behind them.
        EXPECT_EQ(b.bucket, i);
        for (const char* p : {b.loc_path, b.loc_sub_path, b.count_path, b.count_sub_path}) {
            EXPECT_EQ(os_file_size(p), 0) << p;
            ++files;
        }
        EXPECT_NE(b.loc, nullptr);
        EXPECT_NE(b.count_sub, nullptr);
    }
    // 3 numbered buckets times 4 files each; the spares were skipped.
    EXPECT_EQ(files, 12);
    EXPECT_EQ(std::string(t0.records[0].count_sub_path), dir / std::string(t0.records[0].name) + ".3");
    index_close(ix);

    // Opened again, the existing index keeps its files closed until read.
    ix = index_open_existing(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->current->tiers[0].records[0].loc, nullptr);
    index_close(ix);
}

// The dataset is replaced on disk under an open index, and index_reopen has to pick it up. No
// context is held meanwhile, so the old one can go at once and previous ends up null.
TEST_F(IndexObject, ReopenBuildsTheNewContextFromTheReplacedDataset) {
    int version = -1;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    write_second(dir);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    EXPECT_EQ(ix->previous, nullptr);
    index_context* c = ix->current;
    EXPECT_EQ(index_version(ix), 5);
    // Tier 0 has b0 and b1 numbered and b2 spare, hence 2. Tier 2 holds nothing but spares, so of
    // the 3 tiers just 2 count as non-empty.
    EXPECT_EQ(c->buckets, 2);
    EXPECT_EQ(c->tier_count, 3);
    EXPECT_EQ(c->nonempty_tiers, 2);
    EXPECT_EQ(c->tierswanted, 3);
    EXPECT_EQ(c->mode, 1);  // tierswanted above 2
    EXPECT_EQ(index_doc_base(c), 300u);
    // The dataset lists b0 first, but b0 is bucket 1 and b1 is bucket 0, so sorting puts b1 in
    // front.
    EXPECT_EQ(c->tiers[0].records[0].bucket, 0);
    EXPECT_STREQ(c->tiers[0].records[0].name, "b1");
    EXPECT_EQ(c->tiers[0].records[0].locmap, 1);
    EXPECT_EQ(c->tiers[0].records[0].loc, nullptr);
    // The first location map entry only; its map is loaded.
    EXPECT_STREQ(c->locmap_name, "map");
    EXPECT_EQ(c->locmap_number, 0);
    ASSERT_NE(c->map, nullptr);
    EXPECT_EQ(c->map->count, 2u);
    // mapped 150 lies after the run ending at 110 (now at 10): 150 - 110
    // + 10 = 50, below the next run's 60.
    EXPECT_EQ(c->mapped_current, 50u);
    // Data files sorted by slot; the one in use measured.
    EXPECT_EQ(c->data_used, 1);
    EXPECT_STREQ(c->data[0].name, "dat_A");
    EXPECT_EQ(c->data[0].doc.end, 4u);
    EXPECT_EQ(c->data[0].doc.waiting, 0);
    // The table borrows the context's arrays and map, so it is usable only while this context
    // lives. Location 40 is where the second document of dat_A starts; a hit on the first would
    // report start 1.
    indint_table table{c->data, c->data_used, c->maxloc, c->map, c->mapped_current};
    indint_found found;
    EXPECT_EQ(indint_find_doc(&table, 40, &found), 0);
    EXPECT_EQ(found.start, 40u);

    // Retaining hands out the context's own map, not a copy. The release gives back just this
    // reference, and the context goes on using the map below.
    hq4_locmap* m = index_locmap_retain(ix);
    EXPECT_EQ(m, c->map);
    EXPECT_EQ(locmap_release(m), HQ4_OK);

    EXPECT_EQ(index_tiers_full(ix), 1);  // 2 non-empty of 3 tiers
    EXPECT_EQ(index_last_step_pending(ix), 1);  // map loaded, 2 - 1 = 1
    index_close(ix);
}

// With the map file gone, loading fails after the new dataset has been read. The new context must
// therefore be complete before it replaces the current one. A missing map is a returned failure,
// unlike a missing data file, which ends the process.
TEST_F(IndexObject, FailedReopenKeepsTheCurrentContext) {
    int version;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    index_context* before = ix->current;
    write_second(dir);
    ASSERT_EQ(os_unlink((dir / "map").c_str()), HQ4_OK);
    EXPECT_EQ(index_reopen(ix), HQ4_FAILED);
    EXPECT_EQ(ix->current, before);
    EXPECT_EQ(index_open(dir.path().c_str(), &version), nullptr);
    index_close(ix);
}

TEST_F(IndexObject, SettingsAndQueues) {
    int version;
    write_second(dir);
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    // The rows run in order on one index, and each call returns the value before it. So -1 changes
    // nothing (3 stays 3), 1 is raised to 2, and 100000 is cut to 2.
    struct { int n, returned, after; } tiers[] = {
        {-1, 3, 3}, {1, 3, 2}, {100000, 2, 2}, {2, 2, 2}};  // 3 tiers: at most 2
    for (auto& t : tiers) {
        EXPECT_EQ(index_set_tierswanted(ix, t.n), t.returned) << t.n;
        EXPECT_EQ(ix->current->tierswanted, t.after) << t.n;
    }
    EXPECT_EQ(index_tiers_full(ix), 1);
    // The setters return the previous mode. The dataset gave 1, and 7 leaves it at 1, as the next
    // call shows; that call sets 0, which index_set_update_mode then returns.
    EXPECT_EQ(index_set_mode(ix, 7), 1);
    EXPECT_EQ(index_set_mode(ix, 0), 1);
    EXPECT_EQ(index_set_update_mode(ix, 1), 0);
    EXPECT_EQ(ix->current->tierswanted, 2);
    EXPECT_EQ(index_set_update_mode(ix, 5), 1);
    // The loaded fields keep what the dataset said, 3 and 1, whatever the setters did since.
    EXPECT_EQ(ix->current->tierswanted_loaded, 3);
    EXPECT_EQ(ix->current->mode_loaded, 1);

    // 1025 is one more than 1024 slots can hold, so the capacity must come out at 2048.
    for (uint32_t i = 0; i < 1025; ++i) index_queue_deleted(ix, i);
    EXPECT_EQ(ix->current->deleted_count, 1025);
    EXPECT_EQ(ix->current->deleted_capacity, 2048);

    doclist* a = doclist_new(ix);
    doclist* b = doclist_new(ix);
    index_queue_doclist(ix, a);
    index_queue_doclist(ix, b);
    EXPECT_EQ(ix->current->pending, a);
    EXPECT_EQ(a->next, b);
    // One reference is the test's and one the queue's. After the releases below the queue alone
    // keeps the lists alive.
    EXPECT_EQ(a->refs, 2);
    doclist_release(a);
    doclist_release(b);
    index_context* c = index_context_acquire(ix);
    EXPECT_EQ(index_spaces(c), 0);
    index_context_release(c);
    index_close(ix);  // frees the queued lists

    // The divisor is 10000 / n but at least 10: 10000 / 3 gives 3333, and 10000 / 5000 = 2 becomes
    // 10. An n below 1 gives 10000. The setting belongs to no index, so 3333 stays in force after
    // this test.
    struct { int n, divisor; } divisors[] = {{0, 10000}, {-4, 10000}, {5000, 10}, {3, 3333}};
    for (auto& d : divisors) {
        query_set_divisor(d.n);
        EXPECT_EQ(query_divisor(), d.divisor) << d.n;
    }
}

TEST_F(IndexObject, RollbackAndRemove) {
    int version;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    std::string first = zt::read_file(dir / "dataset");
    dataset* ds = ix->current->ds;
    dataset_set_param(ds, "version", "1");
    ASSERT_EQ(dataset_write(ds), HQ4_OK);  // the old one becomes dataset.old
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    EXPECT_EQ(index_version(ix), 1);
    // The second argument is the version wanted. The index is at 1 and dataset.old holds 0, so
    // only 0 succeeds, and the refused calls must leave dataset.old in place for it.
    EXPECT_EQ(index_rollback(ix, 1), HQ4_FAILED);
    EXPECT_EQ(index_rollback(ix, -1), HQ4_FAILED);
    EXPECT_TRUE(zt::file_exists(dir / "dataset.old"));
    EXPECT_EQ(index_rollback(ix, 0), HQ4_OK);
    EXPECT_EQ(index_version(ix), 0);
    EXPECT_EQ(zt::read_file(dir / "dataset"), first);

    // The path is copied while its record is alive, because it is needed after index_remove; ix is
    // not used again after that call.
    std::string bucket = ix->current->tiers[0].records[0].loc_path;
    EXPECT_EQ(index_remove(ix), HQ4_OK);
    EXPECT_FALSE(zt::file_exists(dir / "dataset"));
    EXPECT_FALSE(zt::file_exists(bucket));
}

TEST_F(IndexObject, LockFilesBesideAnOpenIndex) {
    int version;
    index_object* ix = index_open(dir.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    index_locks writer{}, reader{};
    EXPECT_EQ(index_locks_open(&writer, dir.path().c_str(), "rw"), HQ4_OK);
    EXPECT_EQ(index_locks_open(&reader, dir.path().c_str(), "r"), HQ4_OK);
    index_context* held = index_context_acquire(ix);
    index_context_release(held);
    EXPECT_EQ(index_reopen(ix), HQ4_OK);  // the null lock lets the old one go at once
    EXPECT_EQ(ix->previous, nullptr);
    // The reader must close first: index_locks_sync takes read.lock exclusively, and shared locks
    // of the same process block it too. The index is still open here, so it must hold no shared
    // lock of its own.
    index_locks_close(&reader);
    EXPECT_EQ(index_locks_sync(&writer), HQ4_OK);
    index_locks_close(&writer);
    index_close(ix);
}

// The last text meets the dataset rules and fails only when d1, named in slot 0, is looked for on
// disk, hence the different abort kind. The three before it each break one rule: no spare in tier
// 0, two data files instead of three, or slot 1 used without slot 0.
TEST_F(IndexObject, DamagedDatasetsEndTheProcess) {
    struct Case {
        const char* what;
        std::string text;
        int kind;
    } cases[] = {
        {"tier out of range", "x:index::40:0:\n", HQ4_ABORT_DATASET},
        {"tier 0 without a spare", "a:index::0:0:\nb:index::1:-1:\nb2:index::1:-1:\n"
                                   "d1:data::0:-1:\nd2:data::0:-1:\nd3:data::0:-1:\n", HQ4_ABORT_DATASET},
        {"too few data files", "a:index::0:0:\na2:index::0:-1:\nb:index::1:-1:\nb2:index::1:-1:\n"
                               "d1:data::0:-1:\nd2:data::0:-1:\n", HQ4_ABORT_DATASET},
        {"data slot gap", "a:index::0:0:\na2:index::0:-1:\nb:index::1:-1:\nb2:index::1:-1:\n"
                          "d1:data::0:1:\nd2:data::0:-1:\nd3:data::0:-1:\n", HQ4_ABORT_DATASET},
        {"data file missing", "a:index::0:0:\na2:index::0:-1:\nb:index::1:-1:\nb2:index::1:-1:\n"
                              "d1:data::0:0:\nd2:data::0:-1:\nd3:data::0:-1:\n", HQ4_ABORT_STAT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        zt::write_file(dir / "dataset", c.text);
        std::string d = dir.path();
        zt::expect_abort([&] {
            int version;
            // The result is dropped because the call is expected not to return.
            index_open(d.c_str(), &version);
        }, c.kind, zt::any_name);
    }
}

}  // namespace
