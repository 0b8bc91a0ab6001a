// Document table and location map: data-file bytes, look-ups by location
// across steps, checkpoints and files, the map file and its searches, the
// map built from deleted documents, and the delete filter.
#include "indexlib/counts.h"
#include "indexlib/delete.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/indint.h"
#include "indexlib/isr_delete.h"
#include "indexlib/iswf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/os_streams.h"
#include "indexlib/xstdio.h"
#include "support/index_engine.h"
#include "support/memory_reader.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// One record to be written. It carries no end: a document runs up to the start of the next one, or
// to maxloc for the last, so the starts in a list have to ascend.
struct Doc {
    uint32_t start;
    int date;
    std::string data;
};

// The three files of one data file written in one pass; with from set, the
// pass continues a copy of that data file, as a commit extends the last one.
void write_pass(const zt::TempDir& dir, const std::string& name, const std::vector<Doc>& docs,
                const std::string& from = "") {
    std::string base = dir / name;
    FILE* f[3];
    uint32_t dir_index = 0, offset = 0;
    const char* suffix[3] = {"", ".1", ".2"};
    for (int i = 0; i < 3; ++i) {
        std::string target = base + suffix[i];
        f[i] = from.empty() ? os_create_output(target.c_str())
                            : os_copy_file((dir / from + suffix[i]).c_str(), target.c_str());
        ASSERT_NE(f[i], nullptr) << target;
    }
    // A continued pass numbers its records after those in the copy, so the writer is told how many
    // there are. The data file counts in 16-byte units and the directory in 3-byte entries: 96
    // bytes of data with a 9-byte directory start the pass at offset 6 and directory index 3.
    if (!from.empty()) {
        offset = uint32_t(os_file_size((dir / from).c_str()) / 16);
        dir_index = uint32_t(os_file_size((dir / from + ".1").c_str()) / 3);
    }
    indint_writer w;
    indint_writer_start(&w, f[0], f[1], f[2], dir_index, offset);
    for (const Doc& d : docs) {
        // The length goes in beside the pointer, so zero bytes inside the data are kept. The node
        // borrows d.data, which outlives the call.
        indint_doc node{d.start, unsigned(d.data.size()), d.date, d.data.data()};
        indint_write_doc(&node, &w, nullptr, 0);
    }
    // A call without a document ends the pass. A directory entry describes the step to the
    // following record, so the last record's entry is still owed when the documents run out; it
    // comes out as three zero bytes.
    indint_write_doc(nullptr, &w, nullptr, 1);
    for (FILE* file : f) ASSERT_EQ(hq4_writer_finish(file, 1), HQ4_OK);
}

// The data files of a directory, in slot order, as a look-up sees them.
class Table {
public:
    Table(const zt::TempDir& dir, const std::vector<std::string>& names, uint32_t maxloc,
          hq4_locmap* map = nullptr, uint32_t mapped = HQ4_NONE)
        : files_(names.size()) {
        for (size_t i = 0; i < names.size(); ++i)
            indint_datafile_init(&files_[i], dir.path().c_str(), names[i].c_str(), int(i));
        // Measuring turns the sizes of the files into the ranges a look-up works with, so the
        // files must be complete on disk before a Table is built. With 0 as the last argument a
        // missing file aborts instead of counting as empty.
        indint_datafiles_measure(files_.data(), int(files_.size()), 0);
        // The table points into files_, which gets its size in the initializer and is not resized
        // afterwards. The map is borrowed: whoever loaded it releases it once the Table is gone.
        t_ = {files_.data(), int(files_.size()), maxloc, map, mapped};
    }
    ~Table() {
        // Freeing aborts while one of the file's streams is still out, so a stream taken through
        // file() has to be put back before the Table goes out of scope.
        for (indint_datafile& f : files_) indint_datafile_free(&f);
    }
    const indint_table* get() const { return &t_; }
    indint_datafile& file(int i) { return files_[size_t(i)]; }

private:
    std::vector<indint_datafile> files_;
    indint_table t_;
};

// The outcome of one look-up. The fields of f mean something only when result is HQ4_OK.
struct Found {
    int result;
    indint_found f;
};

Found find(const Table& t, uint32_t a) {
    Found r{};
    r.result = indint_find_doc(t.get(), a, &r.f);
    return r;
}

xstream* open_stream(const std::string& path) {
    xstream* s = hq4_xfopen(path.c_str(), "rb");
    EXPECT_NE(s, nullptr) << path;
    return s;
}

// Size on disk of a record with n data bytes: a 12-byte header and the data, rounded up to a
// multiple of 16. For n = 4 that is 31 / 16 * 16 = 16, and for n = 5 it is 32 / 16 * 16 = 32.
uint32_t record_bytes(size_t n) { return uint32_t((n + 12 + 15) / 16 * 16); }

// The records of a file: offset in units, directory index, header and data.
struct Placed {
    Doc doc;
    int file;
    uint32_t offset;
    uint32_t dir_index;
};

std::vector<Placed> place(const std::vector<std::vector<Doc>>& files) {
    std::vector<Placed> out;
    for (size_t i = 0; i < files.size(); ++i) {
        // Offset and directory index start again at 0 in each file. Records of 20, 30 and 1 data
        // bytes take 2, 3 and 1 units, so they are placed at offsets 0, 2 and 5.
        uint32_t units = 0, k = 0;
        for (const Doc& d : files[i]) {
            out.push_back({d, int(i), units, k++});
            units += record_bytes(d.data.size()) / 16;
        }
    }
    return out;
}

// Reads the record a look-up found and compares it with the document.
void expect_record(Table& t, const indint_found& f, const Doc& doc) {
    indint_datafile* df = &t.file(f.file);
    xstream* s = indint_get_doc_stream(df);
    // Offsets count 16-byte units. Taking away the file's first unit and multiplying by 16 gives
    // the byte position, so unit 5 of a file whose range starts at 0 is byte 80.
    ASSERT_EQ(s->ops->seek(s, long(f.offset - df->doc.first) * 16, 0), HQ4_OK);
    indint_doc_header h;
    ASSERT_EQ(indint_read_doc_header(&h, s), INDINT_READ_DONE);
    EXPECT_EQ(h.length, doc.data.size());
    // The header keeps 16 bits of the date, so the expected value is cut down in the same way.
    EXPECT_EQ(h.date, unsigned(doc.date) & 0xFFFF);
    EXPECT_EQ(h.start, doc.start);
    std::string data;
    // Reading the header leaves the stream on the first data byte, so the data follows without
    // another seek.
    for (unsigned i = 0; i < h.length; ++i) data += char(xs_getc(s));
    EXPECT_EQ(data, doc.data);
    // The stream goes back to the pool it came from; the Table's destructor would abort if it were
    // still out.
    indint_put_doc_stream(df, s);
}

// --- data files --------------------------------------------------------

TEST(DocTable, ThreeDocumentsGiveTheseBytes) {
    // The data lengths cover both kinds of padding: 12 + 20 fills 32 bytes exactly, while 12 + 30
    // needs 6 zero bytes to reach 48 and 12 + 1 needs 3 to reach 16.
    zt::TempDir dir;
    std::vector<Doc> docs = {{1, 10000, std::string(20, 'a')},
                             {40, 10000, std::string(30, 'b')},
                             {20000, 10001, "c"}};
    write_pass(dir, "dat_A", docs);
    EXPECT_EQ(zt::hex(zt::read_file(dir / "dat_A")),
              zt::hex(zt::unhex("14 00 10 27 01 00 00 00 00 00 00 00") + std::string(20, 'a') +
                      zt::unhex("1E 00 10 27 28 00 00 00 00 00 00 00") + std::string(30, 'b') +
                      std::string(6, '\0') +
                      zt::unhex("01 00 11 27 20 4E 00 00 00 00 00 00") + "c" + std::string(3, '\0')));
    // The first entry is 2 units << 14, a date step of 0 stored as 16 << 19, and a location step
    // of 39: 0x808027, low byte first. The step from 40 to 20000 is too long to encode, and the
    // third record has no successor, so both of those entries are zero.
    EXPECT_EQ(zt::hex(zt::read_file(dir / "dat_A.1")), "27 80 80 00 00 00 00 00 00");
    // Checkpoints are 22 bytes: offset in 8 bytes, date in 2, directory index in 4 and start in 8.
    // The first record has one, and so has the third, because the zero entry before it leaves no
    // step to follow from the second record.
    EXPECT_EQ(zt::hex(zt::read_file(dir / "dat_A.2")),
              "00 00 00 00 00 00 00 00 10 27 00 00 00 00 01 00 00 00 00 00 00 00 "
              "05 00 00 00 00 00 00 00 11 27 02 00 00 00 20 4E 00 00 00 00 00 00");

    // With maxloc 20005 the last document covers 20000 to 20005 and its end is 20006. Location
    // 20006, location 0 and HQ4_NONE therefore find nothing.
    Table t(dir, {"dat_A"}, 20005);
    struct Case {
        uint32_t a;
        int result;
        uint32_t offset, dir_index, start, end;
        unsigned date;
    } cases[] = {
        {1, HQ4_OK, 0, 0, 1, 40, 10000},          {39, HQ4_OK, 0, 0, 1, 40, 10000},
        {40, HQ4_OK, 2, 1, 40, 20000, 10000},     {45, HQ4_OK, 2, 1, 40, 20000, 10000},
        {20000, HQ4_OK, 5, 2, 20000, 20006, 10001}, {20005, HQ4_OK, 5, 2, 20000, 20006, 10001},
        {20006, HQ4_FAILED, 0, 0, 0, 0, 0},          {0, HQ4_FAILED, 0, 0, 0, 0, 0},
        {HQ4_NONE, HQ4_FAILED, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Found r = find(t, c.a);
        ASSERT_EQ(r.result, c.result) << c.a;
        if (c.result != HQ4_OK) continue;
        EXPECT_EQ(r.f.offset, c.offset) << c.a;
        EXPECT_EQ(r.f.dir_index, c.dir_index) << c.a;
        EXPECT_EQ(r.f.start, c.start) << c.a;
        EXPECT_EQ(r.f.end, c.end) << c.a;
        EXPECT_EQ(r.f.date, c.date) << c.a;
        EXPECT_EQ(r.f.file, 0);
    }
}

TEST(DocTable, RecordSizeAndWhatAStepCanCarry) {
    // Each case: the first document's data length, the second's start and
    // date; whether the step between them is encoded.
    struct Case {
        // The cases sit on both sides of each limit. A step holds at most 31 units (484 bytes of
        // data make 496, 485 make 512), a location step of at most 16383, and a date step from -16
        // to 15, which is stored with 16 added.
        size_t n;
        uint32_t start2;
        int date2;
        uint32_t bytes;
        bool encoded;
    } cases[] = {
        {0, 2, 100, 16, true},        {4, 2, 100, 16, true},
        {5, 2, 100, 32, true},        {484, 2, 100, 496, true},
        {485, 2, 100, 512, false},    {10, 16384, 100, 32, true},
        {10, 16385, 100, 32, false},  {10, 2, 115, 32, true},
        {10, 2, 116, 32, false},      {10, 2, 84, 32, true},
        {10, 2, 83, 32, false},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        write_pass(dir, "d", {{1, 100, std::string(c.n, 'x')}, {c.start2, c.date2, "y"}});
        std::string rec = zt::read_file(dir / "d");
        EXPECT_EQ(rec.size(), c.bytes + 16) << c.n;
        std::string d1 = zt::read_file(dir / "d.1");
        ASSERT_EQ(d1.size(), 6u);
        // Three bytes, low byte first. A record takes at least one unit, so an encoded step is
        // never zero and zero is free to mean that there is no step to follow.
        uint32_t entry = uint8_t(d1[0]) | uint8_t(d1[1]) << 8 | uint32_t(uint8_t(d1[2])) << 16;
        // With 4 data bytes, start 2 and an unchanged date the entry is 1 << 14 | 16 << 19 | 1,
        // which is 0x804001.
        if (c.encoded)
            EXPECT_EQ(entry, (c.bytes / 16) << 14 | uint32_t(c.date2 - 100 + 16) << 19 | (c.start2 - 1)) << c.n;
        else
            EXPECT_EQ(entry, 0u) << c.n << " " << c.start2 << " " << c.date2;
        // An unencoded step puts a checkpoint on the second record.
        EXPECT_EQ(zt::read_file(dir / "d.2").size(), c.encoded ? 22u : 44u);

        Table t(dir, {"d"}, c.start2 + 3);
        // The last location of the first document, so its end has to come from the second record,
        // by way of the step or of the checkpoint.
        Found first = find(t, c.start2 - 1 > 1 ? c.start2 - 1 : 1);
        ASSERT_EQ(first.result, HQ4_OK);
        EXPECT_EQ(first.f.end, c.start2);
        Found second = find(t, c.start2);
        ASSERT_EQ(second.result, HQ4_OK);
        // The second record is found by its own start. Its offset and date must come out the same
        // whether they were added up from the step or read from a checkpoint.
        EXPECT_EQ(second.f.offset, c.bytes / 16);
        EXPECT_EQ(second.f.date, unsigned(c.date2));
        EXPECT_EQ(second.f.dir_index, 1u);
        EXPECT_EQ(second.f.end, c.start2 + 4);
    }
}

TEST(DocTable, ACheckpointEveryHundredSteps) {
    zt::TempDir dir;
    std::vector<Doc> docs;
    for (uint32_t i = 0; i < 250; ++i) docs.push_back({1 + 10 * i, 500, "r"});
    write_pass(dir, "d", docs);
    std::string c = zt::read_file(dir / "d.2");
    ASSERT_EQ(c.size(), 3u * 22);
    // Byte 10 is the low byte of the directory index. The steps here are all small enough to
    // encode, so checkpoints fall on records 0, 100 and 200 purely by count, and 200 still fits in
    // one byte.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(uint8_t(c[size_t(22 * i + 10)]), 100 * i) << i;
    // Entry 249 belongs to the last record. The comparison also shows that the directory stops
    // right after it.
    EXPECT_EQ(zt::read_file(dir / "d.1").substr(249 * 3), std::string(3, '\0'));
}

TEST(DocTable, LookupsAcrossStepsCheckpointsAndFilesMatchAReference) {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Start and date are shared by the calls to docs below, so each batch goes on where the one
    // before it stopped and locations keep ascending from file to file.
    uint32_t start = 1;
    int date = 12000;
    auto docs = [&](int count) {
        std::vector<Doc> out;
        for (int i = 0; i < count; ++i) {
            // About one record in ten has 485 bytes or more, which is too long for a step. The
            // rarer jumps in location and date below break steps as well, so checkpoints turn up
            // at irregular places besides the regular ones.
            std::string data(size_t(pick(0, 9) == 0 ? pick(485, 700) : pick(0, 60)), '\0');
            for (char& ch : data) ch = char(pick(0, 255));
            out.push_back({start, date, data});
            start += uint32_t(pick(0, 30) == 0 ? pick(16384, 40000) : pick(1, 300));
            date += pick(0, 20) == 0 ? pick(-40, 40) : pick(-3, 3);
        }
        return out;
    };
    zt::TempDir dir;
    // The batches are drawn in this order, and that order gives them their locations. It has to
    // agree with the order of the files in the table: a, then b with b2, then d.
    std::vector<Doc> a = docs(350), b = docs(120), b2 = docs(90), d = docs(5);
    write_pass(dir, "dat_A", a);
    write_pass(dir, "dat_B", b);
    write_pass(dir, "dat_C", b2, "dat_B");  // dat_C continues a copy of dat_B
    write_pass(dir, "dat_D", {});           // an empty data file is passed over
    write_pass(dir, "dat_E", d);
    // After the last batch, start is the first location past its drawn documents. Adding 5
    // stretches the last document, which runs to maxloc whatever length was drawn for it.
    uint32_t maxloc = start + 5;

    // dat_C holds the records of dat_B followed by its own, numbered as one file. dat_B is left
    // out of the table, since its documents would otherwise appear twice.
    std::vector<Doc> c = b;
    c.insert(c.end(), b2.begin(), b2.end());
    std::vector<Placed> placed = place({a, c, {}, d});
    Table t(dir, {"dat_A", "dat_C", "dat_D", "dat_E"}, maxloc);
    size_t k = 0;
    // Each location is tried, plus two beyond maxloc. Since starts ascend strictly, k moves along
    // with loc and names the document that covers it.
    for (uint32_t loc = 1; loc <= maxloc + 2; ++loc) {
        while (k + 1 < placed.size() && placed[k + 1].doc.start <= loc) ++k;
        uint32_t end = k + 1 < placed.size() ? placed[k + 1].doc.start : maxloc + 1;
        Found r = find(t, loc);
        // Documents leave no gaps between them, so this is reached only past the end of the last
        // one.
        if (loc >= end) {
            EXPECT_EQ(r.result, HQ4_FAILED) << loc;
            continue;
        }
        ASSERT_EQ(r.result, HQ4_OK) << loc;
        const Placed& p = placed[k];
        ASSERT_EQ(r.f.start, p.doc.start) << loc;
        EXPECT_EQ(r.f.end, end) << loc;
        EXPECT_EQ(r.f.file, p.file) << loc;
        EXPECT_EQ(r.f.offset, p.offset) << loc;
        EXPECT_EQ(r.f.dir_index, p.dir_index) << loc;
        EXPECT_EQ(r.f.date, unsigned(p.doc.date) & 0xFFFF) << loc;
        // The record itself is read once for a document, at its first location; the other
        // locations compare only the look-up's answer.
        if (loc == p.doc.start) expect_record(t, r.f, p.doc);
    }
}

TEST(DocTable, TheLastRecordEndsAtMaxlocInTheDataFilesSpace) {
    zt::TempDir dir;
    write_pass(dir, "d", {{1, 0, "a"}, {20, 0, "b"}});
    // One map record, 10 to 25, each number stored in 8 bytes. Locations from 10 up move by 15.
    zt::write_file(dir / "m", zt::unhex("0A 00 00 00 00 00 00 00 19 00 00 00 00 00 00 00"));
    hq4_locmap* map = hq4_locmap_file(open_stream(dir / "m"));
    struct Case {
        hq4_locmap* map;
        uint32_t mapped;
        uint32_t end;
    } cases[] = {{nullptr, HQ4_NONE, 31}, {map, HQ4_NONE, 31}, {map, 0, 46}, {map, 12, 46}};
    // maxloc 30 maps to 45, so with the map in force the last record ends at 46. Without a map, or
    // with HQ4_NONE as the mapped slot, it ends at 31.
    for (const Case& c : cases) {
        Table t(dir, {"d"}, 30, c.map, c.mapped);
        Found r = find(t, 25);
        ASSERT_EQ(r.result, HQ4_OK);
        EXPECT_EQ(r.f.end, c.end);
        EXPECT_EQ(find(t, c.end - 1).result, HQ4_OK);
        EXPECT_EQ(find(t, c.end).result, HQ4_FAILED);
    }
    // The Tables only borrowed the map and were destroyed inside the loop, so the test's own
    // reference is the last one.
    locmap_release(map);
}

TEST(DocTable, NoRecordsFindNothing) {
    zt::TempDir dir;
    write_pass(dir, "d", {});
    // Two ways to have no records: no data file at all, and a data file whose pass wrote no
    // document. Location 101 also lies beyond maxloc.
    Table none(dir, {}, 100);
    Table empty(dir, {"d"}, 100);
    for (uint32_t a : {1u, 50u, 101u}) {
        EXPECT_EQ(find(none, a).result, HQ4_FAILED);
        EXPECT_EQ(find(empty, a).result, HQ4_FAILED);
    }
}

TEST(DocTable, RecordsCopiedFromASourceStream) {
    zt::TempDir dir;
    zt::write_file(dir / "src", "xxhello, world");
    xstream* src = open_stream(dir / "src");
    // The writer copies from wherever the source stands, so the two leading bytes are skipped
    // here. The 12 bytes that follow make a 24-byte record, padded with 8 zeros.
    ASSERT_EQ(src->ops->seek(src, 2, 0), HQ4_OK);
    FILE* f[3] = {os_create_output((dir / "d").c_str()), os_create_output((dir / "d.1").c_str()),
                  os_create_output((dir / "d.2").c_str())};
    indint_writer w;
    indint_writer_start(&w, f[0], f[1], f[2], 0, 0);
    // A null data pointer tells the writer to take the 12 bytes from the source stream.
    indint_doc node{7, 12, 3, nullptr};
    indint_write_doc(&node, &w, src, 0);
    indint_write_doc(nullptr, &w, nullptr, 1);
    for (FILE* file : f) ASSERT_EQ(hq4_writer_finish(file, 1), HQ4_OK);
    EXPECT_EQ(zt::read_file(dir / "d"),
              zt::unhex("0C 00 03 00 07 00 00 00 00 00 00 00") + "hello, world" + std::string(8, '\0'));
    EXPECT_EQ(src->ops->close(src), HQ4_OK);

    // A source that ends before the record's data does.
    zt::expect_abort([&] {
        xstream* s = open_stream(dir / "src");
        // A single output stands in for all three files. The write is expected to abort, so the
        // layout does not matter.
        FILE* out = os_create_output((dir / "e").c_str());
        indint_writer w2;
        indint_writer_start(&w2, out, out, out, 0, 0);
        // The source holds 14 bytes and is read from its start, so a record of 15 runs out one
        // byte short.
        indint_doc big{1, 15, 0, nullptr};
        indint_write_doc(&big, &w2, s, 0);
    }, HQ4_ABORT_INTERNAL);
    // A record longer than its 16-bit length field can say.
    zt::expect_abort([&] {
        FILE* out = os_create_output((dir / "e").c_str());
        indint_writer w2;
        indint_writer_start(&w2, out, out, out, 0, 0);
        // One byte more than 65535, the largest length 16 bits can hold.
        std::string data(65536, 'x');
        indint_doc big{1, unsigned(data.size()), 0, data.data()};
        indint_write_doc(&big, &w2, nullptr, 0);
    }, HQ4_ABORT_INTERNAL);
}

TEST(DocTable, HeaderAndCheckpointReaders) {
    // The final four bytes are nonzero, as are the upper halves of the offset and the start in the
    // checkpoint below. The values checked show that they do not leak into what is read.
    std::string header = zt::unhex("05 00 10 27 2A 00 00 00 09 00 00 00");
    std::string ckpt = zt::unhex("03 00 00 00 07 00 00 00 11 27 04 00 00 00 2A 00 00 00 09 00 00 00");
    // Each case cuts the bytes after n of them: read, the end, or an abort.
    constexpr int DONE = INDINT_READ_DONE, END = INDINT_READ_END, ABORTS = -1;
    // A cut inside the first field counts as the end of the file: fewer than 2 bytes for a header,
    // fewer than 8 for a checkpoint. Once that field is complete, a missing remainder aborts.
    struct Case {
        bool is_header;
        size_t n;
        int expect;
    } cases[] = {
        {true, 12, DONE}, {true, 0, END}, {true, 1, END}, {true, 2, ABORTS}, {true, 11, ABORTS},
        {false, 22, DONE}, {false, 0, END}, {false, 7, END}, {false, 8, ABORTS}, {false, 21, ABORTS},
    };
    zt::TempDir dir;
    for (const Case& c : cases) {
        const std::string& full = c.is_header ? header : ckpt;
        // Alone in its file (read byte by byte), and before other bytes
        // (read in place), when it is whole.
        for (bool trailing : {false, true}) {
            if (trailing && c.expect != DONE) continue;
            std::string path = dir / ("h" + std::to_string(c.n) + (trailing ? "t" : ""));
            zt::write_file(path, full.substr(0, c.n) + (trailing ? std::string(30, '\x55') : ""));
            auto read = [&]() -> int {
                xstream* s = open_stream(path);
                if (trailing) {  // the bytes are in the buffer now
                    xs_getc(s);
                    s->ops->seek(s, 0, 0);
                }
                int r;
                if (c.is_header) {
                    indint_doc_header h;
                    r = indint_read_doc_header(&h, s);
                    if (r == INDINT_READ_DONE) {
                        EXPECT_EQ(h.length, 5u);
                        EXPECT_EQ(h.date, 10000u);
                        EXPECT_EQ(h.start, 42u);
                        EXPECT_EQ(xs_pos(s), 12);
                    }
                } else {
                    indint_checkpoint k;
                    r = indint_read_checkpoint(&k, s);
                    if (r == INDINT_READ_DONE) {
                        EXPECT_EQ(k.offset, 3u);
                        EXPECT_EQ(k.date, 10001u);
                        EXPECT_EQ(k.dir_index, 4u);
                        EXPECT_EQ(k.start, 42u);
                        EXPECT_EQ(xs_pos(s), 22);
                    }
                }
                s->ops->close(s);
                return r;
            };
            if (c.expect != ABORTS)
                EXPECT_EQ(read(), c.expect) << c.is_header << " " << c.n;
            else
                zt::expect_abort([&] { read(); }, HQ4_ABORT_INTERNAL);
        }
    }
}

TEST(DocTable, DamagedDataFilesEndTheProcess) {
    struct Case {
        const char* what;
        std::function<void(const zt::TempDir&)> damage;
        uint32_t a;
        int kind;
        bool after_measure;
    } cases[] = {
        {"directory index beyond the directory",
         [](const zt::TempDir& d) {
             std::string c = zt::read_file(d / "dat_A.2");
             // Byte 10 starts the directory index of the first checkpoint. The directory has two
             // entries, so index 9 lies outside it.
             c[10] = 9;
             zt::write_file(d / "dat_A.2", c);
         }, 5, HQ4_ABORT_INTERNAL, false},
        {"a location before the first record",
         [](const zt::TempDir& d) {
             std::string c = zt::read_file(d / "dat_A.2");
             c[14] = 3;  // the first record claims to start at 3
             zt::write_file(d / "dat_A.2", c);
         }, 2, HQ4_ABORT_INTERNAL, false},
        {"a checkpoint file that lost records since it was measured",
         [](const zt::TempDir& d) {
             // Keeps the first of two checkpoints. The second record has its own because 20000 - 1
             // is more than a step can carry, and the range measured earlier still counts it when
             // 25000 is looked up.
             zt::write_file(d / "dat_A.2", zt::read_file(d / "dat_A.2").substr(0, 22));
         }, 25000, HQ4_ABORT_READ, true},
        {"a next data file with a directory and no checkpoint",
         [](const zt::TempDir& d) { zt::write_file(d / "dat_B.2", ""); }, 25000, HQ4_ABORT_READ, false},
        {"a directory that is gone",
         [](const zt::TempDir& d) { unlink((d / "dat_A.1").c_str()); }, 5, HQ4_ABORT_OPEN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zt::TempDir dir;
        // Location 25000 falls in the last record of dat_A, whose end is the start of the first
        // record in dat_B. That is why damage to dat_B shows in a look-up that lands in dat_A.
        write_pass(dir, "dat_A", {{1, 0, "a"}, {20000, 0, "b"}});
        write_pass(dir, "dat_B", {{30000, 0, "c"}});
        zt::expect_abort([&] {
            // Damage done before the Table is built is already part of the measured ranges. Done
            // afterwards, it leaves ranges that the files no longer match. The missing directory
            // needs the second order, because measuring would abort on the absent file first.
            if (!c.after_measure) c.damage(dir);
            Table t(dir, {"dat_A", "dat_B"}, 30010);
            if (c.after_measure) c.damage(dir);
            find(t, c.a);
        }, c.kind, c.kind == HQ4_ABORT_OPEN ? dir / "dat_A.1" : "");
    }
}

TEST(DocTable, StreamPoolsReuseTheLastStreamReturned) {
    zt::TempDir dir;
    write_pass(dir, "d", {{1, 0, "a"}});
    indint_datafile f;
    indint_datafile_init(&f, dir.path().c_str(), "d", 0);
    EXPECT_EQ(std::string(f.doc.path), dir / "d");
    EXPECT_EQ(std::string(f.dir.path), dir / "d.1");
    EXPECT_EQ(std::string(f.checkpoint.path), dir / "d.2");
    std::vector<xstream*> taken;
    // Two more than the pool keeps. The count of created streams stops at 50 although 52 were
    // handed out, and of the streams returned 50 stay waiting.
    for (int i = 0; i < 52; ++i) taken.push_back(indint_get_dir_stream(&f));
    EXPECT_EQ(f.dir.created, 50);
    EXPECT_EQ(f.dir.waiting, 0);
    for (xstream* s : taken) indint_put_dir_stream(&f, s);
    EXPECT_EQ(f.dir.waiting, 50);
    // Streams go back in the order 0 to 51 and the pool is full after number 49, so that one is on
    // top and comes out first.
    EXPECT_EQ(indint_get_dir_stream(&f), taken[49]);
    indint_put_dir_stream(&f, taken[49]);
    // Taking directory streams leaves the other two pools untouched, since a stream is opened when
    // it is asked for.
    EXPECT_EQ(f.doc.created + f.checkpoint.created, 0);
    indint_datafile_free(&f);

    // A path of its own is used as it stands.
    indint_datafile g;
    indint_datafile_init(&g, dir.path().c_str(), "/elsewhere/x", 0);
    EXPECT_STREQ(g.checkpoint.path, "/elsewhere/x.2");
    zt::expect_abort([&] { indint_get_checkpoint_stream(&g); }, HQ4_ABORT_OPEN, "/elsewhere/x.2");
    // Freeing a record while one of its streams is still out.
    zt::expect_abort([&] {
        indint_datafile h;
        indint_datafile_init(&h, dir.path().c_str(), "d", 0);
        indint_get_doc_stream(&h);
        indint_datafile_free(&h);
    }, HQ4_ABORT_INTERNAL);
    indint_datafile_free(&g);

    // Ranges from the file sizes; a missing file is empty only when allowed.
    write_pass(dir, "e", {{100, 0, std::string(20, 'e')}, {200, 0, "f"}});
    indint_datafile two[3];
    // Slot 0 is "d", slot 1 is "e" and slot 2 is "gone", a file that does not exist.
    for (int i = 0; i < 3; ++i) indint_datafile_init(&two[i], dir.path().c_str(), i == 1 ? "e" : i ? "gone" : "d", i);
    indint_datafiles_measure(two, 3, 1);
    // Document and directory ranges count within their own file: "e" has records of 2 and 1 units
    // and two directory entries. Checkpoint numbers run on through the files, so the single
    // checkpoint of "d" makes "e" begin at 1.
    EXPECT_EQ(two[1].doc.end, 3u);
    EXPECT_EQ(two[1].dir.end, 2u);
    EXPECT_EQ(two[1].checkpoint.first, 1u);
    EXPECT_EQ(two[1].checkpoint.end, 2u);
    EXPECT_EQ(two[2].checkpoint.first, 2u);
    // The missing file has empty ranges, and its checkpoint range starts where that of "e"
    // stopped.
    EXPECT_EQ(two[2].doc.end + two[2].dir.end + two[2].checkpoint.end - two[2].checkpoint.first, 0u);
    zt::expect_abort([&] { indint_datafiles_measure(two, 3, 0); }, HQ4_ABORT_STAT, dir / "gone");
    for (indint_datafile& x : two) indint_datafile_free(&x);
}

// --- location map ------------------------------------------------------

std::string map_bytes(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
    // A record is two numbers of 8 bytes each, low byte first, with the upper four bytes zero. The
    // pair {10, 25} becomes 0A and seven zeros, then 19 and seven zeros.
    std::string out;
    for (auto [from, to] : records)
        for (uint32_t v : {from, to})
            for (int i = 0; i < 8; ++i) out += char(i < 4 ? (v >> (8 * i)) & 0xFF : 0);
    return out;
}

hq4_locmap* load_map(const zt::TempDir& dir, const std::string& bytes) {
    // The same file name is used again at each call, so a test that loads several maps from one
    // directory releases one before it loads the next. The map comes back with one reference,
    // which belongs to the caller.
    std::string path = dir / "locmap";
    zt::write_file(path, bytes);
    return hq4_locmap_file(open_stream(path));
}

TEST(LocMap, FileAndLookups) {
    zt::TempDir dir;
    // The high halves are ignored on reading.
    hq4_locmap* m = load_map(dir, zt::unhex("0A 00 00 00 77 00 00 00 19 00 00 00 00 00 00 00 "
                                            "19 00 00 00 00 00 00 00 32 00 00 00 FF 00 00 00"));
    ASSERT_EQ(m->count, 2u);
    EXPECT_EQ(m->refcount, 1);
    // The last record whose first number is not above x decides the shift. That is none for 9, 15
    // for 10 to 24 and 25 from 25 on, so 24 gives 39 and 25 gives 50.
    struct { uint32_t x, y; } maps[] = {{0, 0}, {9, 9}, {10, 25}, {24, 39}, {25, 50}, {1000, 1025}};
    for (auto c : maps) EXPECT_EQ(locmap_map(m, c.x), c.y) << c.x;
    uint32_t from, to;
    EXPECT_EQ(locmap_entry(m, 1, &from, &to), 1);
    EXPECT_EQ(from, 25u);
    EXPECT_EQ(to, 50u);
    // An index outside the map returns 0 and still sets both numbers, to HQ4_NONE. A search that
    // finds no record sets them to 0 instead, as the next checks show.
    for (long i : {-1L, 2L}) {
        EXPECT_EQ(locmap_entry(m, i, &from, &to), 0);
        EXPECT_EQ(from, HQ4_NONE);
        EXPECT_EQ(to, HQ4_NONE);
    }
    from = 9;
    EXPECT_EQ(locmap_find_from(m, &from, &to), LOCMAP_NO_RECORD);
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 0u);
    // The searches take their key from one of the two arguments and overwrite both. Here the key
    // is in to: 49 is below 50, so the first record is the answer.
    to = 49;
    EXPECT_EQ(locmap_find_to(m, &from, &to), 0);
    EXPECT_EQ(from, 10u);
    EXPECT_EQ(to, 25u);
    EXPECT_EQ(locmap_retain(m), m);
    EXPECT_EQ(locmap_release(m), HQ4_OK);
    EXPECT_EQ(m->refcount, 1);
    EXPECT_EQ(locmap_release(m), HQ4_OK);

    FILE* f = os_create_output((dir / "w").c_str());
    locmap_write_entry(f, 10, 25);
    locmap_write_entry(f, 25, HQ4_NONE);
    ASSERT_EQ(hq4_writer_finish(f, 1), HQ4_OK);
    EXPECT_EQ(zt::read_file(dir / "w"), map_bytes({{10, 25}, {25, HQ4_NONE}}));

    // An empty file is a valid map without records, and it leaves a location as it was.
    hq4_locmap* empty = load_map(dir, "");
    EXPECT_EQ(empty->count, 0u);
    EXPECT_EQ(locmap_map(empty, 77), 77u);
    EXPECT_EQ(locmap_release(empty), HQ4_OK);
}

TEST(LocMap, SearchesMatchAReference) {
    std::mt19937 rng(3);
    zt::TempDir dir;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<uint32_t, uint32_t>> recs;
        // Both numbers grow by at least 1 per record, so the first and the second column of the
        // map ascend strictly, which gives a search on either column a single answer.
        uint32_t from = 0, shift = 0;
        int n = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int i = 0; i < n; ++i) {
            // Runs as a compaction removes them: each after the one before,
            // each removing at least one location.
            from += std::uniform_int_distribution<uint32_t>(1, 4)(rng);
            shift += std::uniform_int_distribution<uint32_t>(1, 4)(rng);
            recs.push_back({from, from + shift});
        }
        hq4_locmap* m = load_map(dir, map_bytes(recs));
        for (uint32_t x = 0; x < 70; ++x) {
            // A plain scan keeps the last record not above x in either column. The starting value
            // -1 is also what the searches return when there is no such record.
            long last_from = -1, last_to = -1;
            for (size_t i = 0; i < recs.size(); ++i) {
                if (recs[i].first <= x) last_from = long(i);
                if (recs[i].second <= x) last_to = long(i);
            }
            uint32_t mapped = last_from < 0 ? x : x + recs[size_t(last_from)].second - recs[size_t(last_from)].first;
            EXPECT_EQ(locmap_map(m, x), mapped) << x;
            uint32_t f = x, t = 0;
            EXPECT_EQ(locmap_find_from(m, &f, &t), last_from) << x;
            EXPECT_EQ(f, last_from < 0 ? 0 : recs[size_t(last_from)].first);
            EXPECT_EQ(t, last_from < 0 ? 0 : recs[size_t(last_from)].second);
            f = 0;
            t = x;
            EXPECT_EQ(locmap_find_to(m, &f, &t), last_to) << x;
            EXPECT_EQ(f, last_to < 0 ? 0 : recs[size_t(last_to)].first);
            EXPECT_EQ(t, last_to < 0 ? 0 : recs[size_t(last_to)].second);
        }
        locmap_release(m);
    }
}

TEST(LocMap, DamagedFilesAndReleasesEndTheProcess) {
    zt::TempDir dir;
    // None of these sizes is a multiple of the 16-byte record.
    for (size_t size : {1u, 15u, 17u, 40u}) {
        zt::expect_abort([&] { load_map(dir, std::string(size, '\0')); }, HQ4_ABORT_INTERNAL, "hq4_locmap_file");
    }
    zt::expect_abort([&] {
        hq4_locmap* m = load_map(dir, map_bytes({{1, 2}}));
        locmap_release(m);
        m = load_map(dir, map_bytes({{1, 2}}));
        // The first load and release above pass without trouble. The abort comes from releasing a
        // map whose count is already 0.
        m->refcount = 0;
        locmap_release(m);
    }, HQ4_ABORT_INTERNAL);
}

// --- the map of deleted documents ---------------------------------------

// Data files holding documents that start at the given locations.
void write_docs(const zt::TempDir& dir, const std::vector<uint32_t>& starts) {
    std::vector<Doc> docs;
    for (uint32_t s : starts) docs.push_back({s, 0, "r"});
    write_pass(dir, "dat_A", docs);
}

isr* markers(const std::vector<uint32_t>& locs, std::vector<std::string>* log) {
    zt::MemoryReaderOptions o;
    o.name = "markers";
    o.close_log = log;
    // No locations gives a reader without a key, rather than a key with an empty list.
    if (locs.empty()) return zt::open_memory_reader({}, o);
    return zt::open_memory_reader({{" - DELETED - ", locs}}, o);
}

TEST(DeleteMap, RunsOfDeletedDocuments) {
    struct Case {
        // The documents cover 1-9, 10-19, 20-24, 25-39, 40-49 and 50-60. Markers 19, 24 and 49
        // delete [10, 25) and [40, 50). The second run begins at 40 - 15 = 25 once the first is
        // gone, hence the records {10, 25} and {25, 50}. Neighbouring deleted documents share one
        // record.
        std::vector<uint32_t> deleted_markers;
        std::vector<std::pair<uint32_t, uint32_t>> records;
    } cases[] = {
        {{19, 24, 49}, {{10, 25}, {25, 50}}},
        {{12, 22, 45}, {{10, 25}, {25, 50}}},           // markers anywhere in the documents
        {{19, 24, 24, 49}, {{10, 25}, {25, 50}}},       // a document marked twice
        {{5}, {{1, 10}}},
        {{55}, {{50, 61}}},                              // the last document ends at maxloc + 1
        {{5, 19, 30, 55}, {{1, 20}, {6, 40}, {16, 61}}},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        write_docs(dir, {1, 10, 20, 25, 40, 50});
        std::vector<std::string> log;
        {
            Table t(dir, {"dat_A"}, 60);
            EXPECT_EQ(index_write_delete_locmap(t.get(), markers(c.deleted_markers, &log),
                                                (dir / "locmap").c_str(), nullptr), DELETE_LOCMAP_WRITTEN);
        }
        EXPECT_EQ(zt::hex(zt::read_file(dir / "locmap")), zt::hex(map_bytes(c.records)));
        EXPECT_EQ(log, std::vector<std::string>{"markers"});
    }
}

TEST(DeleteMap, NothingDeletedOrNoMapWritten) {
    zt::TempDir dir;
    write_docs(dir, {1, 10, 20});
    std::string path = dir / "locmap";
    Table t(dir, {"dat_A"}, 30);
    std::vector<std::string> log;
    // Having no marker reader and having one without postings both mean that nothing was deleted,
    // and no file is written. The reader that was passed in is closed all the same.
    EXPECT_EQ(index_write_delete_locmap(t.get(), nullptr, path.c_str(), nullptr), DELETE_LOCMAP_NONE);
    EXPECT_EQ(index_write_delete_locmap(t.get(), markers({}, &log), path.c_str(), nullptr), DELETE_LOCMAP_NONE);
    EXPECT_FALSE(zt::file_exists(path));
    EXPECT_EQ(log.size(), 1u);

    zt::write_file(path, "");
    xstream* open_map = open_stream(path);
    // A map stream that is already open makes the call fail when there are documents to delete.
    // That stream stays the caller's to close.
    EXPECT_EQ(index_write_delete_locmap(t.get(), markers({5}, &log), path.c_str(), open_map), HQ4_FAILED);
    open_map->ops->close(open_map);
    EXPECT_EQ(index_write_delete_locmap(t.get(), markers({5}, &log), (dir / "no/such").c_str(), nullptr), HQ4_FAILED);
    // With maxloc 30 the last document ends at 31, so marker 31 belongs to no document.
    EXPECT_EQ(index_write_delete_locmap(t.get(), markers({5, 31}, &log), path.c_str(), nullptr), HQ4_FAILED);
    EXPECT_EQ(log.size(), 4u);  // every reader was closed
    zt::expect_abort([&] {
        zt::MemoryReaderOptions o;
        o.close_result = -1;
        index_write_delete_locmap(t.get(), zt::open_memory_reader({{"k", {5}}}, o), path.c_str(), nullptr);
    }, HQ4_ABORT_CLOSE);
}

// --- the delete filter ---------------------------------------------------

// Postings in the old space, read through the filter over the map of the
// deleted runs [start, end), against the same computed directly.
struct FilterCase {
    zt::Postings postings;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // old-space [start, end), ascending
};

std::vector<std::pair<uint32_t, uint32_t>> records_of(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    std::vector<std::pair<uint32_t, uint32_t>> recs;
    // The first number of a record is the run's start less what earlier runs removed; the second
    // is the run's old end. Runs [10, 25) and [40, 50) give {10, 25} and {25, 50}.
    uint32_t removed = 0;
    for (auto [s, e] : runs) {
        recs.push_back({s - removed, e});
        removed += e - s;
    }
    return recs;
}

// The survivors moved into the new space.
zt::Postings expected(const FilterCase& c) {
    zt::Postings out;
    for (const zt::PostingList& p : c.postings) {
        zt::PostingList q{p.key, {}};
        for (uint32_t x : p.locs) {
            // Runs that end at or before x move it down by their length, and a run that contains x
            // drops it. With runs [10, 25) and [40, 50), 26 becomes 11, 49 disappears and 70
            // becomes 45.
            uint32_t removed = 0;
            bool gone = false;
            for (auto [s, e] : c.runs) {
                if (x >= e)
                    removed += e - s;
                else if (x >= s)
                    gone = true;
            }
            if (!gone) q.locs.push_back(x - removed);
        }
        // A key that loses all its locations disappears, because the filter passes over such keys.
        if (!q.locs.empty()) out.push_back(q);
    }
    return out;
}

void expect_postings(const zt::Postings& got, const zt::Postings& want) {
    // A differing count returns from this helper here, before the loop could index past the
    // shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].key, want[i].key);
        EXPECT_EQ(got[i].locs, want[i].locs) << want[i].key;
    }
}

TEST(DeleteFilter, DropsDeletedRunsAndMovesTheRest) {
    std::vector<FilterCase> cases = {
        {{{"a", {1, 9, 10, 15, 24, 25, 26, 40, 49, 50, 70}}, {"b", {12, 20, 45}}, {"c", {11, 60}}},
         {{10, 25}, {40, 50}}},
        {{{"gone", {3, 4}}, {"kept", {2}}}, {{3, 5}}},
        {{{"x", {3, 4}}}, {{3, 5}}},                       // nothing survives: the end at once
        {{{"x", {1, 2, 3}}}, {}},                          // no deleted run
        {{{"x", {1, 2, 3, 100}}}, {{1, 4}}},               // a run at the start
    };
    std::mt19937 rng(11);
    for (int r = 0; r < 30; ++r) {
        FilterCase c;
        uint32_t at = 1;
        while (at < 2000) {
            // At least one location is kept before each run, so runs do not touch and each makes a
            // map record of its own.
            uint32_t keep = std::uniform_int_distribution<uint32_t>(1, 150)(rng);
            uint32_t gone = std::uniform_int_distribution<uint32_t>(1, 150)(rng);
            c.runs.push_back({at + keep, at + keep + gone});
            at += keep + gone;
        }
        for (int k = 0; k < 6; ++k) {
            zt::PostingList p{std::string(1, char('a' + k)), {}};
            for (uint32_t x = 1; x < 2100; x += std::uniform_int_distribution<uint32_t>(1, 60)(rng))
                p.locs.push_back(x);
            c.postings.push_back(p);
        }
        cases.push_back(c);
    }
    zt::TempDir dir;
    for (const FilterCase& c : cases) {
        hq4_locmap* m = load_map(dir, map_bytes(records_of(c.runs)));
        zt::Postings want = expected(c);
        // The filter takes over the reader and closes it with itself, but it only borrows the map.
        // The map is therefore released after the second filter has been closed.
        isr* f = isr_delete_open(zt::open_memory_reader(c.postings), m);
        expect_postings(zt::read_all(f), want);
        EXPECT_EQ(f->key[0], '\0');
        EXPECT_EQ(f->loc, HQ4_NONE);
        EXPECT_EQ(f->close(f), HQ4_OK);

        // skip_to with new-space targets lands on the first survivor at or
        // after the target.
        f = isr_delete_open(zt::open_memory_reader(c.postings), m);
        // An opened filter already stands on its first surviving key, so next_key is called only
        // after a key has been worked through.
        for (const zt::PostingList& p : want) {
            ASSERT_STREQ(f->key, p.key.c_str());
            for (uint32_t target = 0; target <= p.locs.back() + 2; target += 7) {
                // Skipping does not go backwards: when the filter already stands past the target
                // it stays there, hence the larger of the two locations below. For survivors 1, 9,
                // 10, 11, 25 and 45, target 14 lands on 25, and target 21 leaves it there.
                uint32_t before = f->loc;
                EXPECT_EQ(f->skip_to(f, target, 0), ISR_SKIP_DONE);
                auto it = std::lower_bound(p.locs.begin(), p.locs.end(), target);
                uint32_t first = it == p.locs.end() ? HQ4_NONE : *it;
                EXPECT_EQ(f->loc, std::max(first, before)) << p.key << " " << target;
                // The key has run out, so further targets could not move the filter; next_key goes
                // on from here.
                if (f->loc == HQ4_NONE) break;
            }
            f->next_key(f);
        }
        EXPECT_EQ(f->key[0], '\0');
        EXPECT_EQ(f->close(f), HQ4_OK);
        locmap_release(m);
    }
}

TEST(DeleteFilter, TargetsWhoseImageLiesBeyondThirtyTwoBitsEndTheKey) {
    zt::TempDir dir;
    hq4_locmap* m = load_map(dir, map_bytes({{10, 25}}));
    for (uint32_t target : {0xFFFFFFF0u, HQ4_NONE}) {
        // The map moves locations from 10 up by 15, so old locations 30 and 0xFFFFFFE0 appear as
        // 15 and 0xFFFFFFD1. A target is shifted the other way to search the input. Near the top
        // of the range that sum must end the key, since a wrapped one would be a small location.
        isr* f = isr_delete_open(zt::open_memory_reader({{"k", {1, 30, 0xFFFFFFE0u}}}), m);
        EXPECT_EQ(f->skip_to(f, 15, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(f->loc, 15u);
        EXPECT_EQ(f->skip_to(f, 0xFFFFFFD1u, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(f->loc, 0xFFFFFFD1u);
        EXPECT_EQ(f->skip_to(f, target, HQ4_NONE), ISR_SKIP_DONE);
        EXPECT_EQ(f->loc, HQ4_NONE) << target;
        EXPECT_EQ(f->close(f), HQ4_OK);
    }
    locmap_release(m);
}

TEST(DeleteFilter, CloseReportsItsInputs) {
    zt::TempDir dir;
    hq4_locmap* m = load_map(dir, map_bytes({{10, 25}}));
    std::vector<std::string> log;
    zt::MemoryReaderOptions in;
    in.name = "input";
    in.close_log = &log;
    // The input reports a failure on closing. The filter passes this on as HQ4_FAILED but still
    // closes its chain, after the input.
    in.close_result = 1;
    isr* f = isr_delete_open(zt::open_memory_reader({{"k", {1}}}, in), m);
    zt::MemoryReaderOptions ch;
    ch.name = "chain";
    ch.close_log = &log;
    f->chain = zt::open_memory_reader({}, ch);
    EXPECT_EQ(f->close(f), HQ4_FAILED);
    EXPECT_EQ(log, (std::vector<std::string>{"input", "chain"}));
    EXPECT_EQ(m->refcount, 1);  // the filter holds no reference
    locmap_release(m);
}

}  // namespace
