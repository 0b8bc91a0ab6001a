// Crash safety with real processes: a butler script writing a database is
// killed at random moments; recovery gives back every change that had
// returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/bdb_support.h"
#include "support/butler.h"
#include "support/support.h"

namespace {

using std::string;

// One change per step, then the step's number on standard output. With
// checkpoints on, every 50th step also writes a checkpoint.
const char kWriter[] = R"(
# argv: the script file, the database file, 1 for checkpoints.
set f [lindex $argv 1]
set checkpoints [lindex $argv 2]
bdb_open db -file $f -mode rwc
db checkpoint
for {set i 0} {1} {incr i} {
    if {$i % 10 == 9} {
        db delete k[expr {$i - 5}]
    } elseif {$i % 4 == 3} {
        db put k[expr {$i / 2}] "u$i\\"
    } else {
        db put k$i "v$i\r\n\\012\{[string repeat x [expr {$i % 300}]]"
    }
    puts $i
    flush stdout
    if {$checkpoints && $i % 50 == 49} { db checkpoint }
}
)";

// The database after steps 0..last.
std::map<string, string> state_after(long last) {
    std::map<string, string> m;
    for (long i = 0; i <= last; ++i) {
        if (i % 10 == 9)
            m.erase("k" + std::to_string(i - 5));
        else if (i % 4 == 3)
            m["k" + std::to_string(i / 2)] = "u" + std::to_string(i) + "\\";
        else
            m["k" + std::to_string(i)] = "v" + std::to_string(i) + "\r\n\\012{" + string(i % 300, 'x');
    }
    return m;
}

// The last step the script reported whole.
long last_reported(const string& out) {
    long last = -1;
    std::istringstream in(out);
    string line;
    while (std::getline(in, line))
        if (!in.eof()) last = std::stol(line);
    return last;
}

class Crash : public ::testing::TestWithParam<bool> {};

TEST_P(Crash, RecoveryKeepsEveryReturnedChange) {
    const bool checkpoints = GetParam();
    zt::ButlerHome home;
    const string writer = home.exe_dir() + "/writer.tcl";
    zt::write_file(writer, kWriter);
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_ms(10, 250);

    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        zt::TempDir data;
        const string file = data / "forum.db";
        const string out = data / "out", err = data / "err";
        int pid = zt::spawn_to_files({home.program(), writer, file, checkpoints ? "1" : "0"},
                                     home.base_dir(), out, err);
        // Kill it a random moment after its first step.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (zt::read_file(out).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << zt::read_file(err);
        const long last = last_reported(zt::read_file(out));
        ASSERT_GE(last, 0) << zt::read_file(err);

        zt::RunResult rec = home.run("bdb_recover [lindex $argv 1]", {file});
        ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
        zt::Interp in;
        Tcl_SetVar2(in.get(), "f", nullptr, file.c_str(), TCL_GLOBAL_ONLY);
        ASSERT_EQ(in.eval("bdb_open db -file $f -mode r"), "db");
        std::map<string, string> got;
        for (string r = in.eval("db get first k v"); r != "-1"; r = in.eval("db get next k v")) {
            ASSERT_EQ(in.code(), TCL_OK) << r;
            got[zt::get_bytes(in, "k")] = zt::get_bytes(in, "v");
        }
        // The step after the last one reported may have landed too.
        EXPECT_TRUE(got == state_after(last) || got == state_after(last + 1))
            << "last reported step " << last << ", " << got.size() << " records";
        EXPECT_TRUE(zt::verify_db(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, Crash, ::testing::Values(false, true));

}  // namespace
