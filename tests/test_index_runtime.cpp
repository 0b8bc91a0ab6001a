// The index engine's runtime: checked allocation, the abort line, byte
// order of keys, the file layer and the number routines.
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/os.h"
#include "indexlib/os_streams.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>

using namespace hq4;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, while Clang answers through
// __has_feature. The query has its own nested #if because a preprocessor without __has_feature
// could not parse the call, even behind a defined test on the same line.
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

TEST(IndexRuntime, AbortPrintsOneLineAndAborts) {
    struct Case {
        int kind;
        const char* name;
        const char* expect;
    } cases[] = {
        {HQ4_ABORT_MEMORY, nullptr, "hq4_abort (9, \"\", \"mod.cpp\", 42)\n"},
        {HQ4_ABORT_STILL_OPEN, "/x/dataset.tmp", "hq4_abort (8, \"/x/dataset.tmp\", \"mod.cpp\", 42)\n"},
        {HQ4_ABORT_INTERNAL, "hq4_xdup", "hq4_abort (0, \"hq4_xdup\", \"mod.cpp\", 42)\n"},
    };
    for (const Case& c : cases) {
        // The abort kills the process, so it runs in a child, and the parent judges the signal and
        // the error text that come back.
        zt::ChildResult r = zt::run_in_child([&] { hq4_abort(c.kind, c.name, "mod.cpp", 42); });
        EXPECT_TRUE(r.signaled && r.signal == SIGABRT) << c.kind;
        // The whole text is compared, so an extra line or a missing newline fails too. A null name
        // has to come out as an empty pair of quotes.
        EXPECT_EQ(r.err, c.expect);
    }
}

TEST(IndexRuntime, AbortNamesTheRaisingModule) {
    zt::ChildResult r = zt::expect_abort([] { HQ4_ABORT(HQ4_ABORT_DATASET, nullptr); }, HQ4_ABORT_DATASET);
    // The macro fills in the source file by itself. The closing quote and comma in the pattern pin
    // the end of the file name, so a leading directory in the path does no harm.
    EXPECT_NE(r.err.find("test_index_runtime.cpp\", "), std::string::npos) << r.err;
}

TEST(IndexRuntime, ExhaustedMemoryAborts) {
    if (kAsan) GTEST_SKIP() << "the sanitizer's allocator reports instead of failing";
    // No allocator can grant half of the address range, and halving SIZE_MAX leaves room for a
    // small header to be added without wrapping round to a tiny request.
    zt::ChildResult r = zt::expect_abort([] { EMALLOC(SIZE_MAX / 2); }, HQ4_ABORT_MEMORY);
    // The module named is the allocator's own, not that of the caller whose request failed.
    EXPECT_NE(r.err.find("emalloc.cpp"), std::string::npos) << r.err;
}

TEST(IndexRuntime, Allocation) {
    // A request for zero bytes still has to give a block with room for one byte, which the next
    // line writes.
    char* p = static_cast<char*>(EMALLOC(0));
    p[0] = 'x';
    p = static_cast<char*>(EREALLOC(p, 100));
    EXPECT_EQ(p[0], 'x');
    EFREE(p);
    // Resizing a null pointer acts as a plain allocation.
    char* q = static_cast<char*>(EREALLOC(nullptr, 3));
    EFREE(q);
    char* s = ESTRDUP("apple");
    EXPECT_STREQ(s, "apple");
    EFREE(s);
}

TEST(IndexRuntime, TextCompareIsUnsigned) {
    // As a signed char 0xE9 would be -23 and sort before 'z' (122); as an unsigned byte it is 233
    // and sorts after it.
    EXPECT_GT(text_compare("a\xE9", "az"), 0);
    EXPECT_LT(text_compare("az", "a\xE9"), 0);
    EXPECT_LT(text_compare("app", "apple"), 0);
    EXPECT_GT(text_compare("apple", "app"), 0);
    EXPECT_EQ(text_compare("apple", "apple"), 0);
    EXPECT_EQ(text_compare("b", "a"), 1);
}

TEST(IndexRuntime, Counts) {
    // Ten digits for the largest 32-bit value and one byte for the terminator.
    char buf[11];
    // The all-ones value has the text "$" of its own, so 4294967294 is the largest count that
    // appears as digits.
    format_count(buf, 0xFFFFFFFFu);
    EXPECT_STREQ(buf, "$");
    format_count(buf, 4294967294u);
    EXPECT_STREQ(buf, "4294967294");
    format_count(buf, 0);
    EXPECT_STREQ(buf, "0");

    struct Case {
        const char* text;
        uint32_t value;
        size_t moved;
    } cases[] = {{"$12", 0xFFFFFFFFu, 1}, {"12:", 12, 2}, {":", 0, 0}, {"", 0, 0}, {"007x", 7, 3}};
    for (const Case& c : cases) {
        const char* cur = c.text;
        EXPECT_EQ(parse_count(&cur), c.value) << c.text;
        // The cursor stops at the first character that is not part of the count. Text without
        // digits gives 0 and leaves the cursor where it was, which tells it apart from a written
        // zero. After "$" the parse ends at once, so in "$12" the 12 stays unread.
        EXPECT_EQ(size_t(cur - c.text), c.moved) << c.text;
    }
}

TEST(IndexRuntime, EightByteFields) {
    zt::TempDir dir;
    std::string path = dir / "f";
    FILE* f = std::fopen(path.c_str(), "wb");
    write_u64le(f, 5);
    write_u64le(f, 0x01020304u);
    std::fputs("abc", f);
    std::fclose(f);
    // Sixteen bytes in hex with spaces between them take 16 * 3 - 1 = 47 characters, which leaves
    // out the "abc" that follows the two fields.
    EXPECT_EQ(zt::hex(zt::read_file(path)).substr(0, 47), "05 00 00 00 00 00 00 00 04 03 02 01 00 00 00 00");

    // Eleven bytes: one whole field whose high half is 1, then 07 00 00, too few for a second
    // field.
    zt::write_file(path, zt::unhex("05 00 00 00 01 00 00 00 07 00 00"));
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(read_u64le(s), 5u);    // the high half is skipped, not read as a value
    EXPECT_EQ(read_u64le(s), 0xFFFFFFFFu);  // three bytes left
    EXPECT_EQ(s->ops->close(s), HQ4_OK);

    zt::write_file(path, "$7x");
    s = hq4_xfopen(path.c_str(), "r");
    // The stream parser works one character ahead. The caller reads the first character into c,
    // and the parser leaves in c the first one it did not use. With "$7x", c goes from '$' to '7'
    // to 'x', so the next read from the stream is already at the end.
    int c = xs_getc(s);
    EXPECT_EQ(parse_count_stream(s, &c), 0xFFFFFFFFu);
    EXPECT_EQ(c, '7');
    EXPECT_EQ(parse_count_stream(s, &c), 7u);
    EXPECT_EQ(c, 'x');
    c = xs_getc(s);
    EXPECT_EQ(c, -1);
    s->ops->close(s);
}

TEST(IndexRuntime, StatusRecord) {
    zt::TempDir dir;
    std::string file = dir / "f";
    zt::write_file(file, "hello");
    os_stat_record r;
    ASSERT_EQ(os_stat(file.c_str(), &r), HQ4_OK);
    // 0x8000 marks a regular file and 0x1B6 is octal 0666. The directory below has 0x4000 with the
    // same 0666, without the execute bits a directory normally carries.
    EXPECT_EQ(r.mode, 0x81B6u);
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(r.ctime, r.mtime);
    EXPECT_EQ(r.nlink, 1u);
    ASSERT_EQ(os_stat(dir.path().c_str(), &r), HQ4_OK);
    EXPECT_EQ(r.mode, 0x41B6u);
    EXPECT_EQ(os_stat((dir / "missing").c_str(), &r), HQ4_FAILED);
    EXPECT_EQ(os_is_dir(dir.path().c_str()), 1);
    EXPECT_EQ(os_is_dir(file.c_str()), 0);
    EXPECT_EQ(os_file_size(file.c_str()), 5);
    EXPECT_EQ(os_file_size((dir / "missing").c_str()), HQ4_FAILED);

    // A time before 1970 is an ordinary time, not a failed check.
    struct timeval tv[2] = {{-86400, 0}, {-86400, 0}};
    // One whole day before the epoch, so a negative time has to pass through the record unchanged.
    ASSERT_EQ(utimes(file.c_str(), tv), 0);
    ASSERT_EQ(os_stat(file.c_str(), &r), HQ4_OK);
    EXPECT_EQ(r.mtime, -86400);
}

TEST(IndexRuntime, UnlinkRenameAndSameFile) {
    zt::TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    // A directory is refused and has to survive the attempt.
    EXPECT_EQ(os_unlink(dir.path().c_str()), HQ4_FAILED);
    EXPECT_TRUE(zt::file_exists(dir.path()));
    EXPECT_EQ(os_unlink(a.c_str()), HQ4_FAILED);
    zt::write_file(a, "one");
    zt::write_file(b, "two!");
    xstream* s = hq4_xfopen(b.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(os_same_file(b.c_str(), s), 1);
    EXPECT_EQ(os_same_file(a.c_str(), s), 0);
    // After the move the name b leads to the file that was a, while the stream s still stands for
    // the old b. The same-file answer therefore turns from 1 to 0, although the name has not
    // changed.
    EXPECT_EQ(os_rename_over(a.c_str(), b.c_str()), HQ4_OK);
    EXPECT_EQ(zt::read_file(b), "one");
    EXPECT_EQ(os_same_file(b.c_str(), s), 0);
    // A failed move leaves the target whole.
    EXPECT_EQ(os_rename_over((dir / "missing").c_str(), b.c_str()), HQ4_FAILED);
    EXPECT_EQ(zt::read_file(b), "one");
    s->ops->close(s);
    EXPECT_EQ(os_unlink(b.c_str()), HQ4_OK);
    EXPECT_FALSE(zt::file_exists(b));
}

TEST(IndexRuntime, CopyFile) {
    zt::TempDir dir;
    std::string from = dir / "from", to = dir / "to";
    std::string content(150000, 'x');  // more than one chunk of the copy
    // Seven is odd, so the low byte runs through all 256 values, zeros included, before it
    // repeats. A copy that treated the data as text would not match.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    zt::write_file(from, content);
    zt::write_file(to, "old contents that are longer than nothing");
    FILE* reader = std::fopen(to.c_str(), "rb");  // another reader of the old file
    struct stat before;
    // The open reader keeps the old inode in use, so the file system cannot hand its number to the
    // new file and spoil the comparison below.
    fstat(fileno(reader), &before);
    FILE* out = os_copy_file(from.c_str(), to.c_str());
    ASSERT_TRUE(out);
    std::fputs("tail", out);  // the copy is left open for appending
    std::fclose(out);
    EXPECT_EQ(zt::read_file(to), content + "tail");
    struct stat after;
    stat(to.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file, the old one untouched
    char buf[64] = {};
    // The old text is 41 bytes long. The zeroed buffer supplies the terminator that fread does not
    // write.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, reader), 41u);
    EXPECT_STREQ(buf, "old contents that are longer than nothing");
    std::fclose(reader);
    // Octal 0007 selects the permissions of other users, and the copy grants them none.
    EXPECT_EQ(after.st_mode & 0007, 0u);
    EXPECT_EQ(os_copy_file((dir / "missing").c_str(), to.c_str()), nullptr);
    EXPECT_EQ(os_copy_file(from.c_str(), (dir / "no/such").c_str()), nullptr);

    zt::expect_abort([&] {
        xstream* s = hq4_xfopen(to.c_str(), "r");
        // If the open failed, the child would end without aborting and the test would fail, so a
        // null stream cannot pass for the expected abort.
        if (s) os_copy_file(from.c_str(), to.c_str());
    }, HQ4_ABORT_STILL_OPEN, to);
}

TEST(IndexRuntime, FlushCheck) {
    FILE* f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // The byte waits in the stdio buffer, so the full device refuses it at the flush and not here.
    std::fputs("x", f);
    EXPECT_EQ(os_fflush_check(f), HQ4_FAILED);
    std::fclose(f);
    zt::TempDir dir;
    f = std::fopen((dir / "ok").c_str(), "wb");
    std::fputs("x", f);
    EXPECT_EQ(os_fflush_check(f), HQ4_OK);
    std::fclose(f);
}

// While syncs are deferred, a file's sync that fails is not lost: the
// pass that completes them reports it, before anything could name the file.
TEST(IndexRuntime, DeferredSyncFailureIsReported) {
    // Gives a stream whose flush works but whose sync fails. The read end stays open on purpose:
    // without a reader the flush would raise SIGPIPE before the sync was reached.
    auto unsyncable = [] {
        int p[2];
        EXPECT_EQ(pipe(p), 0);  // a pipe cannot be synced
        FILE* f = fdopen(p[1], "wb");
        std::fputs("x", f);
        return f;
    };
    FILE* f = unsyncable();
    EXPECT_EQ(os_fflush_check(f), HQ4_FAILED);
    std::fclose(f);
    zt::expect_abort([&] {
        os_defer_syncs(1);
        FILE* g = unsyncable();
        // While syncs are deferred the check has to report success. Exiting with 3 ends the child
        // without a signal, so an early failure is not mistaken for the abort expected from the
        // pass.
        if (os_fflush_check(g) != HQ4_OK) std::exit(3);
        // The stream is closed before the pass runs, so the pending sync has to outlive the FILE.
        std::fclose(g);
        os_sync_deferred();
    }, HQ4_ABORT_FLUSH, zt::any_name);
    // Files that sync are synced by the pass, and deferring ends.
    zt::TempDir dir;
    os_defer_syncs(1);
    f = std::fopen((dir / "ok").c_str(), "wb");
    std::fputs("x", f);
    EXPECT_EQ(os_fflush_check(f), HQ4_OK);
    std::fclose(f);
    os_defer_syncs(0);
    // With deferral off, the same kind of pipe fails at the check itself again.
    f = unsyncable();
    EXPECT_EQ(os_fflush_check(f), HQ4_FAILED);
    std::fclose(f);
}

TEST(IndexRuntime, HandleLayer) {
    zt::TempDir dir;
    std::string file = dir / "f";
    int h = os_create_write(file.c_str());
    ASSERT_NE(h, OS_INVALID_HANDLE);
    EXPECT_EQ(os_write(h, "abcdef", 6), 6);
    EXPECT_EQ(os_flush(h), HQ4_OK);
    EXPECT_EQ(os_close(h), HQ4_OK);
    h = os_open_read(file.c_str());
    ASSERT_NE(h, OS_INVALID_HANDLE);
    char buf[8];
    // The position goes to 2, the read of "cd" moves it to 4, one step on from there makes 5, and
    // six back from the end of the six-byte file makes 0.
    EXPECT_EQ(os_seek(h, 2, 0), 2u);
    EXPECT_EQ(os_read(h, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(os_seek(h, 1, 1), 5u);
    EXPECT_EQ(os_seek(h, -6, 2), 0u);
    // A position before the start is refused with all bits set, a value the caller has to test for
    // before using the result as an offset.
    EXPECT_EQ(os_seek(h, -1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(os_seek(h, 0, 7), 6u);  // any other whence counts from the end
    EXPECT_EQ(os_read(h, buf, 8), 0);
    EXPECT_EQ(os_close(h), HQ4_OK);
    EXPECT_EQ(os_open_read((dir / "missing").c_str()), OS_INVALID_HANDLE);
}

}  // namespace
