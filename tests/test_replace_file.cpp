// The file-replacement routine: a failure at any step leaves the old file
// whole and no new file behind; a writer killed at any moment never leaves
// a partial file under the final name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/replace_file.h"
#include "support.h"

namespace {

// Exercises atomic file replacement in fresh temporary directories, through both a writer object
// and a rename of an already finished file. Single-process tests check contents, permission bits
// and the exact list of names left behind, so a stray temporary file shows up as an extra name.
// Failures are injected one step at a time, and the last test kills a forked writer at varying
// moments and inspects what remains. The listing is sorted because readdir promises no order.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Masking with 07777 drops the file type bits, so a regular file's 0100640 comes back as 0640. A
// failed stat gives -1, which no real mode can equal.
int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(ReplaceFile, ReplacesAndKeepsTheOldNameOnRequest) {
    zt::TempDir dir;
    zt::write_file(dir / "f", "old");
    // Set explicitly so that the later mode check can tell that the replacement took over the old
    // file's permissions.
    chmod((dir / "f").c_str(), 0640);
    ReplacementFile file(dir / "f");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new"));
    ASSERT_TRUE(file.commit(dir / "f.bak"));
    EXPECT_EQ(zt::read_file(dir / "f"), "new");
    EXPECT_EQ(zt::read_file(dir / "f.bak"), "old");
    EXPECT_EQ(mode_of(dir / "f"), 0640);

    // A new file gets the mode asked for; a link keeps pointing at it.
    ReplacementFile fresh(dir / "g", Sync::none, 0600);
    ASSERT_TRUE(fresh.open() && fresh.write("g1") && fresh.commit());
    ASSERT_EQ(symlink((dir / "g").c_str(), (dir / "link").c_str()), 0);
    // Opened through the symlink: g must get the new content and keep 0600, while link stays a
    // link.
    ReplacementFile again(dir / "link");
    ASSERT_TRUE(again.open() && again.write("g2") && again.commit());
    EXPECT_EQ(zt::read_file(dir / "g"), "g2");
    EXPECT_EQ(mode_of(dir / "g"), 0600);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f", "f.bak", "g", "link"}));
}

TEST(ReplaceFile, AFailedStepLeavesTheOldFileWhole) {
    const ReplaceStep steps[] = {ReplaceStep::create, ReplaceStep::write, ReplaceStep::sync,
                                 ReplaceStep::rename};
    for (ReplaceStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        zt::TempDir dir;
        zt::write_file(dir / "f", "old");
        zt::write_file(dir / "f.bak", "older");
        // Armed anew in each round, so exactly one step fails per fresh directory.
        replace_file_fail_next(step, EIO);
        {
            ReplacementFile file(dir / "f");
            // Cleared first, so the EIO seen below must come from the failed step and not from an
            // earlier call.
            errno = 0;
            // The && chain stops at whichever call reports the failure; later calls are not made.
            EXPECT_FALSE(file.open() && file.write(std::string(100000, 'n')) && file.commit(dir / "f.bak"));
            EXPECT_EQ(errno, EIO);
            // Checked while the writer still exists; the directory listing waits until its
            // destructor has run.
            EXPECT_EQ(zt::read_file(dir / "f"), "old");
        }
        // The new file goes at the latest with its writer.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f", "f.bak"}));
    }
}

TEST(ReplaceFile, AFileWrittenElsewhere) {
    zt::TempDir dir;
    zt::write_file(dir / "db", "old");
    zt::write_file(dir / "db.recover", "rebuilt");
    // A failure leaves both files where they were.
    for (ReplaceStep step : {ReplaceStep::sync, ReplaceStep::rename}) {
        // The source is already complete, so only the sync and rename steps are made to fail. The
        // same two files serve both rounds and the successful call after them.
        replace_file_fail_next(step, EIO);
        EXPECT_FALSE(rename_into_place(dir / "db.recover", dir / "db", Sync::to_disk, dir / "db.old"));
        EXPECT_EQ(zt::read_file(dir / "db"), "old");
        EXPECT_EQ(zt::read_file(dir / "db.recover"), "rebuilt");
    }
    EXPECT_TRUE(rename_into_place(dir / "db.recover", dir / "db", Sync::to_disk, dir / "db.old"));
    EXPECT_EQ(zt::read_file(dir / "db"), "rebuilt");
    EXPECT_EQ(zt::read_file(dir / "db.old"), "old");
    // Without an old file there is nothing to keep.
    zt::write_file(dir / "n.new", "n");
    EXPECT_TRUE(rename_into_place(dir / "n.new", dir / "n", Sync::to_disk, dir / "n.old"));
    EXPECT_FALSE(zt::file_exists(dir / "n.old"));
}

// Versions are 2 MB of one letter, written in small pieces.
std::string version(int v) { return std::string(2 << 20, static_cast<char>('a' + v % 26)); }

// Runs in the forked child until it is killed. _exit skips the exit handlers and stdio buffers
// inherited from the test process, and codes 2, 3 and 4 tell which step failed. A version is 512
// pieces of exactly 4096 bytes, so the last piece never reads past the end.
[[noreturn]] void write_versions(const std::string& path, int first) {
    for (int v = first;; ++v) {
        ReplacementFile file(path);
        if (!file.open()) _exit(2);
        std::string content = version(v);
        for (size_t at = 0; at < content.size(); at += 4096)
            if (!file.write(content.data() + at, 4096)) _exit(3);
        if (!file.commit()) _exit(4);
    }
}

TEST(ReplaceFile, AKilledWriterLeavesAWholeFile) {
    zt::TempDir dir;
    const std::string path = dir / "f";
    // A kill before the first commit must still find a whole file.
    zt::write_file(path, version(0));
    // A fixed seed repeats the same delays, each from 0 to 39999 microseconds.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) write_versions(path, round + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaping the child first ensures that it no longer runs when the file is read.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
        std::string content = zt::read_file(path);
        ASSERT_EQ(content.size(), version(0).size()) << "round " << round;
        // The size assertion above guarantees that content[0] exists; any other letter means two
        // versions were mixed.
        EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << "round " << round;
    }
}

}  // namespace
