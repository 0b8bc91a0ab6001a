// Databases under faults, with real processes and files: a read-only
// checkpoint beside a live writer, a full disk, an unwritable journal and a
// damaged file. Whatever returned is found again; nothing stalls or loops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/bdb_support.h"
#include "support/butler.h"
#include "support/support.h"

namespace {

using std::string;

// Waits until the file holds the text (or the deadline passes).
bool wait_for(const string& path, const string& text, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (zt::read_file(path).find(text) != string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void kill_and_wait(int pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The numbers a writer reported, one a line, up to its first other line.
std::vector<long> reported(const string& out) {
    std::vector<long> n;
    std::istringstream in(out);
    string line;
    while (std::getline(in, line) && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
        n.push_back(std::stol(line));
    return n;
}

class DbFaults : public ::testing::Test {
protected:
    zt::ButlerHome home;
    zt::TempDir data;

    int spawn(const string& script, const string& file, const string& out) {
        const string path = home.exe_dir() + "/" + std::to_string(++scripts_) + ".tcl";
        zt::write_file(path, script);
        return zt::spawn_to_files({home.program(), path, file}, home.base_dir(), out, out + ".err");
    }
    zt::RunResult recover(const string& file, int timeout = 30) {
        zt::RunOptions o;
        o.timeout_seconds = timeout;
        return home.run("bdb_recover [lindex $argv 1]", {file}, o);
    }
    // Every key k<n> for the reported n holds v<n> (padded as the writer
    // wrote it).
    void expect_all(const string& file, const std::vector<long>& puts, const string& pad = "") {
        zt::Interp in;
        Tcl_SetVar2(in.get(), "f", nullptr, file.c_str(), TCL_GLOBAL_ONLY);
        ASSERT_EQ(in.eval("bdb_open db -file $f -mode r"), "db");
        size_t found = 0;
        for (long n : puts) {
            const string key = "k" + std::to_string(n);
            if (in.eval("db lookup " + key) == "v" + std::to_string(n) + pad) ++found;
        }
        EXPECT_EQ(found, puts.size());
    }

private:
    int scripts_ = 0;
};

const char kWriter[] = R"(
set f [lindex $argv 1]
bdb_open db -file $f -mode rwc
db checkpoint
for {set i 0} {$i < 200} {incr i} {
    db put k$i v$i
    puts $i
    flush stdout
}
puts done
flush stdout
after 60000
)";

// A read-only handle sees the file as it is on disk, which is older than
// the writer's cache: its checkpoint must not restart the writer's journal.
TEST_F(DbFaults, ReadOnlyCheckpointBesideALiveWriter) {
    const string file = data / "forum.db", out = data / "writer.out";
    int pid = spawn(kWriter, file, out);
    ASSERT_TRUE(wait_for(out, "done")) << zt::read_file(out + ".err");
    zt::RunResult r = home.run("bdb_open ro -file [lindex $argv 1] -mode r\n"
                               "catch {ro checkpoint} m\nputs $m",
                               {file});
    EXPECT_EQ(r.out, " checkpoint error: the database is open read-only\n") << r.err;
    kill_and_wait(pid);
    r = recover(file);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<long> puts = reported(zt::read_file(out));
    ASSERT_EQ(puts.size(), 200u);
    expect_all(file, puts);
}

// A small file system of its own, mounted for the test (root only).
class SmallDisk {
public:
    explicit SmallDisk(const string& dir) : dir_(dir) {
        mkdir(dir.c_str(), 0700);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const string& why() const { return why_; }

private:
    string dir_;
    bool mounted_ = false;
    string why_;
};

const char kFillingWriter[] = R"(
set f [lindex $argv 1]
bdb_open db -file $f -mode rwc
db checkpoint
for {set i 0} {1} {incr i} {
    if {[catch {db put k$i v$i[string repeat . 200]} m]} break
    puts $i
    flush stdout
}
puts "failed: $m"
flush stdout
after 60000
)";

// The disk fills up under a writer; a recovery on the full disk fails and
// leaves what it made; once space is free, recovery gives back every put
// that returned.
TEST_F(DbFaults, RecoveryAfterTheDiskWasFull) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    SmallDisk disk(data / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << disk.why();
    const string filler = data / "disk/filler", file = data / "disk/forum.db";
    zt::write_file(filler, string(1300 << 10, 'f'));
    const string out = data / "writer.out";
    int pid = spawn(kFillingWriter, file, out);
    ASSERT_TRUE(wait_for(out, "failed: ")) << zt::read_file(out + ".err");
    kill_and_wait(pid);
    const std::vector<long> puts = reported(zt::read_file(out));
    ASSERT_GT(puts.size(), 100u);

    zt::RunResult r = recover(file);
    EXPECT_NE(r.status, 0) << "recovery on a full disk: " << r.out;
    EXPECT_FALSE(zt::file_exists(file + ".recover"));
    unlink(filler.c_str());
    r = recover(file);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_all(file, puts, string(200, '.'));
}

// A journal that cannot be written: the put and the delete that fail
// change nothing, so a reader and a recovery agree with what returned.
TEST_F(DbFaults, UnwritableJournalChangesNothing) {
    const string file = data / "forum.db";
    zt::RunResult r = home.run(
        "bdb_open db -file [lindex $argv 1] -mode rwc; db put base 1; db checkpoint; db close", {file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    unlink((file + ".journal").c_str());
    ASSERT_EQ(symlink("/dev/full", (file + ".journal").c_str()), 0);
    r = home.run("bdb_open db -file [lindex $argv 1] -mode rw\n"
                 "puts [catch {db put k v} m]:$m\n"
                 "puts [catch {db delete base} m]:$m\n"
                 "db sync",
                 {file});
    EXPECT_EQ(r.out,
              "1:Could not write to journal fileFailed to write in journal\n"
              "1:Could not write to journal fileFailed to write in journal\n")
        << r.err;
    const string read = "bdb_open db -file [lindex $argv 1] -mode r; puts [list [db lookup k x] [db lookup base]]";
    r = home.run(read, {file});
    EXPECT_EQ(r.out, "-1 1\n") << r.err;
    // The lines never reached the journal: recovery finds it empty.
    unlink((file + ".journal").c_str());
    zt::write_file(file + ".journal", "");
    r = recover(file);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = home.run(read, {file});
    EXPECT_EQ(r.out, "-1 1\n") << r.err;
}

// Page numbers and kinds of a file of the library's btree format.
struct Pages {
    std::string bytes;
    uint32_t size = 0;
    uint32_t u32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    }
    void set_u32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
};

// Links the last leaf page of a btree file back to the first: a walk
// then goes round for ever.
void make_page_loop(const string& path) {
    Pages p;
    p.bytes = zt::read_file(path);
    p.size = p.u32(20);
    ASSERT_GE(p.size, 512u);
    ASSERT_EQ(p.bytes.size() % p.size, 0u);
    const uint32_t count = static_cast<uint32_t>(p.bytes.size() / p.size);
    uint32_t first = 0, last = 0;
    for (uint32_t n = 1; n < count; ++n) {
        const size_t page = size_t(n) * p.size;
        const bool leaf = static_cast<unsigned char>(p.bytes[page + 25]) == 5;
        if (!leaf) continue;
        if (p.u32(page + 12) == 0) first = n;
        if (p.u32(page + 16) == 0) last = n;
    }
    ASSERT_NE(first, 0u);
    ASSERT_NE(last, first) << "the file has a single leaf page";
    p.set_u32(size_t(last) * p.size + 16, first);
    zt::write_file(path, p.bytes);
}

class DamagedDb : public ::testing::Test, protected zt::DbFixture {
protected:
    void SetUp() override {
        ok("bdb_open db -file $dir/f.db -mode rwc;"
           "for {set i 0} {$i < 3000} {incr i} { db put [list D 0 [format %05d $i]] id$i };"
           "db checkpoint; db close; rename db {}");
        make_page_loop(dir / "f.db");
    }
};

TEST_F(DamagedDb, WalksStopAtAKeyOutOfOrder) {
    const string damaged = " get error: keys out of order, the database file is damaged";
    ok("bdb_open db -file $dir/f.db -mode r");
    // The walk gives every key once, then meets the first one again.
    EXPECT_EQ(err("db get first k v; set n 1; while {[db get next k v] >= 0 && $n < 30000} {incr n}"),
              damaged);
    EXPECT_EQ(ok("set n"), "3000");
    // It starts afresh from the start.
    EXPECT_EQ(ok("db get first k v"), "3");

    ok("rename db {}; bdb_open Vek_DB.f -file $dir/f.db -mode rw; set Vek_CurrentForum f");
    EXPECT_EQ(err("entry_info levelzeroids"), damaged);
    const string checkpoint = zt::read_file(dir / "f.db.checkpoint");
    EXPECT_EQ(err("Vek_DB.f checkpoint"), " checkpoint error: keys out of order, the database file is damaged");
    EXPECT_EQ(zt::read_file(dir / "f.db.checkpoint"), checkpoint);
    EXPECT_TRUE(zt::file_exists(dir / "f.db.journal"));
}

}  // namespace
