// Commit, propagation and compaction against a naive model: random
// sequences of additions, deletions, commits and compaction steps in
// several tier and bucket layouts, checked through the cursors and the
// document fetch after every step and in fresh contexts; then the states
// and refusals one by one.
#include "indexlib/commit.h"
#include "indexlib/cursor.h"
#include "indexlib/dataset.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/locks.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/special_words.h"
#include "support/index_engine.h"
#include "support/index_model.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace hq4;

namespace {

// The environment counts of a new index.
struct Layout {
    const char* tiers;
    const char* records;  // per tier: numbered buckets and the spare
    const char* data;
};

class LayoutEnv {
public:
    explicit LayoutEnv(const Layout& l) {
        setenv("HQ4_NTIERS", l.tiers, 1);
        setenv("HQ4_NBUCKETS", l.records, 1);
        setenv("HQ4_NDATA", l.data, 1);
    }
    ~LayoutEnv() {
        unsetenv("HQ4_NTIERS");
        unsetenv("HQ4_NBUCKETS");
        unsetenv("HQ4_NDATA");
    }
};

const char* param(index_object* ix, const char* name) {
    const char* v = dataset_param(ix->current->ds, name);
    return v ? v : "";
}

// A random sequence of the interface's operations, checked against the
// model after every step.
class Sequence {
public:
    Sequence(const std::string& dir, unsigned seed) : dir_(dir), rng_(seed) {
        int version;
        ix_ = index_open(dir.c_str(), &version);
    }
    ~Sequence() {
        if (list_) doclist_release(list_);
        index_close(ix_);
    }
    index_object* ix() { return ix_; }

    void add_documents(int n) {
        if (!list_) list_ = doclist_new(ix_);
        for (int i = 0; i < n; ++i) {
            zt::ModelDoc d = zt::random_doc(rng_, serial_++);
            zt::add_to_list(list_, d);
            pending_.push_back(d);
        }
    }
    void delete_one() {
        if (model_.live.empty()) return;
        auto it = model_.live.begin();
        std::advance(it, rng_() % model_.live.size());
        if (std::find(queued_.begin(), queued_.end(), it->first) != queued_.end()) return;
        uint32_t end = zt::find_live_end(ix_->current, it->first);
        ASSERT_NE(end, HQ4_NONE) << it->first;
        index_queue_deleted(ix_, end);
        if (rng_() % 8 == 0) index_queue_deleted(ix_, end);  // deleted twice before the commit
        queued_.push_back(it->first);
    }
    // Hands the list over without a commit: the next one takes several.
    void queue_list() {
        if (!list_) return;
        index_queue_doclist(ix_, list_);
        doclist_release(list_);
        list_ = nullptr;
        handed_.insert(handed_.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    void commit() {
        queue_list();
        ASSERT_TRUE(zt::commit_list(ix_, nullptr));
        take_queued_work();
    }
    int compact() {
        int more = -1;
        bool queued = !queued_.empty() || !handed_.empty();
        EXPECT_TRUE(zt::compact_step(ix_, &more));
        if (queued) {
            EXPECT_EQ(more, 1);  // the queued work is committed first
            take_queued_work();
        }
        if (std::string(param(ix_, "proptier")) == "0" && ix_->current->propagate == 1) ++cycles_into_tier0_;
        return more;
    }
    void compact_cycle() {
        while (compact() != 0) {
        }
    }
    void check(bool exact, const std::string& where) {
        EXPECT_EQ(zt::check_index(ix_->current, model_, exact), "") << where;
        // A fresh object on the directory sees the same.
        int version;
        index_object* fresh = index_open_existing(dir_.c_str(), &version);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(version, index_version(ix_));
        EXPECT_EQ(zt::check_index(fresh->current, model_, exact), "") << where << " (fresh)";
        index_close(fresh);
    }
    void random_step(int step) {
        std::string where = "step " + std::to_string(step);
        int op = int(rng_() % 100);
        if (op < 30) {
            add_documents(1 + int(rng_() % 4));
        } else if (op < 35) {
            queue_list();
        } else if (op < 45) {
            delete_one();
        } else if (op < 65) {
            commit();
            check(false, where + " commit");
        } else if (op < 95) {
            compact();
            check(false, where + " compaction");
        } else {
            index_set_update_mode(ix_, int(rng_() % 2));
        }
    }
    std::mt19937& rng() { return rng_; }
    int cycles_into_tier0() const { return cycles_into_tier0_; }

private:
    void take_queued_work() {
        for (auto& d : handed_) model_.live[d.id] = d;
        handed_.clear();
        for (auto& id : queued_) {
            model_.deleted[id] = model_.live[id];
            model_.live.erase(id);
        }
        queued_.clear();
    }

    std::string dir_;
    std::mt19937 rng_;
    index_object* ix_;
    doclist* list_ = nullptr;
    zt::IndexModel model_;
    std::vector<zt::ModelDoc> pending_;  // in the list being built
    std::vector<zt::ModelDoc> handed_;   // in lists queued on the index
    std::vector<std::string> queued_;
    int serial_ = 0;
    int cycles_into_tier0_ = 0;
};

class IndexCommit : public ::testing::Test {
protected:
    void SetUp() override { index_init(); }
    zt::TempDir dir{zt::TempDir::in_memory};
};

TEST_F(IndexCommit, RandomSequencesAgreeWithTheModel) {
    const Layout layouts[] = {{"4", "2", "3"}, {"5", "4", "5"}, {"6", "6", "20"}};
    unsigned seed = 1;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string("tiers ") + l.tiers + ", records " + l.records + ", data " + l.data);
        zt::TempDir d(zt::TempDir::in_memory);
        LayoutEnv env(l);
        Sequence s(d.path(), seed++);
        ASSERT_NE(s.ix(), nullptr);
        for (int step = 0; step < 120 && !HasFatalFailure(); ++step) s.random_step(step);
        // Whatever state the index is in: finish the cycle, then delete one
        // more and compact whole, which squeezes every deletion out.
        s.add_documents(3);
        s.commit();
        s.compact_cycle();
        s.delete_one();
        s.commit();
        s.compact_cycle();
        s.check(true, "after the last cycle");
        EXPECT_EQ(s.ix()->current->nonempty_tiers, 1);
        EXPECT_GT(s.cycles_into_tier0(), 0);
    }
}

TEST_F(IndexCommit, CommitsFillTiersThenMerge) {
    Sequence s(dir.path(), 7);
    index_object* ix = s.ix();
    index_set_update_mode(ix, 1);  // tiers wanted: as many as there are, 5 of 6
    std::vector<int> tiers;
    for (int i = 0; i < 6; ++i) {
        s.add_documents(2);
        s.commit();
        tiers.push_back(ix->current->nonempty_tiers);
    }
    EXPECT_EQ(tiers, (std::vector<int>{2, 3, 4, 5, 5, 5}));
    s.check(false, "tiers");
    EXPECT_EQ(std::string(param(ix, "tierswanted")), "5");
    EXPECT_EQ(std::string(param(ix, "mode")), "1");
}

TEST_F(IndexCommit, DeletionsOnly) {
    Sequence s(dir.path(), 8);
    index_object* ix = s.ix();
    s.add_documents(3);
    s.commit();
    std::string maxloc = param(ix, "maxloc");
    int data_used = ix->current->data_used;
    s.delete_one();
    s.commit();
    s.check(false, "deleted");
    // Maxloc stays; the marker is in the last bucket of the newest tier;
    // an empty data file was added, and the next commit takes its place.
    EXPECT_EQ(std::string(param(ix, "maxloc")), maxloc);
    index_context* c = ix->current;
    const index_bucket& last = c->tiers[c->nonempty_tiers - 1].records[c->buckets - 1];
    EXPECT_NE(zt::read_file(last.loc_path).find("DELETED"), std::string::npos);
    EXPECT_EQ(c->data_used, data_used + 1);
    EXPECT_EQ(c->data[c->data_used - 1].doc.end, 0u);
    s.add_documents(1);
    s.commit();
    EXPECT_EQ(ix->current->data_used, data_used + 1);
    s.check(false, "reused");
}

TEST_F(IndexCommit, CompactionStates) {
    Sequence s(dir.path(), 9);
    index_object* ix = s.ix();
    s.add_documents(6);
    s.commit();
    s.compact_cycle();  // tier 1 into tier 0
    ASSERT_EQ(ix->current->nonempty_tiers, 1);
    const int B = ix->current->buckets;
    // A single tier without deletions: each step only advances, then the
    // data step, which ends the cycle.
    std::string v0 = param(ix, "version");
    for (int p = 1; p <= B; ++p) EXPECT_EQ(s.compact(), p);
    EXPECT_EQ(std::string(param(ix, "mapped")), "0");
    EXPECT_EQ(s.compact(), 0);
    EXPECT_EQ(std::string(param(ix, "mapped")), "$");
    s.check(false, "idle");

    // Deletions: every bucket goes into tier 0 through the filter; maxloc
    // drops by the removed span and spaces rises; the data steps follow.
    s.add_documents(4);
    s.commit();
    s.delete_one();
    s.delete_one();
    s.commit();
    uint32_t maxloc = ix->current->maxloc;
    int spaces = index_spaces(ix);
    EXPECT_EQ(s.compact(), 1);
    EXPECT_STREQ(param(ix, "proptier"), "0");
    ASSERT_NE(ix->current->map, nullptr);
    EXPECT_EQ(ix->current->locmap_number, 0);
    s.check(false, "first bucket propagated");
    for (int p = 2; p <= B; ++p) {
        EXPECT_EQ(s.compact(), p);
        s.check(false, "propagated");
    }
    hq4_locmap* map = ix->current->map;
    uint32_t removed = map->pairs[map->count - 1][1] - map->pairs[map->count - 1][0];
    EXPECT_EQ(ix->current->maxloc, maxloc - removed);
    EXPECT_EQ(index_spaces(ix), spaces + 1);
    int more;
    std::set<std::string> in_use;  // before the last data step
    do {
        in_use.clear();
        for (int i = 0; i < ix->current->data_used; ++i) in_use.insert(ix->current->data[i].name);
        more = s.compact();
        s.check(false, "data step");
    } while (more != 0);
    EXPECT_EQ(ix->current->locmap_number, -1);
    EXPECT_EQ(ix->current->map, nullptr);
    EXPECT_STREQ(param(ix, "propagate"), "0");
    // The unused slots are emptied, but for those the step replaced (the
    // dataset before it still names them).
    for (int i = ix->current->data_used; i < ix->current->data_count; ++i)
        if (!in_use.count(ix->current->data[i].name)) {
            EXPECT_LE(os_file_size(ix->current->data[i].doc.path), 0) << i;
        }
    s.check(true, "squeezed");
}

TEST_F(IndexCommit, QueuedDeletionsAreWrittenByTheCompactionStep) {
    Sequence s(dir.path(), 10);
    index_object* ix = s.ix();
    s.add_documents(4);
    s.commit();
    s.delete_one();
    int version = index_version(ix);
    EXPECT_EQ(s.compact(), 1);  // committed, not dropped by the reopen
    EXPECT_EQ(index_version(ix), version + 1);
    EXPECT_EQ(index_word_count(ix, HQ4_DELETED_WORD), 1u);
    s.check(false, "deletion committed");
    s.compact_cycle();
    s.check(true, "squeezed");
}

TEST_F(IndexCommit, CompactionPutsTheSettingsBack) {
    Sequence s(dir.path(), 11);
    index_object* ix = s.ix();
    index_set_update_mode(ix, 1);
    int before = ix->current->tierswanted;
    ASSERT_GT(before, 2);
    int version;
    // Refused (no reopen since the last commit), and run: both restore.
    ASSERT_EQ(index_makestable(ix, &version), HQ4_OK);
    EXPECT_EQ(index_compact(ix, &version), INDEX_COMMIT_NOT_REOPENED);
    EXPECT_EQ(ix->current->tierswanted, before);
    EXPECT_EQ(ix->current->mode, 1);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    EXPECT_GE(index_compact(ix, &version), 0);
    EXPECT_EQ(ix->current->tierswanted, before);
    EXPECT_EQ(ix->current->mode, 1);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    EXPECT_STREQ(param(ix, "tierswanted"), "2");  // the step ran in compaction mode
}

TEST_F(IndexCommit, NothingIsCommittedTwice) {
    Sequence s(dir.path(), 12);
    index_object* ix = s.ix();
    s.add_documents(3);
    s.commit();
    s.delete_one();
    int version;
    ASSERT_EQ(index_makestable(ix, &version), HQ4_OK);
    // The reopen fails (the directory went away for a moment): later steps
    // are refused until a reopen succeeds, and the deletion is not queued
    // again.
    std::string away = dir.path() + ".away";
    ASSERT_EQ(rename(dir.path().c_str(), away.c_str()), 0);
    EXPECT_EQ(index_reopen(ix), HQ4_FAILED);
    EXPECT_EQ(index_makestable(ix, &version), INDEX_COMMIT_NOT_REOPENED);
    EXPECT_EQ(index_compact(ix, &version), INDEX_COMMIT_NOT_REOPENED);
    EXPECT_EQ(ix->current->deleted_count, 0);
    // Work queued meanwhile is kept for the commit after the reopen.
    doclist* l = doclist_new(ix);
    std::mt19937 rng(5);
    zt::ModelDoc d = zt::random_doc(rng, 500);
    zt::add_to_list(l, d);
    index_queue_doclist(ix, l);
    doclist_release(l);
    ASSERT_EQ(rename(away.c_str(), dir.path().c_str()), 0);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    ASSERT_EQ(index_makestable(ix, &version), HQ4_OK);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    EXPECT_EQ(index_word_count(ix, HQ4_DELETED_WORD), 1u);
    EXPECT_NE(zt::find_live_end(ix->current, d.id), HQ4_NONE);
}

// A step syncs its files together just before its dataset; the deferring
// ends with the step, also when it fails to read the dataset.
TEST_F(IndexCommit, StepsLeaveNoSyncDeferred) {
    auto deferring = [] {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        FILE* f = fdopen(p[1], "wb");  // a pipe cannot be synced
        std::fputs("x", f);
        bool deferred = os_fflush_check(f) == HQ4_OK;
        std::fclose(f);
        close(p[0]);
        if (deferred) os_defer_syncs(0);
        return deferred;
    };
    Sequence s(dir.path(), 13);
    index_object* ix = s.ix();
    s.add_documents(5);
    s.commit();
    EXPECT_FALSE(deferring());
    int version;
    ASSERT_GE(index_compact(ix, &version), 0);
    EXPECT_FALSE(deferring());
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    ASSERT_EQ(unlink((dir / "dataset").c_str()), 0);
    EXPECT_EQ(index_makestable(ix, &version), HQ4_FAILED);
    EXPECT_FALSE(deferring());
}

TEST_F(IndexCommit, LocationSpaceOverflowIsRefused) {
    Sequence s(dir.path(), 13);
    index_object* ix = s.ix();
    s.add_documents(1);
    s.commit();
    // An index near the end of the location space.
    dataset* ds = ix->current->ds;
    dataset_set_param(ds, "maxloc", "4294967200");
    ASSERT_EQ(dataset_write(ds), HQ4_OK);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    std::string before = zt::read_file(dir / "dataset");
    doclist* l = doclist_new(ix);
    doclist_startdoc(l);
    doclist_addword(l, "far", 200);
    doclist_enddoc(l, 10000, "x", 1);
    index_queue_doclist(ix, l);
    doclist_release(l);
    int version;
    EXPECT_EQ(index_makestable(ix, &version), INDEX_COMMIT_TOO_MANY_LOCATIONS);
    EXPECT_EQ(zt::read_file(dir / "dataset"), before);
    EXPECT_NE(ix->current->pending, nullptr);  // still queued
}

TEST_F(IndexCommit, DamagedLocationMapsEndTheProcess) {
    std::string map_path;
    {
        Sequence s(dir.path(), 14);
        s.add_documents(4);
        s.commit();
        s.delete_one();
        s.commit();
        s.compact();  // a map is in force now
        ASSERT_NE(s.ix()->current->map, nullptr);
        map_path = s.ix()->current->locmap_path;
    }
    std::string good = zt::read_file(map_path);
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    } cases[] = {
        {"from descending", {{20, 30}, {10, 40}}},
        {"a run removing nothing", {{20, 30}, {40, 50}}},
        {"to before from", {{30, 20}}},
        {"beyond maxloc", {{10, 4000000000u}}},
    };
    std::string d = dir.path();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* f = os_create_output(map_path.c_str());
        for (auto [from, to] : c.runs) locmap_write_entry(f, from, to);
        ASSERT_EQ(std::fclose(f), 0);
        zt::expect_abort([&] {
            int version;
            index_open_existing(d.c_str(), &version);
        }, HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    }
    zt::write_file(map_path, good);
}

TEST_F(IndexCommit, WriterWaitsForOlderReadersBeforeItsFirstStep) {
    {
        Sequence s(dir.path(), 15);
        s.add_documents(2);
        s.commit();
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string d = dir.path();
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(ready[0]);
        index_locks locks{};
        if (index_locks_open(&locks, d.c_str(), "r") != HQ4_OK) _exit(2);
        if (write(ready[1], "r", 1) != 1) _exit(3);
        usleep(400000);
        index_locks_close(&locks);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int version;
    index_object* ix = index_open(d.c_str(), &version);
    index_locks locks{};
    ASSERT_EQ(index_locks_open(&locks, d.c_str(), "rw"), HQ4_OK);
    index_attach_locks(ix, &locks);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(index_makestable(ix, &version), HQ4_OK);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.3);
    ASSERT_EQ(index_reopen(ix), HQ4_OK);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(index_makestable(ix, &version), HQ4_OK);  // once only
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.3);
    int status;
    waitpid(reader, &status, 0);
    EXPECT_EQ(status, 0);
    index_close(ix);
    index_locks_close(&locks);
}

}  // namespace
