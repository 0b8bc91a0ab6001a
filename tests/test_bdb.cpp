// Database objects in process: options, subcommands, messages, journal
// lines and the close threshold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

#include "platform/replace_file.h"
#include "support/bdb_support.h"
#include "support/support.h"

namespace {

class Bdb : public ::testing::Test, protected zt::DbFixture {
protected:
    // Reads the file from disk at each call, often while db is still open, so the tests also
    // depend on a line having reached the file by the time its put or delete returns.
    std::string journal() { return zt::read_file(dir / "a.db.journal"); }
};

TEST_F(Bdb, MessagesOfBadCalls) {
    // Must come before the table: the "db ..." cases need this object, and the rwcx case needs
    // a.db to exist already.
    ok("bdb_open db -file $dir/a.db -mode rwc");
    struct Case {
        const char* script;
        // Compared in full, including the leading and trailing blanks that many of the messages
        // carry.
        const char* message;
    } cases[] = {
        {"bdb_open", " insufficient arguments bdb_open db_name ?args? "},
        {"bdb_open x -file", " argument: -file requires a value."},
        {"bdb_open x -file f -type tree", "-type must be btree or hash."},
        {"bdb_open x -file f -mode w", " argument: -mode must be r, rw, rwc, or rwcx"},
        {"bdb_open x -bogus 1", " unknown argument: -bogus"},
        {"bdb_open x -mode rwc", " argument: -file is required."},
        {"bdb_open x -file $dir/none.db -mode rw", " Unable to open database: No such file or directory"},
        {"bdb_open x -file $dir/a.db -mode rwcx", " Unable to open database: File exists"},
        {"set o [pwd]; cd $dir; catch {bdb_open x -file {} -mode rwc} m; cd $o; error $m", " Unable to open database: No such file or directory"},
        {"db", " insufficient arguments: db function ?args? "},
        {"db frob", " unknown function: db (get, put, delete, lock, sync) "},
        {"db lock", " not implemented: db lock"},
        {"db put k", " insufficient arguments: db put ?-noreplace? ?-setcursor? keyValue dataValue "},
        {"db put -nojournal -noreplace k", " insufficient arguments: db put ?-noreplace? ?-setcursor? keyValue dataValue "},
        {"db put k v extra", " too many arguments: db put ?-noreplace? ?-setcursor? keyValue dataValue "},
        {"db put -setcursor k v", " put error: Invalid argument"},
        {"db put -noreplace -noreplace k v", " put error: Invalid argument"},
        {"db put a\\nb v", " put error: key must not contain CR or LF"},
        {"db lookup", " insufficient arguments: db lookup keyValue ?varName?"},
        {"db get", " insufficient arguments: db get first|next|prev|last|start "},
        {"db get start", " missing argument: db get start key "},
        {"db get middle", " invalid argument: middle must be one of: first, next, prev, last, start."},
        {"db get first kv", "Both key and data variables required"},
        {"db get start k kv", "Both key and data variables required"},
        {"db delete", " insufficient arguments: db"},
        {"db delete -nojournal -journal", " insufficient arguments: db"},
        {"db delete a\\rb", " delete error: (db) key must not contain CR or LF"},
        {"array set arr {}; db put k v; db lookup k arr", "can't set \"arr\": variable is array"},
        {"vek_filtercrlf", "Syntax: filtercrlf dataline"},
        {"vek_addbackcrlf a b", "Syntax: addbackcrlf dataline"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.message) << c.script;
    // Nothing the refused calls did reached the journal or left files.
    EXPECT_EQ(journal(), "put k v\n");
    // One case changes into $dir before its open, so a file it created there under a relative name
    // would show up in this list, as would none.db from the refused rw open.
    EXPECT_EQ(in.eval("lsort [glob -tails -directory $dir *]"), "a.db a.db.journal");
}

TEST_F(Bdb, PutLookupAndWalkBtree) {
    ok("bdb_open db -file $dir/a.db -mode rwc -cachesize 65536");
    // Inserted out of order on purpose: the walks below must return a, ba, c, which is key order
    // and not insertion order.
    ok("foreach k {c a ba} { db put $k v$k }");
    EXPECT_EQ(ok("db lookup a"), "va");
    // With a variable name, lookup stores the value there and returns its length, 2 for "va". A
    // missing key then gives -1, whereas the form without a variable gives an empty result.
    EXPECT_EQ(ok("db lookup a v"), "2");
    EXPECT_EQ(ok("set v"), "va");
    EXPECT_EQ(ok("db lookup zz"), "");
    EXPECT_EQ(ok("db lookup zz v"), "-1");
    // The fourth step runs past the last key and yields an empty element, not an error.
    EXPECT_EQ(ok("list [db get first] [db get next] [db get next] [db get next]"), "{a va} {ba vba} {c vc} {}");
    EXPECT_EQ(ok("list [db get last] [db get prev]"), "{c vc} {ba vba}");
    // The start position need not be an existing key: b is absent, so the walk lands on the next
    // larger one, ba. With d nothing follows, which gives -1 or an empty result depending on the
    // form.
    EXPECT_EQ(ok("db get start b"), "ba vba");
    EXPECT_EQ(ok("list [db get start b k v] $k $v"), "3 ba vba");
    EXPECT_EQ(ok("db get start d k v"), "-1");
    EXPECT_EQ(ok("db get start d"), "");
    EXPECT_EQ(ok("db put -noreplace n 1; db lookup n"), "1");
    EXPECT_EQ(err("db put -noreplace a other"), "Key already exists: a");
    EXPECT_EQ(ok("db lookup a"), "va");
    // Delete returns the number of records removed, so repeating it gives 0 and is no error.
    EXPECT_EQ(ok("db delete a"), "1");
    EXPECT_EQ(ok("db delete a"), "0");
    EXPECT_EQ(ok("db sync"), "");
    EXPECT_EQ(ok("db close"), "");
}

TEST_F(Bdb, HashWalksForwardOnly) {
    ok("bdb_open db -file $dir/a.db -type hash -mode rwc");
    ok("foreach k {a b c d} { db put $k v$k }");
    // A hash file has no useful key order, so the pairs are collected and sorted before the
    // comparison. The loop ends when next returns -1 in place of a length.
    EXPECT_EQ(ok("set seen {}; set r [db get first k v]; while {$r >= 0} { lappend seen $k=$v; "
                 "set r [db get next k v] }; lsort $seen"),
              "a=va b=vb c=vc d=vd");
    for (const char* pos : {"last", "prev", "start a"})
        EXPECT_EQ(err(std::string("db get ") + pos), " get error: Invalid argument") << pos;
    ok("db checkpoint");
    // The first line of a checkpoint records the database type: 1 for this hash file, 0 for the
    // btree files in the checkpoint tests below.
    EXPECT_EQ(zt::read_file(dir / "a.db.checkpoint").substr(0, 2), "1\n");
}

TEST_F(Bdb, OpenModes) {
    ok("bdb_open db -file $dir/a.db -mode rwcx; db put k v; db close; rename db {}");
    // The mask keeps the permission bits for other users, none of which may be set on the database
    // or its journal.
    EXPECT_EQ(zt::file_mode(dir / "a.db") & 0007, 0);
    EXPECT_EQ(zt::file_mode(dir / "a.db.journal") & 0007, 0);
    // Removed so that the later checks can tell whether a read-only open, a refused put or a
    // refused checkpoint creates the journal again.
    unlink((dir / "a.db.journal").c_str());
    ok("bdb_open ro -file $dir/a.db -mode r");
    EXPECT_FALSE(zt::file_exists(dir / "a.db.journal"));
    EXPECT_EQ(ok("ro lookup k"), "v");
    EXPECT_EQ(err("ro put k w"), " put error: Permission denied");
    EXPECT_EQ(err("ro delete k"), " delete error: (ro) Permission denied");
    // The default mode is read-only.
    ok("bdb_open ro2 -file $dir/a.db");
    EXPECT_EQ(err("ro2 put k w"), " put error: Permission denied");
    // A read-only object does not checkpoint: it touches no file.
    EXPECT_EQ(err("ro checkpoint"), " checkpoint error: the database is open read-only");
    EXPECT_FALSE(zt::file_exists(dir / "a.db.journal"));
    EXPECT_FALSE(zt::file_exists(dir / "a.db.checkpoint"));
    ok("bdb_open rw -file $dir/a.db -mode rw; rw put k w");
    EXPECT_EQ(ok("rw lookup k"), "w");
}

TEST_F(Bdb, JournalLines) {
    ok("bdb_open db -file $dir/a.db -mode rwc");
    ok("db put k \"a\\nb\"");
    // The newline in the value is stored as \012, which keeps one change on one line of the
    // journal.
    EXPECT_EQ(journal(), "put k {a\\012b}\n");
    // Deleting a missing key changes nothing but is still journaled, as "delete absent {}" in the
    // final check.
    EXPECT_EQ(ok("db delete absent"), "0");
    // When both switches are given the last one wins: j is journaled, while n and m are not.
    ok("db put -nojournal n 1; db put -nojournal -journal j 2; db put -journal -nojournal m 3");
    ok("db delete -nojournal n; db delete -nojournal -journal j");
    // The last journal switch here is -journal, so the absence of a further line below comes from
    // the put being refused, not from journaling being off.
    err("db put -noreplace -nojournal -noreplace -journal -x y");  // flags 16
    EXPECT_EQ(journal(), "put k {a\\012b}\ndelete absent {}\nput j 2\ndelete j {}\n");
}

TEST_F(Bdb, CloseThreshold) {
    struct Case {
        const char* setting;  // script run before close
        // A journal line is 96 bytes plus the digits of the key, so 10 puts make 970 bytes and
        // 1100 puts make 108890, enough for a checkpoint at close with the variable unset.
        int puts;             // records of 100 bytes
        bool checkpointed;
    } cases[] = {
        {"", 10, false},
        {"", 1100, true},
        {"set Vek_Db_Journal_Threshold 999999999", 1, true},
        {"set Vek_Db_Journal_Threshold 0", 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        std::string file = dir / ("t" + std::to_string(n++) + ".db");
        // The interpreter is shared by all cases, so a value set by an earlier one would otherwise
        // carry over.
        in.eval("unset -nocomplain Vek_Db_Journal_Threshold");
        Tcl_SetVar2(in.get(), "f", nullptr, file.c_str(), TCL_GLOBAL_ONLY);
        ok("bdb_open db -file $f -mode rwc");
        ok("for {set i 0} {$i < " + std::to_string(c.puts) + "} {incr i} { db put $i [string repeat x 90] }");
        // Runs after the open and the puts, so the setting must be picked up at close.
        ok(c.setting);
        ok("db close");
        EXPECT_EQ(zt::file_exists(file + ".checkpoint"), c.checkpointed);
        // A checkpoint empties the journal, so an empty journal means either that one was made or
        // that there was nothing to record.
        EXPECT_EQ(zt::read_file(file + ".journal").empty(), c.checkpointed || c.puts == 0);
        // Closing leaves the Tcl command in place, answering with a usage error until it is
        // renamed away.
        EXPECT_EQ(err("db close"), " object usage error: db has been closed.");
        EXPECT_EQ(err("db sync"), " object usage error: db has been closed.");
        ok("rename db {}");
    }
}

TEST_F(Bdb, ThresholdCountsTheWholeJournal) {
    // Two sessions of about 60000 bytes each: only the second close finds
    // the journal over the threshold.
    for (int session = 0; session < 2; ++session) {
        // Each session journals 61090 bytes. The first close leaves them in place and the second
        // finds 122180, so the size is taken from the file and not from what this object wrote.
        ok("bdb_open db -file $dir/a.db -mode rwc");
        ok("for {set i 0} {$i < 600} {incr i} { db put $i.s" + std::to_string(session) +
           " [string repeat x 90] }");
        ok("db close; rename db {}");
        EXPECT_EQ(zt::file_exists(dir / "a.db.checkpoint"), session == 1);
    }
}

TEST_F(Bdb, CheckpointRotatesAndRestartsJournal) {
    ok("bdb_open db -file $dir/a.db -mode rwc; db put b 2; db put a 1; db checkpoint");
    // Records are written in key order, a before b, although b was put first.
    EXPECT_EQ(zt::read_file(dir / "a.db.checkpoint"), "0\na 1\nb 2\n");
    EXPECT_EQ(journal(), "");
    ok("db put c \"x y\"; db checkpoint");
    EXPECT_EQ(zt::read_file(dir / "a.db.checkpoint"), "0\na 1\nb 2\nc {x y}\n");
    // The second checkpoint keeps the one it replaces under .bak.
    EXPECT_EQ(zt::read_file(dir / "a.db.checkpoint.bak"), "0\na 1\nb 2\n");
    ok("db put d 4");
    EXPECT_EQ(journal(), "put d 4\n");
    EXPECT_EQ(zt::file_mode(dir / "a.db.checkpoint") & 0007, 0);
    EXPECT_FALSE(zt::file_exists(dir / "a.db.checkpoint.new"));
}

TEST_F(Bdb, FailedCheckpointKeepsPreviousOne) {
    ok("bdb_open db -file $dir/a.db -mode rwc; db put a 1; db checkpoint; db put b 2");
    struct Case {
        ReplaceStep step;
        const char* message;
    } cases[] = {
        {ReplaceStep::create, "could not open the checkpoint file"},
        {ReplaceStep::write, "Could not write to checkpoint file"},
        {ReplaceStep::sync, "Could not write to checkpoint file"},
        {ReplaceStep::rename, "Could not write to checkpoint file"},
    };
    for (const Case& c : cases) {
        // Armed again for each case, since it affects just the next replacement.
        replace_file_fail_next(c.step, ENOSPC);
        EXPECT_EQ(err("db checkpoint"), c.message);
        // The old checkpoint and the untouched journal belong together: "a 1" plus "put b 2" is
        // the current content. Emptying the journal after a failed checkpoint would lose b.
        EXPECT_EQ(zt::read_file(dir / "a.db.checkpoint"), "0\na 1\n");
        EXPECT_EQ(journal(), "put b 2\n");
    }
    // No new file is left behind.
    EXPECT_EQ(ok("lsort [glob -tails -directory $dir a.db.c*]"), "a.db.checkpoint a.db.checkpoint.bak");
    ok("db put c 3");
    EXPECT_EQ(journal(), "put b 2\nput c 3\n");
}

TEST_F(Bdb, AChangeThatCannotBeJournaledIsNotMade) {
    // Writes to /dev/full fail with ENOSPC. The link has to exist before the open so that the
    // object uses it as its journal.
    ASSERT_EQ(symlink("/dev/full", (dir / "a.db.journal").c_str()), 0);
    ok("bdb_open db -file $dir/a.db -mode rwc");
    EXPECT_EQ(err("db put k v"), "Could not write to journal fileFailed to write in journal");
    EXPECT_EQ(ok("db lookup k x"), "-1");
    // Bypasses the journal to get a record in place, so that the delete has something it must
    // leave alone.
    ok("db put -nojournal k v");
    EXPECT_EQ(err("db delete k"), "Could not write to journal fileFailed to write in journal");
    EXPECT_EQ(ok("db lookup k"), "v");
}

TEST_F(Bdb, ARefusedChangeLeavesNoJournalLine) {
    ok("bdb_open db -file $dir/a.db -mode rwc; db put k v");
    EXPECT_EQ(err("db put -noreplace k w"), "Key already exists: k");
    EXPECT_EQ(err("db put -setcursor k w"), " put error: Invalid argument");
    // A line for a refused put would let recovery replay a change the caller was told had failed.
    EXPECT_EQ(journal(), "put k v\n");
}

TEST_F(Bdb, ObjectLifetime) {
    ok("bdb_open db -file $dir/a.db -mode rwc; db put k v");
    // A trace deletes the object while its lookup runs.
    ok("trace add variable out write {rename db {} ;#}");
    // The ;# in the trace script comments out the arguments Tcl appends to it. The lookup still
    // has to return the length, 1, after its own command is gone.
    EXPECT_EQ(ok("db lookup k out"), "1");
    EXPECT_EQ(ok("info commands db"), "");
    // Replacing an object closes the old one; the file opens again.
    ok("bdb_open db -file $dir/a.db -mode rw; bdb_open db -file $dir/a.db -mode rw");
    EXPECT_EQ(ok("db lookup k"), "v");
    EXPECT_EQ(ok("bdb_open other -file $dir/b.db -mode rwc"), "other");
}

// Only CR and LF are converted, to \015 and \012; a backslash in the data is left as it is. The
// way back decodes just those two sequences, and not when another backslash precedes them, so
// \\012, \013 and \01 come through unchanged. Braces in the scripts pass backslashes literally,
// while double quotes let Tcl substitute them first.
TEST_F(Bdb, EscapeCommands) {
    struct Case {
        const char* script;
        const char* result;
    } cases[] = {
        {"vek_filtercrlf {a\\b}", "a\\b"},
        {"vek_filtercrlf \"a\\nb\\r\\\\\"", "a\\012b\\015\\"},
        {"vek_addbackcrlf {\\012}", "\n"},
        {"vek_addbackcrlf ab", "ab"},
        {"vek_addbackcrlf {\\\\012}", "\\\\012"},
        {"vek_addbackcrlf {x\\015}", "x\r"},
        {"vek_addbackcrlf {\\013x}", "\\013x"},
        {"vek_addbackcrlf {\\01}", "\\01"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
}

}  // namespace
