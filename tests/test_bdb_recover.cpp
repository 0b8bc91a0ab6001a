// Checkpoints and recovery: hostile values come back byte for byte, the
// recovery's files and failures, and files in the plain line format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "support/bdb_support.h"
#include "support/support.h"

namespace {

using std::string;

// Drives the Tcl commands bdb_open, db checkpoint and bdb_recover against database files in a test
// directory. One fixture runs for btree and hash: it stores awkward values and keys, rebuilds the
// database from the journal and then from the checkpoint, and compares lookups with a dump. The
// other fixture writes the ".checkpoint" and ".journal" files by hand, runs recovery, and checks
// the message, the data and the files left beside the database. Scripts reach the path through the
// Tcl variable f, which SetUp sets first.
const std::vector<string> kValues = {
    "", "plain", "two words", "a\nb", "\r", "\r\n", "\n\n", "\\012", "a\\012b", "\\015", "\\\\012",
    "x\\", "\\", "\\\\", "{", "}", "\\{", "\\}", "{a}\\}", "\"", "\"quoted\"", "[list x]", "$v", ";",
    string("\0", 1), string("a\0b", 3), string("\0\\012", 5), "\xff\xfe\x80\xe9", "\\\n", "end\\012",
    "\\01", "\\0", "\t\v\f", " lead", "trail ", "#x", "\\\r\n\\015", string(3000, '\\') + "012",
    "a\\\\\\012b\n",
};
// The keys must differ from each other and from the k0, k1, ... names that put_all gives the
// values, because check_all compares the record count with the sum of both lists. Keys with a NUL
// byte need an explicit length, or the string would end at it.
const std::vector<string> kKeys = {
    "{", "}", "\\012", "a b", "\\", "x\\", "\"", string("\0k", 2), "\xff", "#", "", "\\\\015",
    "[x]", "{a\\}",
};

class Recover : public ::testing::TestWithParam<const char*>, protected zt::DbFixture {
protected:
    void SetUp() override {
        file = dir / "a.db";
        // Scripts can then write $f, and Tcl substitutes the path as one word whatever characters
        // it holds.
        Tcl_SetVar2(in.get(), "f", nullptr, file.c_str(), TCL_GLOBAL_ONLY);
    }
    // Puts every hostile value and key through the object.
    void put_all() {
        for (size_t i = 0; i < kValues.size(); ++i) {
            // The bytes go in through a variable because Tcl does not parse a substituted value
            // again. Pasted into the script, values such as "{" or "[list x]" would change the
            // command itself.
            set_bytes("v", kValues[i]);
            ok("db put k" + std::to_string(i) + " $v");
        }
        for (size_t i = 0; i < kKeys.size(); ++i) {
            set_bytes("k", kKeys[i]);
            ok("db put $k v" + std::to_string(i));
        }
    }
    // Checks the values through lookup, and the file through db5.3_dump.
    void check_all() {
        ok("bdb_open ro -file $f -type " + string(GetParam()) + " -mode r");
        auto dump = zt::dump_db(file);
        for (size_t i = 0; i < kValues.size(); ++i) {
            string key = "k" + std::to_string(i);
            // With a variable name, lookup returns the length and stores the value in that
            // variable. Without one, as for the keys below, it returns the value itself.
            EXPECT_EQ(ok("ro lookup " + key + " out"), std::to_string(kValues[i].size())) << i;
            EXPECT_EQ(get_bytes("out"), kValues[i]) << i;
            // Records in the file carry a trailing NUL on both key and value, so the empty key is
            // stored as one NUL byte and "plain" as six bytes.
            EXPECT_EQ(dump[key + '\0'], kValues[i] + '\0') << i;
        }
        for (size_t i = 0; i < kKeys.size(); ++i) {
            set_bytes("k", kKeys[i]);
            EXPECT_EQ(ok("ro lookup $k"), "v" + std::to_string(i)) << i;
            EXPECT_EQ(dump[kKeys[i] + '\0'], "v" + std::to_string(i) + '\0') << i;
        }
        // Catches extra records, which the lookups by known key would not notice.
        EXPECT_EQ(dump.size(), kValues.size() + kKeys.size());
        ok("rename ro {}");
        EXPECT_TRUE(zt::verify_db(file));
    }

    string file;
};

TEST_P(Recover, HostileValuesComeBackExactly) {
    const string type = GetParam();
    // From the journal alone.
    ok("bdb_open db -file $f -type " + type + " -mode rwc; db checkpoint");
    // The checkpoint was taken while the database was still empty, so each of these changes can
    // come back only through the journal.
    put_all();
    ok("db close; rename db {}");
    ASSERT_FALSE(zt::read_file(file + ".journal").empty());
    // Every journal line is one line: one per change.
    string journal = zt::read_file(file + ".journal");
    // Holds only if line ends inside values are written in escaped form: 39 values and 14 keys
    // must give exactly 53 newlines, although values such as "\n\n" contain their own.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), long(kValues.size() + kKeys.size()));
    EXPECT_EQ(ok("bdb_recover $f"), "");
    check_all();
    // From the checkpoint alone, the database file itself lost.
    ok("bdb_open db -file $f -type " + type + " -mode rw; db checkpoint; rename db {}");
    // Recovery therefore has to work with no database file to start from.
    unlink(file.c_str());
    EXPECT_EQ(ok("bdb_recover $f"), "");
    check_all();
}

INSTANTIATE_TEST_SUITE_P(Methods, Recover, ::testing::Values("btree", "hash"));

class RecoverFiles : public ::testing::Test, protected zt::DbFixture {
protected:
    void SetUp() override {
        file = dir / "a.db";
        Tcl_SetVar2(in.get(), "f", nullptr, file.c_str(), TCL_GLOBAL_ONLY);
    }
    // Gives the result or the error message alike, so tests that expect a failure look at
    // in.code() as well.
    string eval(const string& script) { return in.eval(script); }
    // A database holding a=1, with a checkpoint of it.
    void make_db() {
        // The closing rename returns an empty string, so any other result is the message of a
        // command that failed.
        ASSERT_EQ(eval("bdb_open db -file $f -mode rwc; db put a 1; db checkpoint; db close; rename db {}"), "");
    }
    // An empty suffix names the database file itself.
    void write(const string& suffix, const string& content) { zt::write_file(file + suffix, content); }

    string file;
};

TEST_F(RecoverFiles, FullRecoveryLeavesItsFiles) {
    make_db();
    // Starting from a=1, the journal adds b and c and removes a. Deleting an absent key and a line
    // with an unknown first word are both passed over, which leaves b=2 and c={x y}.
    write(".journal", "put b 2\ndelete never {}\nput c {x y}\ndelete a {}\nsomething else entirely\n");
    string before = zt::read_file(file);
    EXPECT_EQ(eval("bdb_recover $f"), "");
    EXPECT_EQ(in.code(), TCL_OK);
    EXPECT_EQ(zt::read_file(file + ".old"), before);
    // Recovery writes a fresh checkpoint of the merged data and empties the journal, so the same
    // changes are not waiting to be applied again.
    EXPECT_EQ(zt::read_file(file + ".checkpoint"), "0\nb 2\nc {x y}\n");
    EXPECT_EQ(zt::read_file(file + ".journal"), "");
    EXPECT_FALSE(zt::file_exists(file + ".recover"));
    // The recovered file must give no permissions to users outside its owner and group.
    EXPECT_EQ(zt::file_mode(file) & 0007, 0);
    EXPECT_EQ(eval("bdb_open db -file $f -mode r; list [db lookup a x] [db lookup b] [db lookup c]"), "-1 2 {x y}");
}

TEST_F(RecoverFiles, PlainLineFormatIsRead) {
    write("", "");
    unlink(file.c_str());
    // In the value of {a b}, \012 is read as a newline, while the doubled backslash in w keeps the
    // digits after it literal. The empty line ends the checkpoint, so "after" is never loaded and
    // its lookup gives -1.
    write(".checkpoint", "1\n{a b} {x\\012y}\nk v\nw {\\\\012}\n\nafter {the empty line}\n");
    // The CR before each line end is not part of the data, while the escaped \015 is: n ends in a
    // real CR. The empty value of m is a record of length 0, unlike the deleted k, which gives -1.
    write(".journal", "put n {l1\\012l2\\015}\r\ndelete k {}\r\nput m {}\r\n");
    EXPECT_EQ(eval("bdb_recover $f"), "");
    EXPECT_EQ(eval("bdb_open db -file $f -type hash -mode r; "
                   "list [db lookup {a b}] [db lookup n] [db lookup k x] [db lookup m x] [db lookup w] "
                   "[db lookup after x]"),
              "{x\ny} {l1\nl2\r} -1 0 {\\\\012} -1");
}

TEST_F(RecoverFiles, CutLastJournalLineIsIgnored) {
    make_db();
    // A checkpoint is written whole: its last line counts without its end.
    write(".checkpoint", "0\na 1\nb {2 3}");
    write(".journal", "");
    EXPECT_EQ(eval("bdb_recover $f"), "");
    EXPECT_EQ(eval("bdb_open db -file $f -mode r; list [db lookup a] [db lookup b]"), "1 {2 3}");
    eval("rename db {}");
    // The second tail is a well-formed command, yet it must be skipped too: only the newline shows
    // that a journal line was written completely. Both rounds therefore keep "whole".
    for (const char* tail : {"put a {partial", "put a partial"}) {
        write(".journal", string("put a whole\n") + tail);
        EXPECT_EQ(eval("bdb_recover $f"), "") << tail;
        EXPECT_EQ(eval("bdb_open db -file $f -mode r; db lookup a"), "whole") << tail;
        eval("rename db {}");
    }
}

TEST_F(RecoverFiles, Failures) {
    make_db();
    struct Case {
        const char* checkpoint;  // null: no checkpoint file
        const char* journal;     // null: no journal file
        const char* message;
    } cases[] = {
        {nullptr, "", " Cannot recover, a checkpoint file does not exist: No such file or directory"},
        {"0\na 1\n", nullptr, "could not open the journal file"},
        {"", "", "checkpoint file is corrupted"},
        {"\na 1\n", "", "checkpoint file is corrupted"},
        {"0\n{a 1\n", "", "checkpoint file is in wrong format"},
        {"0\nsolo\n", "", "checkpoint file is in wrong format"},
        {"0\na 1\n", "put a\n", "journal file is in wrong format"},
        {"0\na 1\n", "put a \"2\n", "journal file is in wrong format"},
    };
    string before = zt::read_file(file);
    for (const auto& c : cases) {
        // Both files are removed first so that a null entry really means a missing file, which
        // gives a different message from an empty one.
        unlink((file + ".checkpoint").c_str());
        unlink((file + ".journal").c_str());
        if (c.checkpoint) write(".checkpoint", c.checkpoint);
        if (c.journal) write(".journal", c.journal);
        EXPECT_EQ(eval("bdb_recover $f"), c.message);
        EXPECT_EQ(in.code(), TCL_ERROR);
        // A failed recovery must leave the database unchanged and no ".recover" or ".old" file
        // behind.
        EXPECT_EQ(zt::read_file(file), before) << c.message;
        EXPECT_FALSE(zt::file_exists(file + ".recover")) << c.message;
        EXPECT_FALSE(zt::file_exists(file + ".old")) << c.message;
    }
    EXPECT_EQ(eval("bdb_recover"), " insufficient arguments bdb_recover filename ");
    EXPECT_EQ(eval("bdb_recover a b"), " insufficient arguments bdb_recover filename ");
}

// A journal or checkpoint that is a device never ends: it is reported, not
// read until memory runs out.
TEST_F(RecoverFiles, FilesWithoutAnEndAreReported) {
    make_db();
    const string before = zt::read_file(file);
    struct Case {
        const char* suffix;
        const char* target;
        const char* message;
    } cases[] = {
        {".journal", "/dev/full", "could not read the journal file"},
        {".journal", "/dev/zero", "could not read the journal file"},
        {".checkpoint", "/dev/zero", "could not read the checkpoint file"},
        {".journal", ".", "could not read the journal file"},
    };
    for (const Case& c : cases) {
        write(".checkpoint", "0\na 1\n");
        write(".journal", "put b 2\n");
        // symlink fails if the name already exists, so the plain file just written has to go
        // first. The target "." makes the name lead to a directory, which opens but cannot be read
        // as a file.
        unlink((file + c.suffix).c_str());
        ASSERT_EQ(symlink(c.target, (file + c.suffix).c_str()), 0);
        EXPECT_EQ(eval("bdb_recover $f"), c.message);
        EXPECT_EQ(in.code(), TCL_ERROR);
        EXPECT_EQ(zt::read_file(file), before) << c.message;
        EXPECT_FALSE(zt::file_exists(file + ".recover")) << c.message;
        // Removes the link itself, so the next round's writes create plain files and do not follow
        // it to the device.
        unlink((file + c.suffix).c_str());
    }
}

// Damage anywhere in a journal is a reported failure, and a last line cut
// short is skipped; neither ends the process (this runs under the
// sanitizers too).
TEST_F(RecoverFiles, DamagedJournalsAreReportedOrSkipped) {
    make_db();
    write(".checkpoint", "0\na 1\n");
    // The megabyte of NUL bytes has no newline, so it counts as one cut last line and is skipped,
    // while "put b 2" before it still applies.
    write(".journal", "put b 2\n" + string(1 << 20, '\0'));
    EXPECT_EQ(eval("bdb_recover $f"), "");
    EXPECT_EQ(eval("bdb_open db -file $f -mode r; set r [list [db lookup a] [db lookup b]]; rename db {}; set r"),
              "1 2");

    const string pieces[] = {"put ", "delete ", "k", "v", " ", "{", "}", "\"", "\\", "\\012", "\n",
                             "\r", "\r\n", string(1, '\0'), "\xff", "\xc0\x80", string(300, 'x'), "$", "["};
    // The fixed seed gives the same 60 journals on every run, so a failing round can be repeated.
    std::mt19937 random(2024);
    for (int round = 0; round < 60; ++round) {
        string journal;
        const int n = 1 + random() % 40;
        for (int i = 0; i < n; ++i) journal += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        // Both files are written again each round because a successful recovery replaces the
        // checkpoint and empties the journal.
        write(".checkpoint", "0\na 1\n");
        write(".journal", journal);
        string r = eval("bdb_recover $f");
        if (in.code() == TCL_OK) {
            EXPECT_EQ(eval("bdb_open db -file $f -mode r; db lookup a x; rename db {}"), "");
            EXPECT_TRUE(zt::verify_db(file)) << round;
        } else {
            // Random journals may fail, but only with these two kinds of message. Searching
            // backwards from position 0 can match only at the start, so the second test is a
            // prefix check.
            EXPECT_TRUE(r == "journal file is in wrong format" || r.rfind(" put error: ", 0) == 0) << r;
        }
        EXPECT_FALSE(zt::file_exists(file + ".recover")) << round;
    }
}

TEST_F(RecoverFiles, FailedRenameKeepsCheckpointAndJournal) {
    make_db();
    write(".journal", "put b 2\n");
    // The old database cannot step aside: its ".old" name is taken by a
    // directory that is not empty.
    ASSERT_EQ(mkdir((file + ".old").c_str(), 0700), 0);
    zt::write_file(file + ".old/x", "x");
    string before = zt::read_file(file);
    string message = eval("bdb_recover $f");
    EXPECT_EQ(in.code(), TCL_ERROR);
    EXPECT_EQ(message.rfind(" Unable to replace database: ", 0), 0u) << message;
    // Database, checkpoint and journal all keep their contents when the replacement fails, so
    // recovery can be run again once the obstacle is gone.
    EXPECT_EQ(zt::read_file(file), before);
    EXPECT_EQ(zt::read_file(file + ".checkpoint"), "0\na 1\n");
    EXPECT_EQ(zt::read_file(file + ".journal"), "put b 2\n");
    EXPECT_FALSE(zt::file_exists(file + ".recover"));
}

}  // namespace
