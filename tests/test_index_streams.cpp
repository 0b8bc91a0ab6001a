// Shared read streams: one file object per name, mapping of small files,
// buffered reading of large ones, seeks, blobs and the open-name check.
#include "indexlib/hq4_abort.h"
#include "indexlib/os.h"
#include "indexlib/os_streams.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace hq4;

namespace {

// The first term alone repeats every 256 bytes, so data read from a wrong multiple of 8192 would
// look right. The i / 251 term shifts the values by 32 or 33 over such a distance and makes a
// misplaced buffer show.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

// Reads from the stream's present position, not from the start, and stops at the first negative
// result. Bytes arrive as 0 to 255, so a 0xFF byte does not end the loop. The stream stays open
// for the caller to inspect and close.
std::string read_all(xstream* s) {
    std::string out;
    int c;
    while ((c = xs_getc(s)) >= 0) out += char(c);
    return out;
}

// A mapped stream has no buffer of its own: its buffer start is the image held by the shared file
// object. The tests ask this after reading from the stream.
bool mapped(xstream* s) { return s->file->mapped && s->buf_start == s->file->image; }

// The threshold these cases run with (the initial one maps every file).
constexpr long kThreshold = 500000;

// The threshold belongs to the whole library, not to a stream, and a failed mapping lowers it.
// Each test therefore starts from a known value and puts the initial one back, so that tests do
// not depend on their order.
class Streams : public ::testing::Test {
protected:
    void SetUp() override { xstdio_set_threshold(kThreshold); }
    void TearDown() override { xstdio_set_threshold(XS_INITIAL_THRESHOLD); }
    zt::TempDir dir;
};

TEST_F(Streams, SameNameSharesOneFileObject) {
    std::string path = dir / "f";
    zt::write_file(path, "hello world");
    xstream* a = hq4_xfopen(path.c_str(), "r");
    xstream* b = hq4_xfopen(path.c_str(), "rb");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->file, b->file);
    // The modes "r" and "rb" do not separate the streams; the name alone decides which file object
    // they share.
    EXPECT_EQ(a->file->refcount, 2);
    EXPECT_EQ(read_all(a), "hello world");
    EXPECT_TRUE(mapped(a));
    EXPECT_EQ(a->file->handle, OS_INVALID_HANDLE);  // given back after mapping
    EXPECT_EQ(a->ops->close(a), HQ4_OK);
    EXPECT_EQ(b->file->refcount, 1);
    // The first stream has already read to the end and been closed. The second still starts at
    // byte 0, because the position belongs to the stream, and the image stays as long as a
    // reference remains.
    EXPECT_EQ(read_all(b), "hello world");
    EXPECT_EQ(b->ops->close(b), HQ4_OK);
    // Closed: writable again, and a new open maps the file afresh.
    xstdio_check_not_open(path.c_str());
    zt::write_file(path, "changed");
    xstream* c = hq4_xfopen(path.c_str(), "r");
    EXPECT_EQ(read_all(c), "changed");
    c->ops->close(c);

    // Two spellings of one path are two objects.
    a = hq4_xfopen(path.c_str(), "r");
    b = hq4_xfopen((dir.path() + "/./f").c_str(), "r");
    EXPECT_NE(a->file, b->file);
    a->ops->close(a);
    b->ops->close(b);
}

TEST_F(Streams, ThresholdDecidesMappedOrBuffered) {
    std::string small = dir / "small", large = dir / "large";
    // One size exactly at the threshold and one a byte above it: the limit itself still counts as
    // small and is mapped.
    std::string ps = pattern(500000), pl = pattern(500001);
    zt::write_file(small, ps);
    zt::write_file(large, pl);
    xstream* s = hq4_xfopen(small.c_str(), "rb");
    xstream* l = hq4_xfopen(large.c_str(), "rb");
    EXPECT_EQ(read_all(s), ps);
    EXPECT_EQ(read_all(l), pl);
    EXPECT_TRUE(mapped(s));
    EXPECT_FALSE(s->flags & XS_OWNBUF);
    EXPECT_FALSE(l->file->image);
    EXPECT_TRUE(l->flags & XS_OWNBUF);
    EXPECT_EQ(l->buf_size, 8192u);
    EXPECT_TRUE(l->flags & XS_EOF);
    s->ops->close(s);
    l->ops->close(l);
}

TEST_F(Streams, FailedMappingFallsBackAndHalvesTheThreshold) {
    std::string a = dir / "a", b = dir / "b";
    zt::write_file(a, pattern(300000));
    zt::write_file(b, pattern(260000));
    // Makes the next mapping fail. The 300000-byte file lies below the threshold, so it would
    // otherwise be mapped.
    os_testing_fail_maps(1);
    xstream* s = hq4_xfopen(a.c_str(), "rb");
    EXPECT_EQ(read_all(s), pattern(300000));
    EXPECT_TRUE(s->flags & XS_OWNBUF);
    // The failure halves 500000 to 250000. The 260000-byte file, small enough before, is now over
    // the limit and is read through a buffer without a mapping being tried.
    EXPECT_EQ(xstdio_threshold(), 250000);
    xstream* t = hq4_xfopen(b.c_str(), "rb");  // now above the threshold
    EXPECT_EQ(read_all(t), pattern(260000));
    EXPECT_TRUE(t->flags & XS_OWNBUF);
    s->ops->close(s);
    t->ops->close(t);
}

TEST_F(Streams, EmptyFile) {
    std::string path = dir / "empty";
    zt::write_file(path, "");
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(xs_getc(s), -1);
    EXPECT_TRUE(s->flags & XS_EOF);
    // In an empty file offset 0 is both the start and the end, and seeking there is still allowed.
    EXPECT_EQ(s->ops->seek(s, 0, 0), HQ4_OK);
    EXPECT_EQ(s->ops->close(s), HQ4_OK);
}

TEST_F(Streams, Seeks) {
    std::string content = pattern(20000);
    // The same 20000 bytes are checked mapped and buffered. The mapped pass has to come first,
    // since the lowered threshold stays in force for the rest of the test.
    for (bool big : {false, true}) {
        std::string path = dir / (big ? "big" : "small");
        zt::write_file(path, content);
        if (big) xstdio_set_threshold(8192);
        xstream* s = hq4_xfopen(path.c_str(), "rb");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->ops->seek(s, 1000, 0), HQ4_OK);
        EXPECT_EQ(s->ops->tell(s), 1000);
        EXPECT_EQ(xs_getc(s), (unsigned char)content[1000]);
        EXPECT_EQ(s->ops->seek(s, 10, 1), HQ4_OK);
        // Reading the byte at 1000 moved the position to 1001, and the relative seek adds 10 to
        // that, not to where the buffer ends.
        EXPECT_EQ(s->ops->tell(s), 1011);
        EXPECT_EQ(xs_getc(s), (unsigned char)content[1011]);
        EXPECT_EQ(s->ops->seek(s, -1, 2), HQ4_OK);
        EXPECT_EQ(xs_getc(s), (unsigned char)content[19999]);
        EXPECT_EQ(xs_getc(s), -1);
        // The end sets the end-of-file flag; a seek back clears it.
        EXPECT_EQ(s->ops->seek(s, 20000, 0), HQ4_OK);
        EXPECT_TRUE(s->flags & XS_EOF);
        EXPECT_EQ(s->ops->seek(s, 5, 0), HQ4_OK);
        EXPECT_FALSE(s->flags & XS_EOF);
        EXPECT_EQ(xs_getc(s), (unsigned char)content[5]);
        // Refused seeks change nothing.
        EXPECT_EQ(s->ops->seek(s, -1, 0), HQ4_FAILED);
        EXPECT_EQ(s->ops->seek(s, 0, 3), HQ4_FAILED);
        // The position is 6 after reading byte 5, so going back 7 would land at -1.
        EXPECT_EQ(s->ops->seek(s, -7, 1), HQ4_FAILED);
        EXPECT_EQ(s->ops->tell(s), 6);
        // Multi-byte readers.
        s->ops->seek(s, 100, 0);
        // The three reads depend on their order: the initializers of one declaration run from left
        // to right, taking bytes 100 to 101, 102 to 104 and 105 to 108.
        uint32_t v16 = s->ops->get16(s), v24 = s->ops->get24(s), v32 = s->ops->get32(s);
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into
        // the higher bits.
        auto b = [&](int i) { return uint32_t((unsigned char)content[size_t(i)]); };
        EXPECT_EQ(v16, b(100) | b(101) << 8);
        EXPECT_EQ(v24, b(102) | b(103) << 8 | b(104) << 16);
        EXPECT_EQ(v32, b(105) | b(106) << 8 | b(107) << 16 | b(108) << 24);
        EXPECT_EQ(s->ops->get64low(s), b(109) | b(110) << 8 | b(111) << 16 | b(112) << 24);
        // The 64-bit read started at 109 and returned the low four bytes, but it passed over all
        // eight, so the position is 117.
        EXPECT_EQ(s->ops->tell(s), 117);
        EXPECT_EQ(s->ops->get_byte(s), int(b(117)));
        s->ops->close(s);
    }
}

TEST_F(Streams, SeekInsideTheBufferLeavesTheHandleAlone) {
    std::string path = dir / "f";
    std::string content = pattern(600000);
    zt::write_file(path, content);
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    ASSERT_EQ(xs_getc(s), (unsigned char)content[0]);
    // One byte was asked for, but a whole buffer was read, so the handle already stands at 8192.
    long os_pos = s->file->os_pos;
    EXPECT_EQ(os_pos, 8192);
    EXPECT_EQ(s->ops->seek(s, 4000, 0), HQ4_OK);
    EXPECT_EQ(xs_getc(s), (unsigned char)content[4000]);
    EXPECT_EQ(s->ops->seek(s, 0, 0), HQ4_OK);
    EXPECT_EQ(xs_getc(s), (unsigned char)content[0]);
    EXPECT_EQ(s->file->os_pos, os_pos);
    // Asks the system itself, without moving the handle, that the recorded position is the true
    // one.
    EXPECT_EQ(lseek(s->file->handle, 0, SEEK_CUR), os_pos);
    // Two buffered streams on one handle keep their own positions.
    xstream* t = s->ops->dup(s);
    t->ops->seek(t, 300000, 0);
    EXPECT_EQ(xs_getc(t), (unsigned char)content[300000]);
    EXPECT_EQ(xs_getc(s), (unsigned char)content[1]);
    s->ops->seek(s, 8191, 0);
    EXPECT_EQ(xs_getc(s), (unsigned char)content[8191]);
    // Byte 8191 is the last one in the buffer of s, so this read needs a refill. The other stream
    // has meanwhile moved the shared handle past 300000, and s has to put it back to 8192 before
    // reading.
    EXPECT_EQ(xs_getc(s), (unsigned char)content[8192]);
    s->ops->close(s);
    t->ops->close(t);
}

TEST_F(Streams, DupStartsAtZero) {
    std::string path = dir / "f";
    std::string content = pattern(2000);
    zt::write_file(path, content);
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    s->ops->seek(s, 1000, 0);
    xs_getc(s);
    // The duplicate shares the file object but not the position: s stands at 1001 while d begins
    // at 0.
    xstream* d = s->ops->dup(s);
    EXPECT_EQ(d->file, s->file);
    EXPECT_EQ(s->file->refcount, 2);
    EXPECT_EQ(d->ops->tell(d), 0);
    EXPECT_EQ(xs_getc(d), (unsigned char)content[0]);
    s->ops->close(s);
    d->ops->close(d);
}

TEST_F(Streams, CallerBuffer) {
    std::string path = dir / "f";
    std::string content = pattern(1000);
    zt::write_file(path, content);
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    unsigned char buf[64];
    // The buffer is attached before the first read and takes the place of the mapping this small
    // file would get. The 1000 bytes then arrive as 15 full loads of 64 and a last one of 40. The
    // memory stays the caller's and has to last as long as the stream uses it.
    s->ops->attach_buffer(s, buf, 0, sizeof buf);
    EXPECT_EQ(read_all(s), content);
    EXPECT_FALSE(s->flags & XS_OWNBUF);
    EXPECT_EQ(s->buf_start, buf);
    s->ops->close(s);
}

TEST_F(Streams, Blobs) {
    std::string path = dir / "f";
    zt::write_file(path, "x");
    xstream* a = hq4_xfopen(path.c_str(), "rb");
    xstream* b = hq4_xfopen(path.c_str(), "rb");
    // A value other than 0, so that the length written for a missing blob can be seen.
    size_t len = 99;
    EXPECT_EQ(a->ops->get_blob(a, &len), nullptr);
    EXPECT_EQ(len, 0u);
    static int table[4] = {1, 2, 3, 4};
    EXPECT_EQ(a->ops->set_blob(a, table, 0, 0), table);  // stored as given
    int other = 5;
    // The call returns the blob in force, which need not be the one passed in. A caller has to go
    // on with the returned pointer.
    EXPECT_EQ(b->ops->set_blob(b, &other, 0, 0), table);  // kept: replace 0
    EXPECT_EQ(b->ops->get_blob(b, &len), table);
    // With a size given, the bytes are copied and the stream does not depend on the local
    // variable. With size 0, as above, the pointer itself is stored and its target has to stay
    // alive.
    void* copy = b->ops->set_blob(b, &other, sizeof other, 1);
    EXPECT_NE(copy, &other);
    EXPECT_EQ(*static_cast<int*>(copy), 5);
    // The blob belongs to the file object, so one stream sees what the other has set.
    EXPECT_EQ(a->ops->get_blob(a, &len), copy);
    EXPECT_EQ(len, sizeof other);
    a->ops->lock(a);
    a->ops->unlock(a);
    a->ops->close(a);
    b->ops->close(b);
}

TEST_F(Streams, HandleAndStatus) {
    std::string path = dir / "f";
    zt::write_file(path, "abc");
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    EXPECT_EQ(xs_getc(s), 'a');
    EXPECT_EQ(s->file->handle, OS_INVALID_HANDLE);
    int h = s->ops->os_handle(s);  // reopened by name
    ASSERT_GE(h, 0);
    char c;
    // The stream already stands at 1, but the reopened handle starts at 0 and yields the first
    // byte again.
    EXPECT_EQ(read(h, &c, 1), 1);
    EXPECT_EQ(c, 'a');
    os_stat_record r;
    s->ops->status(s, &r);
    EXPECT_EQ(r.size, 3u);
    EXPECT_EQ(os_same_file(path.c_str(), s), 1);
    EXPECT_EQ(s->ops->close(s), HQ4_OK);

    int fd = os_open_read(path.c_str());
    xstream* t = xstdio_open_handle(fd, "r");
    ASSERT_TRUE(t);
    EXPECT_EQ(read_all(t), "abc");
    xstdio_check_not_open("");  // a bare handle has no name
    t->ops->close(t);
    EXPECT_EQ(xstdio_open_handle(OS_INVALID_HANDLE, "r"), nullptr);
}

TEST_F(Streams, OpenRefusals) {
    std::string path = dir / "f";
    zt::write_file(path, "abc");
    for (const char* mode : {"rt", "w", "r+", "", "RB"}) EXPECT_EQ(hq4_xfopen(path.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(hq4_xfopen("", "r"), nullptr);
    EXPECT_EQ(hq4_xfopen((dir / "missing").c_str(), "r"), nullptr);
    // A request below 8192 is raised to 8192, and the value returned is the one now in force.
    EXPECT_EQ(xstdio_set_threshold(100), 8192);
    EXPECT_EQ(xstdio_init(), HQ4_OK);
}

TEST_F(Streams, ErrorFlagMakesCloseFail) {
    std::string path = dir / "f";
    zt::write_file(path, pattern(600000));
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    xs_getc(s);
    // Sets the flag by hand to stand for a failed read. Tell, seek and close all report it, yet
    // close still releases the stream, so the name is free afterwards.
    s->flags |= XS_ERROR;
    EXPECT_EQ(s->ops->tell(s), HQ4_FAILED);
    EXPECT_EQ(s->ops->seek(s, 0, 0), HQ4_FAILED);
    EXPECT_EQ(s->ops->close(s), HQ4_FAILED);
    xstdio_check_not_open(path.c_str());  // freed anyway
}

TEST_F(Streams, WritingAnOpenFileAborts) {
    std::string path = dir / "f";
    zt::write_file(path, "abc");
    zt::expect_abort([&] {
        // The stream is left open on purpose, inside the child, so the parent's table of open
        // names is not touched.
        hq4_xfopen(path.c_str(), "r");
        xstdio_check_not_open(path.c_str());
    }, HQ4_ABORT_STILL_OPEN, path);
}

TEST_F(Streams, UnseekablePipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "pipe", 4), 4);
    // Without closing the write end, the read after the last byte would wait for more data instead
    // of finding the end.
    close(fds[1]);
    xstream* s = xstdio_open_handle(fds[0], "r");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->flags & XS_UNSEEKABLE);
    EXPECT_EQ(read_all(s), "pipe");
    // Even a seek to the start is refused on a pipe. The refusal does not count as a stream error,
    // so the close below still succeeds.
    EXPECT_EQ(s->ops->seek(s, 0, 0), HQ4_FAILED);
    EXPECT_EQ(s->ops->close(s), HQ4_OK);
}

}  // namespace
