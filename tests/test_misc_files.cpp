// Utility commands on files: contents_of_file, set_file_contents,
// save_array, load_array and mktemp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "script_test.h"

namespace {

// Exercises the commands that read and write whole files and Tcl arrays, and the one that makes up
// names for temporary files. The fixture owns a temporary directory and puts its path into the
// script variable d, so $d/name in a script and path(name) in C++ mean the same file. A test
// typically prepares a file or variable on one side and checks it on the other, with byte helpers
// where the exact bytes count. The inputs centre on NUL bytes, block edges and characters that
// mean something in Tcl lists.
class Files : public zt::ScriptTest {
protected:
    zt::TempDir dir;
    void SetUp() override { set_bytes("d", dir.path()); }
    std::string path(const std::string& name) { return dir / name; }
};

TEST_F(Files, ContentsOfFileAroundBlocks) {
    // Without the option the result ends at the first NUL; with -nullsubst 32 each NUL becomes a
    // blank. The rows of 1023 and 1024 x put the NUL just before and just after the 1024-byte
    // mark, and the rows of 1030 and 3000 bytes run well past it.
    struct Case {
        std::string bytes;
        std::string plain;      // without -nullsubst
        std::string subst32;    // with -nullsubst 32
    } cases[] = {
        {std::string("a\0b", 3), "a", "a b"},
        {"", "", ""},
        {std::string(2000, 'x'), std::string(2000, 'x'), std::string(2000, 'x')},
        {std::string(1023, 'x') + '\0' + "yy", std::string(1023, 'x'),
         std::string(1023, 'x') + " yy"},
        {std::string(1024, 'x') + '\0' + "yy", std::string(1024, 'x'),
         std::string(1024, 'x') + " yy"},
        // Nothing after the first NUL joins the result, from any later block.
        {std::string("a\0", 2) + std::string(3000, 'b'), "a", "a " + std::string(3000, 'b')},
        {std::string(1030, '\0'), "", std::string(1030, ' ')},
        {"\x80\xff\r\n\x1a" "end", "\x80\xff\r\n\x1a" "end", "\x80\xff\r\n\x1a" "end"},
    };
    for (const auto& c : cases) {
        zt::write_file(path("f"), c.bytes);
        EXPECT_EQ(ok_bytes("contents_of_file $d/f"), c.plain) << c.bytes.size();
        EXPECT_EQ(ok_bytes("contents_of_file -nullsubst 32 $d/f"), c.subst32) << c.bytes.size();
        // Further words after the path are ignored.
        EXPECT_EQ(ok_bytes("contents_of_file $d/f more"), c.plain);
    }
    zt::write_file(path("g"), std::string("\0\0", 2));
    EXPECT_EQ(ok_bytes("contents_of_file -nullsubst 288 $d/g"), "  ");
    EXPECT_EQ(ok_bytes("contents_of_file -nullsubst 65x $d/g"), "AA");
    EXPECT_EQ(ok_bytes("contents_of_file -nullsubst 0 $d/g"), std::string("\0\0", 2));
}

TEST_F(Files, ContentsOfFileErrors) {
    // -nullsubst takes the word after it as its value, so in the last script 32 is not a path and
    // the path is still missing.
    for (const char* s : {"contents_of_file", "contents_of_file -nullsubst",
                          "contents_of_file -nullsubst 32"}) {
        EXPECT_EQ(err(s), "incorrect number of arguments") << s;
    }
    EXPECT_EQ(err("contents_of_file $d/missing"),
              "couldn't open \"" + path("missing") +
                  "\": no such file or directorycontents_of_file contents_of_file failed (open)");
    // A read error is an error, not an empty success.
    EXPECT_EQ(err("contents_of_file $d"), "error reading \"" + dir.path() + "\": illegal operation on a directory");
}

TEST_F(Files, SetFileContents) {
    // The 14 bytes are the 13 written out and the literal's closing NUL, so the data has one NUL
    // in the middle and one at the end. Without the length the string would stop at the first.
    const std::string bytes("line\r\n\0\xe9\xff end", 14);
    set_bytes("text", bytes);
    EXPECT_EQ(ok("set_file_contents $d/f $text"), "");
    EXPECT_EQ(zt::read_file(path("f")), bytes);
    struct stat st;
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    // The mask picks the rights of users outside the owner and group; none may be set.
    EXPECT_EQ(st.st_mode & 0007, 0u);

    // A reader of the old file keeps its whole content; the name gets the new.
    int fd = open(path("f").c_str(), O_RDONLY);
    // The descriptor is opened before the next write. If that write changed the file in place, the
    // read through fd would show short instead of the first content.
    ASSERT_GE(fd, 0);
    ok("set_file_contents $d/f short");
    char buf[64];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    close(fd);
    // A failed read gives -1, which is turned into length 0 so that the comparison fails cleanly
    // instead of using a huge size.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), bytes);
    EXPECT_EQ(zt::read_file(path("f")), "short");
    // Through a link, the file it names is written.
    ASSERT_EQ(symlink(path("f").c_str(), path("link").c_str()), 0);
    ok("set_file_contents $d/link linked");
    EXPECT_EQ(zt::read_file(path("f")), "linked");

    EXPECT_EQ(err("set_file_contents $d/no/such/f x"), "could not open the specified file");
    EXPECT_EQ(err("set_file_contents $d x"), "could not open the specified file");
    EXPECT_EQ(err("set_file_contents $d/f"), "wrong # of args");
    // Neither the successful writes nor the failed ones may leave a file with .new in its name
    // behind.
    EXPECT_EQ(ok("glob -nocomplain -tails -directory $d *.new*"), "");
}

TEST_F(Files, ArraysRoundTripHostileTexts) {
    const std::string texts[] = {
        "plain", "with blanks", "", "line\nfeed", "cr\rhere", "\r\n", "{unbalanced",
        "unbalanced}", "}{", "trailing\\", "\\", "\\{", "a\\\nb", "\\n", "{a} {b}",
        "\"quoted\"", "$dollar [bracket]", "#hash", "  padded  ", "tab\there",
        std::string("nul\0byte", 8), "\xe9\xff\x80", ";", "{}", "{{}",
    };
    ok("array unset a");
    int i = 0;
    // Each text is stored twice, as the value of a key made from itself and as the value of a
    // numbered element, so it is tested both as key and as value. The leading k keeps the two
    // kinds of key apart.
    for (const auto& t : texts) {
        Tcl_SetVar2Ex(in.get(), "a", znt::from_bytes("k" + t).c_str(), znt::bytes_obj(t),
                      TCL_GLOBAL_ONLY);
        Tcl_SetVar2Ex(in.get(), "a", std::to_string(i++).c_str(), znt::bytes_obj(t),
                      TCL_GLOBAL_ONLY);
    }
    EXPECT_EQ(ok("llength [save_array a $d/arr]"), std::to_string(2 * i));
    ok("load_array b $d/arr");
    EXPECT_EQ(ok("array size b"), std::to_string(2 * i));
    // same stays 1 if each element of a came back unchanged. Otherwise it holds the last key that
    // differs, which then appears in the failure message.
    EXPECT_EQ(ok("set same 1; foreach {k v} [array get a] {"
                 "  if {![info exists b($k)] || $b($k) ne $v} {set same [list $k]}}; set same"),
              "1");
}

TEST_F(Files, ArrayFileFormat) {
    // Ordinary texts keep the braced form, one line each.
    ok("array set a {x {hello world}}");
    EXPECT_EQ(ok("save_array a $d/a"), "x");
    EXPECT_EQ(zt::read_file(path("a")), "{x} {hello world}\n");
    ok("array set two {p 1 q {}}");
    ok("save_array two $d/two");
    std::string two = zt::read_file(path("two"));
    // A Tcl array has no fixed order, so the two lines may come either way round.
    EXPECT_TRUE(two == "{p} {1}\n{q} {}\n" || two == "{q} {}\n{p} {1}\n") << two;
    // The caller's scope.
    ok("proc keep {f} {array set loc {k v}; save_array loc $f}");
    EXPECT_EQ(ok("keep $d/loc"), "k");
    ok("proc fetch {f} {load_array loc $f; array get loc}");
    EXPECT_EQ(ok("fetch $d/loc"), "k v");
    // load_array made its array inside fetch; a global loc would mean that it used the wrong
    // scope.
    EXPECT_EQ(ok("info exists loc"), "0");
    // Files written by hand: any list of two words, CRLF ends too.
    zt::write_file(path("hand"), "a 1\r\n\"b c\" {2 3}\nd\\ e f\n");
    ok("load_array h $d/hand");
    EXPECT_EQ(ok("lsort [array get h]"), "1 {2 3} a {b c} {d e} f");
}

TEST_F(Files, ArrayErrors) {
    zt::write_file(path("old"), "{keep} {me}\n");
    EXPECT_EQ(err("save_array missing $d/old"), "Associative array missing not found");
    // The destination is emptied before the array is looked up, so the old content is gone
    // although the command failed.
    EXPECT_EQ(zt::read_file(path("old")), "");
    EXPECT_EQ(err("save_array a $d/no/such"), "could not open the specified file");

    zt::write_file(path("bad"), "{a} {1}\n\n{b} {2}\n");
    // The blank second line is a list without elements. Loading stops there: the pair before it is
    // already stored, the one after it is not.
    EXPECT_EQ(err("load_array r $d/bad"), "wrong number of elements in list ");
    EXPECT_EQ(ok("array get r"), "a 1");
    zt::write_file(path("three"), "x 1\na b c\n");
    EXPECT_EQ(err("load_array t $d/three"), "wrong number of elements in list a b c");
    EXPECT_EQ(ok("array get t"), "x 1");
    zt::write_file(path("brace"), "{a 1\n");
    EXPECT_EQ(err("load_array u $d/brace"), "could not split list");
    EXPECT_EQ(err("load_array v $d/missing"), "could not open the specified file");
    EXPECT_EQ(err("load_array v $d"), "error reading \"" + dir.path() + "\": illegal operation on a directory");
    for (const char* s : {"save_array a", "save_array a b c", "load_array a", "load_array"}) {
        EXPECT_EQ(err(s), "read_associative incorrect arguments") << s;
    }
}

TEST_F(Files, Mktemp) {
    ok("set Vek_BaseDirectory $d");
    std::string a = ok("mktemp");
    std::string b = ok("mktemp ignored words");
    // No file is created under either name, as the check below confirms, so the names must differ
    // without the first one being taken on disk.
    EXPECT_NE(a, b);
    const std::string prefix = dir.path() + "/tmp/znttmp";
    for (const auto& name : {a, b}) {
        ASSERT_EQ(name.substr(0, prefix.size()), prefix);
        EXPECT_EQ(name.size(), prefix.size() + 6);
        EXPECT_FALSE(zt::file_exists(name));
    }
    struct stat st;
    // Nothing above creates tmp, so the command has to make this directory itself.
    ASSERT_EQ(stat(path("tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    ok("set Vek_BaseDirectory $d/sub");
    // sub is a plain file, so no directory can be made below it. In the case after it, tmp itself
    // is a plain file: the path exists, but must still be refused.
    zt::write_file(path("sub"), "");
    EXPECT_EQ(err("mktemp"), "mktmp could not create tmp directory");
    zt::write_file(path("sub2"), "");
    ok("file mkdir $d/sub3; close [open $d/sub3/tmp w]; set Vek_BaseDirectory $d/sub3");
    EXPECT_EQ(err("mktemp"), "mktmp could not create tmp directory");

    ok("unset Vek_BaseDirectory");
    // The notice about the variable goes to standard output and is compared exactly; of the error
    // message itself only its presence is checked.
    testing::internal::CaptureStdout();
    std::string message = err("mktemp");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: can't get the value of Vek_BaseDirectory, \n");
    EXPECT_NE(message, "");
}

}  // namespace
