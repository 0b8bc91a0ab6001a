// Cursors over an index written by hand: the bucket rule, word cursors
// across tiers (concatenated, united for the deleted marker, read through
// the location map), counts, prefix cursors, and the document fetch.
#include "indexlib/cursor.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/indint.h"
#include "indexlib/isr.h"
#include "indexlib/iswf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/special_words.h"
#include "support/index_engine.h"
#include "support/memory_reader.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// Builds small index directories from literal postings, opens them with index_open_existing and
// checks what cursors, counts and document fetches answer. A test fills a HandIndex with words,
// flags, documents and runs, then write() puts the files and the dataset text into a temporary
// directory, and open() comes last because the index is read from those files. The postings are
// placed with index_word_bucket over the same B that sizes the dataset lines, so a lookup finds a
// word in the bucket where it was stored. The opened index stays in the fixture, which closes it
// after the test; cursors are closed by the test itself.
constexpr int B = 3;
// The dataset rules want an empty tier behind the used ones, so postings may go into tiers 0 to 2
// and the last one stays free.
constexpr int TIERS = 4;

// An index of four tiers with three buckets each, written file by file:
// postings per tier, flagged buckets, documents in one data file, and an
// optional location map.
class HandIndex {
public:
    explicit HandIndex(const zt::TempDir& dir) : dir_(dir) {}

    void add(int tier, const std::string& word, std::vector<uint32_t> locs) {
        // A second add of the same word to the same tier replaces the first list. The list must
        // not be empty, since write_bucket reads locs[0] for the key.
        words_[tier][index_word_bucket(word.c_str(), B)][word] = std::move(locs);
        // Adding to tier 2 alone makes used_ 3: the tiers below count as used too and get bucket
        // files without words.
        if (tier >= used_) used_ = tier + 1;
    }
    // The flag reaches the dataset only for a numbered bucket of a used tier; elsewhere write()
    // leaves the field empty.
    void flag(int tier, int bucket) { flagged_[tier][bucket] = true; }
    // Documents go to the writer in call order, so the tests add them by rising start location.
    void doc(uint32_t start, unsigned date, const std::string& data) { docs_.push_back({start, date, data}); }
    // Each run pairs a new location with the old one it stands for, and holds from there up to the
    // next run. mapped is the old location from which the data file has not been rewritten.
    void map(std::vector<std::pair<uint32_t, uint32_t>> runs, uint32_t mapped) {
        runs_ = std::move(runs);
        mapped_ = mapped;
        has_map_ = true;
    }

    std::string name(int tier, int slot) const { return std::string("ind_") + char('A' + tier) + char('a' + slot); }

    void write(uint32_t maxloc) {
        std::string ds = "#name:index|data|locmap|param:value:tier(int):bucket(int):locmap\n";
        for (int t = 0; t < TIERS; ++t)
            for (int i = 0; i <= B; ++i) {
                // Each tier gets B + 1 = 4 records. In a used tier slots 0 to 2 carry their own
                // number and slot 3 gets -1, the spare that the dataset rules demand; in an unused
                // tier all four are -1.
                bool numbered = t < used_ && i < B;
                ds += name(t, i) + ":index::" + std::to_string(t) + ":" + std::to_string(numbered ? i : -1) + ":" +
                      (numbered && flagged_[t][i] ? "locmap" : "") + "\n";
                if (numbered) write_bucket(name(t, i), words_[t][i]);
            }
        // One data record in use and two free ones: the smallest set the dataset rules accept.
        ds += "dat_A:data::0:0:\ndat_B:data::0:-1:\ndat_C:data::0:-1:\n";
        write_data("dat_A");
        if (has_map_) {
            FILE* f = os_create_output((dir_ / "locmap").c_str());
            for (auto [from, to] : runs_) locmap_write_entry(f, from, to);
            ASSERT_EQ(hq4_writer_finish(f, 1), HQ4_OK);
            ds += "locmap:locmap::0:0:\nmapped:param:" + std::to_string(mapped_) + "::\n";
        } else {
            // Without a map the record stays in the dataset but is marked unused with -1, and no
            // file is written for it.
            ds += "locmap:locmap::0:-1:\n";
        }
        // maxloc is the last location a fetch accepts: with 20010 here, 20010 finds a document and
        // 20011 does not.
        ds += "maxloc:param:" + std::to_string(maxloc) + "::\n";
        zt::write_file(dir_ / "dataset", ds);
    }

private:
    struct Doc {
        uint32_t start;
        unsigned date;
        std::string data;
    };

    // The location stream and its counts; empty sub-indexes.
    void write_bucket(const std::string& n, const std::map<std::string, std::vector<uint32_t>>& words) {
        iswf* loc = iswf_open(os_create_output((dir_ / n).c_str()), 1);
        iswf* count = iswf_open(os_create_output((dir_ / (n + ".2")).c_str()), 1);
        // std::map hands out the words in byte order, so the keys reach both streams sorted.
        for (auto& [word, locs] : words) {
            // The first location travels with the key and the others follow singly.
            iswf_put_key(loc, word.c_str(), locs[0]);
            for (size_t k = 1; k < locs.size(); ++k) iswf_put_loc(loc, locs[k]);
            // The count stream uses the location slot for the number of postings: "apple" at {5,
            // 7, 300} is stored with 3. That is why a prefix cursor shows a count in loc.
            iswf_put_key(count, word.c_str(), uint32_t(locs.size()));
        }
        ASSERT_EQ(iswf_close(loc), HQ4_OK);
        ASSERT_EQ(iswf_close(count), HQ4_OK);
        zt::write_file(dir_ / (n + ".1"), "");
        zt::write_file(dir_ / (n + ".3"), "");
    }

    void write_data(const std::string& n) {
        FILE* f[3];
        const char* suffix[3] = {"", ".1", ".2"};
        for (int i = 0; i < 3; ++i) f[i] = os_create_output((dir_ / (n + suffix[i])).c_str());
        indint_writer w;
        indint_writer_start(&w, f[0], f[1], f[2], 0, 0);
        for (auto& d : docs_) {
            indint_doc doc{d.start, unsigned(d.data.size()), int(d.date), d.data.data()};
            indint_write_doc(&doc, &w, nullptr, 0);
        }
        // The null document with a last argument of 1 ends the stream, so it must come after the
        // last real document and before the files are finished.
        indint_write_doc(nullptr, &w, nullptr, 1);
        for (FILE* file : f) ASSERT_EQ(hq4_writer_finish(file, 1), HQ4_OK);
    }

    // Held by reference, so the directory must outlive this object.
    const zt::TempDir& dir_;
    std::map<std::string, std::vector<uint32_t>> words_[TIERS][B];
    bool flagged_[TIERS][B] = {};
    // Starts at 1 because tier 0 must have numbered buckets even in an index that holds documents
    // and no words.
    int used_ = 1;
    std::vector<Doc> docs_;
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
    uint32_t mapped_ = HQ4_NONE;
    bool has_map_ = false;
};

// Drains the cursor to HQ4_NONE and leaves closing it to the caller.
std::vector<uint32_t> locations(isr* r) {
    std::vector<uint32_t> out;
    for (; r->loc != HQ4_NONE; r->next(r)) out.push_back(r->loc);
    return out;
}

class IndexCursors : public ::testing::Test {
protected:
    void SetUp() override { index_init(); }
    // Keeps the index in ix_ for TearDown and also returns it, so a test can check for null.
    // Opening again overwrites ix_, so the earlier index has to be closed first.
    index_object* open() {
        int version;
        ix_ = index_open_existing(dir.path().c_str(), &version);
        return ix_;
    }
    void TearDown() override { index_close(ix_); }
    zt::TempDir dir;
    // Must stay below dir: members are built in declaration order, and hand binds a reference to
    // dir.
    HandIndex hand{dir};
    index_object* ix_ = nullptr;
};

TEST(IndexBucketRule, FiveBytesAndMarkers) {
    // The two words share their first five bytes, and the hash looks no further.
    EXPECT_EQ(index_word_bucket("apple", 3), index_word_bucket("applesauce", 3));
    EXPECT_EQ(word_space_hash("apple"), word_space_hash("applesauce"));
    EXPECT_EQ(word_space_hash("apple"), doclist_hash("apple", nullptr));
    // h = h ^ ((h >> 1) + (h << 3) + c) over "ab": 97, then 97 ^ (48 + 776 + 98).
    EXPECT_EQ(word_space_hash("ab"), 97u ^ (48u + 776u + 98u));
    // Markers skip the hash and go to the last bucket, 2 of 3 or 6 of 7.
    for (const char* m : {HQ4_ENDDOC_WORD, HQ4_DELETED_WORD, HQ4_BEGBIG16_WORD, HQ4_BIGEND16_WORD}) {
        EXPECT_EQ(index_word_bucket(m, 3), 2) << m;
        EXPECT_EQ(index_word_bucket(m, 7), 6) << m;
        EXPECT_EQ(index_is_marker_word(m), 1);
    }
    // A leading space alone does not make a word a marker.
    EXPECT_EQ(index_is_marker_word(" I1"), 0);
    EXPECT_EQ(index_word_bucket("x", 1), 0);
}

TEST_F(IndexCursors, WordCursorReadsTheTiersAsOneList) {
    hand.add(0, "apple", {5, 7, 300});
    hand.add(1, "pear", {400, 410});
    hand.add(2, "apple", {500, 900});
    hand.add(2, "apricot", {600});
    hand.write(1000);
    ASSERT_NE(open(), nullptr);
    // Words went into tiers 0 and 2, with "pear" in between, so three tiers are in use.
    ASSERT_EQ(ix_->current->nonempty_tiers, 3);

    isrp* r = index_word_cursor(ix_, "apple");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->key, "apple");
    // The skip passes 300, the last posting of tier 0, and lands on 500, the first of tier 2. The
    // previous location must survive that change of tier, hence 300 on the next check.
    EXPECT_EQ(r->skip_to(r, 301, HQ4_NONE), ISR_SKIP_DONE);
    EXPECT_EQ(r->loc, 500u);
    EXPECT_EQ(isrp_prev_of(r), 300u);
    r->next(r);
    EXPECT_EQ(r->loc, 900u);
    r->next_key(r);  // one key only
    EXPECT_STREQ(r->key, "");
    EXPECT_EQ(r->close(r), HQ4_OK);

    r = index_word_cursor(ix_, "apple");
    EXPECT_EQ(locations(r), (std::vector<uint32_t>{5, 7, 300, 500, 900}));
    EXPECT_EQ(r->close(r), HQ4_OK);

    // Present in one tier only, and in none.
    struct { const char* word; std::vector<uint32_t> locs; uint32_t count; } cases[] = {
        {"pear", {400, 410}, 2}, {"apricot", {600}, 1}, {"plum", {}, 0}, {"", {}, 0}};
    for (auto& c : cases) {
        r = index_word_cursor(ix_, c.word);
        // A word found nowhere gives a cursor already at its end; null is kept for errors.
        ASSERT_NE(r, nullptr) << c.word;
        EXPECT_EQ(locations(r), c.locs) << c.word;
        EXPECT_EQ(r->close(r), HQ4_OK);
        EXPECT_EQ(index_word_count(ix_, c.word), c.count) << c.word;
    }
    // Tier 0 adds 3 and tier 2 adds 2.
    EXPECT_EQ(index_word_count(ix_, "apple"), 5u);
    // A count wants the whole word, so "appl" does not pick up "apple".
    EXPECT_EQ(index_word_count(ix_->current, "appl"), 0u);
}

TEST_F(IndexCursors, DeletedMarkersAreUnited) {
    // A document deleted twice has its marker in two tiers.
    hand.add(0, HQ4_DELETED_WORD, {10, 30});
    // The lists overlap: 30 is in both, and 20 lies below the end of tier 0. Concatenation would
    // break the rising order, so this word needs a union.
    hand.add(1, HQ4_DELETED_WORD, {20, 30, 40});
    // Both markers live in the last bucket, so the cursor has to tell them apart by key.
    hand.add(1, HQ4_ENDDOC_WORD, {20, 30, 40});
    hand.write(100);
    ASSERT_NE(open(), nullptr);
    isrp* r = index_word_cursor(ix_, HQ4_DELETED_WORD);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(locations(r), (std::vector<uint32_t>{10, 20, 30, 40}));
    EXPECT_EQ(r->close(r), HQ4_OK);
    EXPECT_EQ(index_word_count(ix_, HQ4_DELETED_WORD), 5u);  // postings, not documents
}

TEST_F(IndexCursors, FlaggedBucketsReadThroughTheMap) {
    // Tier 0's bucket of "kiwi" is stored in the space after a compaction
    // removed the run [10, 25): new 10 is old 25.
    int b = index_word_bucket("kiwi", B);
    hand.add(0, "kiwi", {3, 12});
    hand.flag(0, b);
    // This tier is not flagged, so its 40 is read as stored.
    hand.add(1, "kiwi", {40});
    hand.map({{10, 25}}, HQ4_NONE);
    hand.write(50);
    ASSERT_NE(open(), nullptr);
    isrp* r = index_word_cursor(ix_, "kiwi");
    ASSERT_NE(r, nullptr);
    // 3 lies before the run and stays; 12 is 2 past new location 10 and becomes 25 + 2 = 27.
    EXPECT_EQ(locations(r), (std::vector<uint32_t>{3, 27, 40}));
    EXPECT_EQ(r->close(r), HQ4_OK);
    EXPECT_EQ(ix_->current->map->refcount, 1);  // the cursor's reference went back
}

TEST_F(IndexCursors, PrefixCursorWalksTheCounts) {
    hand.add(0, "apple", {1, 2});
    hand.add(0, "applied", {3});
    hand.add(1, "apple", {10});
    hand.add(1, "apply", {11, 12, 13});
    hand.add(1, "banana", {14});
    hand.write(20);
    ASSERT_NE(open(), nullptr);
    index_context* c = ix_->current;

    // Counts the bucket records that hold a count reader, which shows how many buckets the prefix
    // cursor had to open.
    auto kept_counts = [&] {
        int n = 0;
        for (int t = 0; t < c->nonempty_tiers; ++t)
            for (int i = 0; i < B; ++i) n += c->tiers[t].records[i].count != nullptr;
        return n;
    };
    // Four bytes are fewer than the bucket rule hashes, so matching words may sit in any bucket.
    isrp* r = index_prefix_cursor(ix_, "appl");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kept_counts(), 2 * B);  // every bucket of both tiers
    std::vector<std::pair<std::string, uint32_t>> seen;
    // The cursor does not stop at the end of the prefix but runs on through later keys, so the
    // caller has to test each key; an empty key is the end.
    for (; r->key[0] && cursor_key_has_prefix(r, "appl"); r->next_key(r)) seen.push_back({r->key, r->loc});
    // Counts of equal words are added across tiers: "apple" has 2 + 1 = 3.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"apple", 3}, {"applied", 1}, {"apply", 3}}));
    EXPECT_STREQ(r->key, "banana");
    EXPECT_EQ(r->close(r), HQ4_OK);

    // Five bytes and more: one bucket per tier.
    index_close(ix_);
    // A fresh index drops the count readers kept from the first cursor, which would spoil the next
    // count.
    ASSERT_NE(open(), nullptr);
    c = ix_->current;
    r = index_prefix_cursor(c, "apple");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kept_counts(), 2);
    EXPECT_STREQ(r->key, "apple");
    EXPECT_EQ(r->loc, 3u);
    EXPECT_EQ(cursor_key_has_prefix(r, "apple"), 1);
    EXPECT_EQ(cursor_key_has_prefix(r, "apples"), 0);
    EXPECT_EQ(r->close(r), HQ4_OK);

    r = index_prefix_cursor(c, "zzzzzz");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->key, "");
    EXPECT_EQ(r->close(r), HQ4_OK);
}

TEST_F(IndexCursors, MissingBucketFileIsAnErrorNotAnEmptyMatch) {
    hand.add(0, "apple", {1});
    hand.add(1, "apple", {2});
    hand.write(10);
    ASSERT_EQ(os_unlink((dir / (hand.name(1, index_word_bucket("apple", B)) + ".1")).c_str()), HQ4_OK);
    ASSERT_EQ(os_unlink((dir / (hand.name(1, index_word_bucket("apple", B)) + ".2")).c_str()), HQ4_OK);
    // Opening succeeds with the files gone; the gap shows when a cursor needs the bucket.
    ASSERT_NE(open(), nullptr);
    // Tier 0 could still answer with location 1, but a partial list would look complete, so the
    // whole call fails.
    EXPECT_EQ(index_word_cursor(ix_, "apple"), nullptr);
    EXPECT_EQ(index_word_count(ix_, "apple"), INDEX_COUNT_FAILED);
    // One byte of prefix means every bucket is read, the damaged one included.
    EXPECT_EQ(index_prefix_cursor(ix_, "a"), nullptr);
}

TEST_F(IndexCursors, TiersOutOfOrderEndTheProcess) {
    hand.add(0, "apple", {50});
    hand.add(1, "apple", {20});
    hand.write(60);
    ASSERT_NE(open(), nullptr);
    // Tier 1 begins at 20, below the 50 of tier 0. Concatenated tiers must rise, and the cursor
    // checks this while it is being made.
    zt::expect_abort([&] { index_word_cursor(ix_, "apple"); }, HQ4_ABORT_INTERNAL, "index_word_cursor");
}

// Filter that records the date it saw and answers its setting.
struct FilterState {
    int answer;
    unsigned seen = 0;
};
// The answer decides the fetch: 0 rejects the document, 1 lets it through.
int filter(void* arg, unsigned date) {
    auto* s = static_cast<FilterState*>(arg);
    s->seen = date;
    return s->answer;
}

TEST_F(IndexCursors, DocumentRecordOfALocation) {
    hand.doc(1, 10000, "first record");
    hand.doc(40, 10002, std::string(600, 'x'));
    hand.doc(20000, 10003, "last");
    hand.write(20010);
    ASSERT_NE(open(), nullptr);

    char buf[1600];
    // Starts at 99 so that the expected 0 of the first case proves the value was written.
    uint32_t offset = 99;
    unsigned date = 0;
    // A location belongs to the last document starting at or before it, and offset is the distance
    // from that start: 19999 - 40 = 19959. It counts locations, not bytes, so it may exceed the
    // record's length, as 38 does for 12 bytes.
    struct { uint32_t a; int length; uint32_t offset; unsigned date; } cases[] = {
        {1, 12, 0, 10000}, {39, 12, 38, 10000}, {40, 600, 0, 10002}, {19999, 600, 19959, 10002},
        {20010, 4, 10, 10003}};
    for (auto& c : cases) {
        EXPECT_EQ(index_get_docrecord(ix_, c.a, &offset, &date, nullptr, nullptr, buf, sizeof buf), c.length) << c.a;
        EXPECT_EQ(offset, c.offset) << c.a;
        EXPECT_EQ(date, c.date) << c.a;
    }
    EXPECT_EQ(std::string(buf, 4), "last");
    for (uint32_t a : {0u, 20011u, HQ4_NONE})
        EXPECT_EQ(index_get_docrecord(ix_, a, &offset, &date, nullptr, nullptr, buf, sizeof buf),
                  INDEX_DOCRECORD_NONE) << a;

    // A small buffer gets what fits; the full length is still answered.
    std::memset(buf, '-', sizeof buf);
    EXPECT_EQ(index_get_docrecord(ix_, 5, &offset, &date, nullptr, nullptr, buf, 5), 12);
    // Five bytes are copied and no terminator is added, so the sixth is still the fill character.
    EXPECT_EQ(std::string(buf, 6), "first-");

    // A rejecting filter sees the date and leaves the pool alone.
    indint_pool& pool = ix_->current->data[0].doc;
    // Taken before the call, to show that a rejected document neither creates a pool entry nor
    // leaves one waiting.
    int waiting = pool.waiting, created = pool.created;
    FilterState no{0};
    EXPECT_EQ(index_get_docrecord(ix_, 45, &offset, &date, filter, &no, buf, sizeof buf), INDEX_DOCRECORD_FILTERED);
    EXPECT_EQ(no.seen, 10002u);
    EXPECT_EQ(pool.waiting, waiting);
    EXPECT_EQ(pool.created, created);
    FilterState yes{1};
    EXPECT_EQ(index_get_docrecord(ix_, 45, &offset, &date, filter, &yes, buf, sizeof buf), 600);
}

TEST_F(IndexCursors, DocumentFetchTranslatesLocationsOfFilesNotYetRewritten) {
    // After a compaction removed [10, 30): the data file is still in the
    // old space from old location 30 on (new 10), maxloc in the new space.
    hand.doc(1, 10000, "kept");
    // Still in the data file but out of reach: new 9 is old 9, and new 10 is already old 30.
    hand.doc(10, 10000, "deleted");
    hand.doc(30, 10001, "moved");
    hand.map({{10, 30}}, 30);
    hand.write(25);
    ASSERT_NE(open(), nullptr);
    // The boundary, old 30, translated into the new space.
    ASSERT_EQ(ix_->current->mapped_current, 10u);
    char buf[16];
    uint32_t offset;
    unsigned date;
    EXPECT_EQ(index_get_docrecord(ix_, 5, &offset, &date, nullptr, nullptr, buf, sizeof buf), 4);
    // 12 becomes 30 + 2 = 32, inside "moved" at offset 2.
    EXPECT_EQ(index_get_docrecord(ix_, 12, &offset, &date, nullptr, nullptr, buf, sizeof buf), 5);
    EXPECT_EQ(offset, 2u);
    EXPECT_EQ(std::string(buf, 5), "moved");
    // The limit is checked in the new space: 25 equals maxloc and passes, although it stands for
    // old 45.
    EXPECT_EQ(index_get_docrecord(ix_, 25, &offset, &date, nullptr, nullptr, buf, sizeof buf), 5);
    EXPECT_EQ(index_get_docrecord(ix_, 26, &offset, &date, nullptr, nullptr, buf, sizeof buf), INDEX_DOCRECORD_NONE);
    EXPECT_EQ(index_get_docrecord(ix_, HQ4_NONE, &offset, &date, nullptr, nullptr, buf, sizeof buf),
              INDEX_DOCRECORD_NONE);
}

}  // namespace
