// Lock files: the platform lock layer and the index directory protocol
// (read.lock shared by every open index, upd.lock held by the one writer,
// read.lock taken exclusively after a commit), checked with real processes.
#include "indexlib/locks.h"
#include "platform/lock.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hq4;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A child process that opens the index with mode, says so on a pipe,
// holds it for hold_ms and closes it. Start it before this process takes
// any lock: a forked child shares the locks its parent holds.
class Holder {
public:
    Holder(const std::string& dir, const char* mode, int hold_ms) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            index_locks h;
            int r = index_locks_open(&h, dir.c_str(), mode);
            char c = r == HQ4_OK ? 'y' : 'n';
            if (write(fds[1], &c, 1) != 1) _exit(2);
            usleep(useconds_t(hold_ms) * 1000);
            index_locks_close(&h);
            _exit(0);
        }
        close(fds[1]);
        char c = 0;
        ready_ = read(fds[0], &c, 1) == 1 && c == 'y';
        close(fds[0]);
    }
    ~Holder() { wait_exit(); }
    bool ready() const { return ready_; }
    int wait_exit() {
        int st = 0;
        if (pid_ > 0) waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }
private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(LockLayer, SharedAndExclusiveInOneProcess) {
    zt::TempDir dir;
    std::string path = dir / "x.lock";
    zt::write_file(path, "kept");
    int a, b, c;
    ASSERT_EQ(znt::lock_file_try(path.c_str(), false, &a), znt::lock_ok);
    ASSERT_EQ(znt::lock_file_try(path.c_str(), false, &b), znt::lock_ok);
    EXPECT_EQ(znt::lock_file_try(path.c_str(), true, &c), znt::lock_busy);
    EXPECT_EQ(c, -1);
    // Closing some other descriptor of the file keeps the locks.
    close(open(path.c_str(), O_RDONLY));
    EXPECT_EQ(znt::lock_file_try(path.c_str(), true, &c), znt::lock_busy);
    znt::lock_file_release(a);
    znt::lock_file_release(b);
    ASSERT_EQ(znt::lock_file_try(path.c_str(), true, &a), znt::lock_ok);
    EXPECT_EQ(znt::lock_file_try(path.c_str(), false, &b), znt::lock_busy);
    EXPECT_EQ(znt::lock_file_try(path.c_str(), true, &b), znt::lock_busy);
    EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
    znt::lock_file_release(a);
    EXPECT_EQ(zt::read_file(path), "kept");  // never truncated

    std::string fresh = dir / "new.lock";
    ASSERT_EQ(znt::lock_file_try(fresh.c_str(), false, &a), znt::lock_ok);
    struct stat st;
    stat(fresh.c_str(), &st);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    znt::lock_file_release(a);
    EXPECT_EQ(znt::lock_file_try((dir / "no/such").c_str(), false, &a), znt::lock_error);
}

TEST(IndexLocks, OpenModesAndPaths) {
    zt::TempDir dir;
    index_locks h;
    ASSERT_EQ(index_locks_open(&h, dir.path().c_str(), "rw"), HQ4_OK);
    EXPECT_EQ(h.upd_locked, 1);
    EXPECT_TRUE(zt::file_exists(dir / "upd.lock"));
    EXPECT_TRUE(zt::file_exists(dir / "read.lock"));
    index_locks_close(&h);

    for (const char* mode : {"RW", "rw ", "r", ""}) {
        ASSERT_EQ(index_locks_open(&h, dir.path().c_str(), mode), HQ4_OK) << mode;
        EXPECT_EQ(h.upd_locked, 0) << mode;
        int fd;
        EXPECT_EQ(znt::lock_file_try((dir / "upd.lock").c_str(), true, &fd), znt::lock_ok) << mode;
        znt::lock_file_release(fd);
        index_locks_close(&h);
    }

    // A missing directory fails at once, not after pauses.
    Clock::time_point t = Clock::now();
    EXPECT_EQ(index_locks_open(&h, (dir / "missing").c_str(), "rw"), INDEX_LOCKS_NO_UPDATE_LOCK);
    index_locks_close(&h);
    EXPECT_EQ(index_locks_open(&h, (dir / "missing").c_str(), "r"), INDEX_LOCKS_NO_READ_LOCK);
    index_locks_close(&h);
    EXPECT_LT(seconds_since(t), 0.5);

    std::string d200 = dir.path() + "/";
    d200 += std::string(200 - d200.size(), 'd');
    ASSERT_EQ(d200.size(), 200u);
    mkdir(d200.c_str(), 0700);
    EXPECT_EQ(index_locks_open(&h, d200.c_str(), "rw"), HQ4_OK);
    index_locks_close(&h);
    EXPECT_EQ(index_locks_open(&h, (d200 + "/").c_str(), "rw"), INDEX_LOCKS_DIR_TOO_LONG);
    index_locks_close(&h);
}

TEST(IndexLocks, SecondWriterWaitsAndReadersDoNot) {
    zt::TempDir dir;
    Holder writer(dir.path(), "rw", 1500);
    ASSERT_TRUE(writer.ready());
    Clock::time_point t = Clock::now();
    index_locks reader;
    ASSERT_EQ(index_locks_open(&reader, dir.path().c_str(), "r"), HQ4_OK);
    EXPECT_LT(seconds_since(t), 0.5);
    index_locks second;
    ASSERT_EQ(index_locks_open(&second, dir.path().c_str(), "rw"), HQ4_OK);
    double waited = seconds_since(t);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 4.0);
    EXPECT_EQ(second.upd_locked, 1);
    index_locks_close(&second);
    index_locks_close(&reader);
}

TEST(IndexLocks, SyncWaitsForReaders) {
    zt::TempDir dir;
    index_locks w;
    {
        // The reader is forked first, so that it inherits none of our locks.
        Holder reader(dir.path(), "r", 1200);
        ASSERT_TRUE(reader.ready());
        ASSERT_EQ(index_locks_open(&w, dir.path().c_str(), "rw"), HQ4_OK);
        Clock::time_point t = Clock::now();
        EXPECT_EQ(index_locks_sync(&w), HQ4_OK);
        double waited = seconds_since(t);
        EXPECT_GE(waited, 1.0);
        EXPECT_LT(waited, 4.0);
    }
    // Held shared again: another reader gets in, an exclusive taker does not.
    int fd;
    EXPECT_EQ(znt::lock_file_try((dir / "read.lock").c_str(), false, &fd), znt::lock_ok);
    znt::lock_file_release(fd);
    EXPECT_EQ(znt::lock_file_try((dir / "read.lock").c_str(), true, &fd), znt::lock_busy);
    Clock::time_point t = Clock::now();
    EXPECT_EQ(index_locks_sync(&w), HQ4_OK);  // alone: at once
    EXPECT_LT(seconds_since(t), 0.5);
    index_locks_close(&w);
    EXPECT_EQ(znt::lock_file_try((dir / "read.lock").c_str(), true, &fd), znt::lock_ok);
    znt::lock_file_release(fd);
}

TEST(IndexLocks, ChildStartedWithExecHoldsNoLock) {
    zt::TempDir dir;
    index_locks h;
    ASSERT_EQ(index_locks_open(&h, dir.path().c_str(), "rw"), HQ4_OK);
    // The child says when it runs, that is when its exec is complete.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t child;
    char arg0[] = "sh", arg1[] = "-c", arg2[] = "echo running; exec sleep 30";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sh", &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char buf[8];
    EXPECT_GT(read(out[0], buf, sizeof buf), 0);
    close(out[0]);
    index_locks_close(&h);
    int fd;
    EXPECT_EQ(znt::lock_file_try((dir / "upd.lock").c_str(), true, &fd), znt::lock_ok);
    znt::lock_file_release(fd);
    EXPECT_EQ(znt::lock_file_try((dir / "read.lock").c_str(), true, &fd), znt::lock_ok);
    znt::lock_file_release(fd);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
