// The index engine across processes: a writer killed with SIGKILL at
// random moments leaves the version before or after the interrupted step,
// whole; a reader keeps its view across every commit and compaction state
// while the writer's wait for readers lasts until it closes.
#include "indexlib/index.h"
#include "indexlib/locks.h"
#include "support/index_model.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace hq4;

namespace {

// The worker process, its standard input and output on pipes.
class Worker {
public:
    explicit Worker(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        std::string path = zt::binary_dir() + "/tests/index_worker";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = fdopen(out[0], "r");
    }
    ~Worker() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (to_ >= 0) close(to_);
        if (from_) fclose(from_);
    }
    // The next line of output without its newline; "" at the end.
    std::string line() {
        char buf[4096];
        if (!fgets(buf, sizeof buf, from_)) return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void say(const std::string& s) {
        std::string t = s + "\n";
        if (write(to_, t.data(), t.size()) != ssize_t(t.size())) throw std::runtime_error("write");
    }
    void kill_now() { kill(pid_, SIGKILL); }
    // The exit status, or 128 + the signal.
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

constexpr int kOps = 30;

TEST(IndexCrash, KilledWriterLeavesTheVersionBeforeOrAfterTheStep) {
    index_init();
    // How long a whole workload takes here: the kills fall within it.
    double full;
    {
        zt::TempDir d(zt::TempDir::in_memory);
        auto start = std::chrono::steady_clock::now();
        Worker w({"write", d.path(), "1", std::to_string(kOps)});
        EXPECT_EQ(w.wait(), 0);
        full = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const int rounds = env_int("ZNT_CRASH_ROUNDS", 16);
    std::mt19937 rng(unsigned(env_int("ZNT_CRASH_SEED", 7)));
    int interrupted = 0;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        unsigned seed = 100 + unsigned(round);
        SCOPED_TRACE("round " + std::to_string(round) + ", workload " + std::to_string(seed));
        zt::TempDir d(zt::TempDir::in_memory);
        int reported = 0;
        {
            Worker w({"write", d.path(), std::to_string(seed), std::to_string(kOps)});
            usleep(useconds_t(std::uniform_real_distribution<double>(0, full * 1.1)(rng) * 1e6));
            w.kill_now();
            for (std::string l; !(l = w.line()).empty();) reported = std::atoi(l.c_str() + 2);
            if (w.wait() == 128 + SIGKILL && reported < kOps) ++interrupted;
        }
        std::vector<zt::WorkOp> ops = zt::make_workload(seed, kOps);
        int version = -1;
        index_object* ix = index_open_existing(d.path().c_str(), &version);
        if (!ix) {
            // Killed before the new index had its dataset.
            EXPECT_EQ(reported, 0);
            ix = index_open(d.path().c_str(), &version);
            ASSERT_NE(ix, nullptr);
        }
        EXPECT_TRUE(version == reported || version == reported + 1) << version << " after " << reported;
        zt::IndexModel m = zt::model_after(ops, version);
        EXPECT_EQ(zt::check_index(ix->current, m, false), "");
        // The index goes on from there: two whole cycles squeeze out every
        // deletion, over whatever the killed step left in spare files.
        for (int cycle = 0; cycle < 2; ++cycle) {
            int more;
            do
                ASSERT_TRUE(zt::compact_step(ix, &more));
            while (more != 0);
        }
        EXPECT_EQ(zt::check_index(ix->current, m, true), "");
        index_close(ix);
    }
    EXPECT_GT(interrupted, 0);
}

TEST(IndexReaders, ViewStaysWholeAcrossCommitsAndCompactionStates) {
    index_init();
    zt::TempDir d(zt::TempDir::in_memory);
    const unsigned seed = 21;
    const int n = 26;
    std::vector<zt::WorkOp> ops = zt::make_workload(seed, n);
    index_locks locks{};
    ASSERT_EQ(index_locks_open(&locks, d.path().c_str(), "rw"), 0);
    int version;
    index_object* ix = index_open(d.path().c_str(), &version);
    ASSERT_NE(ix, nullptr);
    index_attach_locks(ix, &locks);
    // The writer's first step waits for older readers, once.
    ASSERT_TRUE(zt::run_op(ix, ops[0], &locks));
    bool propagating = false, rewriting = false, waited_commit = false, waited_compaction = false;
    for (int k = 1; k < n; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k));
        index_context* c = ix->current;
        propagating |= c->map && c->mapped == 0xFFFFFFFFu;
        rewriting |= c->map && c->mapped != 0xFFFFFFFFu;
        // The reader opens the version before the step and reads it after
        // the step replaced the dataset; now and then it stays open, and
        // the writer's wait must last until it closes.
        bool hold = (!ops[size_t(k)].compact && !waited_commit) || (rewriting && !waited_compaction);
        Worker reader({"read", d.path(), std::to_string(seed), std::to_string(k), hold ? "400" : "0"});
        ASSERT_EQ(reader.line(), "open");
        ASSERT_GE(zt::write_op(ix, ops[size_t(k)]), 0);
        reader.say("go");
        if (!hold) {
            EXPECT_EQ(reader.line(), "ok");
            EXPECT_EQ(reader.wait(), 0);
        }
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(index_locks_sync(&locks), 0);
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (hold) {
            EXPECT_EQ(reader.line(), "ok");
            EXPECT_GE(waited, 0.4);
            EXPECT_EQ(reader.wait(), 0);
            (ops[size_t(k)].compact ? waited_compaction : waited_commit) = true;
        }
        ASSERT_EQ(index_reopen(ix), 0);
    }
    EXPECT_TRUE(propagating && rewriting && waited_commit && waited_compaction);
    EXPECT_EQ(zt::check_index(ix->current, zt::model_after(ops, n), false), "");
    index_close(ix);
    index_locks_close(&locks);
}

}  // namespace
