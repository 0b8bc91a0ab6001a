// The index programming interface in process: word splitting, documents
// in the pending list, the checks on docids, fields, data, dates and
// locations, adding and replacing by docid, and the handle's refusals.
#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "qsdklib/qdx.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// word -> locations, over the whole pending list.
using Postings = std::map<std::string, std::vector<uint32_t>>;

// Each table slot heads a chain of words, and each word's postings form a ring whose last element
// is what the word points at. Starting from last->next therefore gives the oldest posting first,
// and the loop stops after last itself, so the vectors keep the ring's order. The do-while relies
// on a word having at least one posting.
Postings postings_of(const doclist* list) {
    Postings out;
    for (uint32_t i = 0; i < list->table_size; ++i) {
        for (const doclist_word* e = list->table[i]; e; e = e->next) {
            std::vector<uint32_t>& locs = out[e->text];
            const doclist_posting* p = e->last;
            do {
                p = p->next;
                locs.push_back(p->loc);
            } while (p != e->last);
        }
    }
    return out;
}

// Only the words that split text, not the docid, date and end words.
Postings plain_words(const doclist* list) {
    // The engine's own words begin with a space, which the splitter cannot produce because a space
    // separates words, so the first character is enough to tell the two kinds apart.
    Postings all = postings_of(list), out;
    for (auto& [w, locs] : all)
        if (w[0] != ' ') out[w] = locs;
    return out;
}

// Each test gets its own empty directory and one writable handle on it. TearDown closes the handle
// while the directory still exists, since members are destroyed only afterwards.
class Qdx : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qdx_open(dir.path().c_str(), "rw", &h), QDX_OK); }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there may be no handle
        // to close.
        if (h) qdx_close(h);
    }
    // Opens a document "d" and answers its first location.
    uint32_t start(const char* docid = "d") {
        uint32_t first = 0;
        EXPECT_EQ(qdx_startdoc(h, docid, &first), QDX_OK);
        return first;
    }
    zt::TempDir dir;
    qdx_handle* h = nullptr;
};

// One text to split under one language setting. The words field counts the locations used, which
// can differ from the number of expected entries: a capitalised word is entered twice at one
// location, and an overlong one takes a location without being entered.
struct SplitCase {
    const char* language;
    std::string text;
    uint32_t words;
    Postings expected;  // at offsets from the first word's location
};

std::string run_of(char c, size_t n) { return std::string(n, c); }
// Each character is two bytes, so kanji(70) is 140 bytes and the expected kanji(64) is 128 bytes,
// the same limit that the single-byte words meet.
std::string kanji(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xB0\xA1";
    return s;
}

TEST_F(Qdx, WordSplittingTables) {
    // These lengths sit on either side of the word limit. A word of 128 bytes is entered; one of
    // 129 is left out but still uses up its location, which is why z is expected at offset 1 in
    // both cases.
    const std::string a128 = run_of('a', 128), a129 = run_of('a', 129);
    const SplitCase cases[] = {
        {"", "Hello, World", 2, {{"Hello", {0}}, {"hello", {0}}, {"World", {1}}, {"world", {1}}}},
        {"", "", 0, {}},
        {"", "  ,. ", 0, {}},
        {"", "abc123 x", 2, {{"abc123", {0}}, {"x", {1}}}},
        {"", "\xC9t\xE9 na\xEFve", 2, {{"\xC9t\xE9", {0}}, {"\xE9t\xE9", {0}}, {"na\xEFve", {1}}}},
        {"", "\xC0\xDE\xDF", 1, {{"\xC0\xDE\xDF", {0}}, {"\xE0\xFE\xDF", {0}}}},
        {"", "a\xD7" "b\xF7" "c", 3, {{"a", {0}}, {"b", {1}}, {"c", {2}}}},
        {"", std::string("a\0b", 3), 2, {{"a", {0}}, {"b", {1}}}},
        {"", a128 + " z", 2, {{a128, {0}}, {"z", {1}}}},
        {"", a129 + " z", 2, {{"z", {1}}}},
        {"", run_of('b', 200) + " z", 2, {{"z", {1}}}},
        // EUC-JP: runs of one class.
        {"ja_JP.eucJP", "abc\xA4\xA2\xA4\xA4", 2, {{"abc", {0}}, {"\xA4\xA2\xA4\xA4", {1}}}},
        {"ja_JP.eucJP", "ABc1", 1, {{"ABc1", {0}}, {"abc1", {0}}}},
        {"ja_JP.eucJP", "\xB0\xA1\xA5\xA2\x8E\xB1\xA3\xC1", 4,
         {{"\xB0\xA1", {0}}, {"\xA5\xA2", {1}}, {"\x8E\xB1", {2}}, {"\xA3\xC1", {3}}}},
        {"ja_JP.eucJP", "a\xA1\xA1" "b c", 3, {{"a", {0}}, {"b", {1}}, {"c", {2}}}},
        {"ja_JP.eucJPx", "x\xA4\xA2", 2, {{"x", {0}}, {"\xA4\xA2", {1}}}},
        {"ja_JP.eucJP", kanji(70) + "a", 2, {{kanji(64), {0}}, {"a", {1}}}},
        {"ja_JP.eucJP", run_of('q', 129), 1, {}},
        // Only ja_JP.eucJP selects EUC-JP: elsewhere high bytes split as Latin-1.
        {"ja_JP", "abc\xA4\xA2", 1, {{"abc", {0}}}},
    };
    // All cases share one pending list, so each opens its own document and the check below must
    // look only at words added after that document began.
    for (const SplitCase& c : cases) {
        qdx_setlanguage(h, c.language);
        uint32_t first = start();
        // A value that no case expects, so a call that forgets to set the count is noticed, even
        // for the texts that hold no words.
        uint32_t n = 99;
        // The docid word occupies the location first, so text starts one further on. The length is
        // passed separately because one of the texts contains a zero byte.
        ASSERT_EQ(qdx_addword(h, c.text.data(), c.text.size(), first + 1, &n), QDX_OK) << c.text;
        EXPECT_EQ(n, c.words) << c.language << " " << c.text;
        Postings got;
        // Locations grow from document to document, so those above first belong to the current
        // one. Taking off first + 1 turns them into offsets: with first = 1, World at location 3
        // becomes offset 1.
        for (auto& [w, locs] : plain_words(h->pending))
            for (uint32_t loc : locs)
                if (loc > first) got[w].push_back(loc - first - 1);
        EXPECT_EQ(got, c.expected) << c.language << " " << c.text;
        ASSERT_EQ(qdx_enddoc(h, "d"), QDX_OK);
    }
}

// The cases probe the edges of the ranges: A3B9 is still class 1 while A3BA is 0, and F4A4 is
// still class 4 while F4A5 is 0. Only the first character counts, so the letter a followed by a
// stray high byte is class 6, and a lead byte with nothing after it is 0.
TEST(QdxClasses, EucJpCharacterClasses) {
    struct Case {
        const char* bytes;
        int expected;
    } cases[] = {
        {"\xA3\xB0", 1}, {"\xA3\xB9", 1}, {"\xA3\xBA", 0}, {"\xA6\xA1", 1}, {"\xA7\xF1", 1},
        {"\xA4\xA1", 2}, {"\xA4\xF3", 2}, {"\xA4\xF4", 0}, {"\xA1\xB5", 2}, {"\xA1\xB6", 2},
        {"\xA5\xF6", 3}, {"\xA1\xBC", 3}, {"\xA1\xA6", 3},
        {"\xB0\xA1", 4}, {"\xF4\xA4", 4}, {"\xF4\xA5", 0}, {"\xA1\xB8", 4},
        {"\x8E\xA5", 5}, {"\x8E\xDF", 5}, {"\x8E\xE0", 0},
        {"a\xA4", 6}, {"7", 6}, {"-", 0}, {"\xA3", 0},
    };
    for (const Case& c : cases) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.bytes);
        EXPECT_EQ(eucjp_char_class(p, std::strlen(c.bytes)), c.expected) << c.bytes;
    }
    // A second byte beyond the text does not count.
    EXPECT_EQ(eucjp_char_class(reinterpret_cast<const unsigned char*>("\xB0\xA1"), 1), 0);
}

TEST(QdxResults, NamesOfTheCodes) {
    EXPECT_STREQ(qdx_result_name(QDX_OK), "QDX OK");
    EXPECT_STREQ(qdx_result_name(QDX_MALLOC_ERR), "QDX_MALLOC_ERR");
    EXPECT_STREQ(qdx_result_name(QDX_DOCID_ERR), "QDX_DOCID_ERR");
    EXPECT_STREQ(qdx_result_name(QDX_RESULTNUM_ERR), "QDX_RESULTNUM_ERR");
    // Numbers outside the list of codes answer a null pointer rather than a text, so a caller has
    // to test the result before printing it.
    EXPECT_EQ(qdx_result_name(27), nullptr);
    EXPECT_EQ(qdx_result_name(-1), nullptr);
}

TEST_F(Qdx, DocumentWordsRecordAndDate) {
    uint32_t first = start("42");
    EXPECT_EQ(first, 1u);
    // The day number counts from 1970-01-01: 28 years of 365 days make 10220, and the seven leap
    // days from 1972 to 1996 bring it to 10227, which is 27f3 in hexadecimal.
    ASSERT_EQ(qdx_setdate(h, 1998, 1, 1), QDX_OK);
    uint32_t n;
    ASSERT_EQ(qdx_addword(h, "one two", first + 1, &n), QDX_OK);
    // The end of a field is exclusive. With first = 1 the range is 2 to 4, so the opening word
    // goes to location 2 and the closing word to 3, where the word two stands.
    ASSERT_EQ(qdx_addfield(h, "title", first + 1, first + 3), QDX_OK);
    // The data holds a zero byte in the middle, so its length has to be given and the record
    // compared as a counted string.
    ASSERT_EQ(qdx_setdocdata(h, "ab\0c", 4), QDX_OK);
    ASSERT_EQ(qdx_enddoc(h, "42"), QDX_OK);

    Postings p = postings_of(h->pending);
    EXPECT_EQ(p[" I42"], std::vector<uint32_t>{1});
    EXPECT_EQ(p[" [title"], std::vector<uint32_t>{2});
    EXPECT_EQ(p[" ]title"], std::vector<uint32_t>{3});
    EXPECT_EQ(p[HQ4_ENDDOC_WORD], std::vector<uint32_t>{3});
    // Day 10227 at every level, all at the first location.
    EXPECT_EQ(p[" D27f3_0"], std::vector<uint32_t>{1});
    EXPECT_EQ(p[" D0_f"], std::vector<uint32_t>{1});
    const doclist_doc* d = h->pending->head;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->days, 10227u);
    // The ten bytes are three digits, the two of the docid, a zero byte and four of data. The
    // digits say 003 because they count the docid together with its zero byte.
    EXPECT_EQ(std::string(d->record, d->length), std::string("00342\0ab\0c", 10));

    // The next document has no data of its own, and its date is today's.
    first = start("43");
    // The first document used locations 1 to 3 and its end word shares the last of them, so the
    // next one starts at 4 without a gap.
    EXPECT_EQ(first, 4u);
    ASSERT_EQ(qdx_enddoc(h, "43"), QDX_OK);
    d = d->next;
    EXPECT_EQ(std::string(d->record, d->length), std::string("00343\0", 6));
    EXPECT_EQ(d->days, uint32_t(time(nullptr) / 86400));
}

TEST_F(Qdx, LimitsOnDocidsFieldsDataAndDates) {
    // A docid is stored behind the two characters of its prefix, so 126 characters make a word of
    // 128 bytes, the longest that the splitting table keeps. Field names have the same limit for
    // their two prefixes.
    const std::string id126(126, 'i'), id127(127, 'i');
    uint32_t first;
    EXPECT_EQ(qdx_startdoc(h, id127.c_str(), &first), QDX_DOCID_ERR);
    EXPECT_EQ(qdx_startdoc(h, id126.c_str(), &first), QDX_OK);
    EXPECT_EQ(postings_of(h->pending).count(" I" + id126), 1u);
    // Documents do not nest. The refused call leaves the open one usable, and the field calls
    // below still build on its first location.
    EXPECT_EQ(qdx_startdoc(h, "x", &first), QDX_STARTDOC_ERR);

    const std::string f126(126, 'f'), f127(127, 'f');
    EXPECT_EQ(qdx_addfield(h, f127.c_str(), first, first + 2), QDX_FIELD_ERR);
    EXPECT_EQ(qdx_addfield(h, f126.c_str(), first, first + 2), QDX_OK);
    EXPECT_EQ(postings_of(h->pending)[" ]" + f126], std::vector<uint32_t>{first + 1});
    // A field whose start equals its end is accepted but leaves no words, since there is no last
    // location that could carry the closing one.
    EXPECT_EQ(qdx_addfield(h, "empty", first + 5, first + 5), QDX_OK);
    EXPECT_EQ(postings_of(h->pending).count(" [empty"), 0u);

    const std::string data(1001, 'x');
    // A refusal does not end the document: the next call sets data of the largest allowed size,
    // and that is what the final length check finds.
    EXPECT_EQ(qdx_setdocdata(h, data.data(), 1001), QDX_DOCDATA_ERR);
    EXPECT_EQ(qdx_setdocdata(h, data.data(), 1000), QDX_OK);
    for (int year : {1969, 2037}) EXPECT_EQ(qdx_setdate(h, year, 1, 1), QDX_DATE_ERR) << year;
    for (int year : {1970, 2036}) EXPECT_EQ(qdx_setdate(h, year, 1, 1), QDX_OK) << year;
    EXPECT_EQ(qdx_enddoc(h, id126.c_str()), QDX_OK);
    // The 4 stands for the three digits in front of the docid and the zero byte after it.
    EXPECT_EQ(h->pending->head->length, 126u + 1000u + 4u);
}

TEST_F(Qdx, CallsThatNeedAnOpenDocument) {
    uint32_t n;
    // The handle is fresh, so no document has been started. Further down the same refusals are
    // checked once a document has been ended, because qdx_enddoc must close it fully.
    EXPECT_EQ(qdx_addword(h, "a", 1, &n), QDX_STARTDOC_ERR);
    EXPECT_EQ(qdx_addliteral(h, "a", 1), QDX_STARTDOC_ERR);
    EXPECT_EQ(qdx_addfield(h, "f", 1, 2), QDX_STARTDOC_ERR);
    EXPECT_EQ(qdx_enddoc(h, "d"), QDX_STARTDOC_ERR);
    start();
    EXPECT_EQ(qdx_enddoc(h, "d"), QDX_OK);
    EXPECT_EQ(qdx_enddoc(h, "d"), QDX_STARTDOC_ERR);
    EXPECT_EQ(qdx_addword(h, "a", 1, &n), QDX_STARTDOC_ERR);
}

TEST_F(Qdx, LocationsStayWithinTheOpenDocument) {
    start("a");
    ASSERT_EQ(qdx_enddoc(h, "a"), QDX_OK);
    uint32_t first = start("b");
    // Document a holds nothing but its docid word and so takes a single location, which puts b at
    // 2 and makes first - 1 a location of the neighbour.
    ASSERT_EQ(first, 2u);
    uint32_t top = h->pending->top, n;
    // The first location that the open document may not use; beyond - 1 is its last.
    const uint32_t beyond = first + QDX_MAX_DOC_SPAN;
    EXPECT_EQ(qdx_addword(h, "x", first - 1, &n), QDX_OVRFLOW_ERR);
    EXPECT_EQ(qdx_addword(h, "x", beyond, &n), QDX_OVRFLOW_ERR);
    // The largest 32-bit value would wrap to small numbers if the word count were added to it, so
    // it tests that the range check is not fooled by overflow.
    EXPECT_EQ(qdx_addword(h, "x", 0xFFFFFFFF, &n), QDX_OVRFLOW_ERR);
    // Two words starting at beyond - 2 fill the span exactly to its last location.
    EXPECT_EQ(qdx_addword(h, "x y", beyond - 2, &n), QDX_OK);
    // The third word would land on beyond. The call is refused as a whole, so x and y are not
    // entered a second time before the limit is noticed.
    EXPECT_EQ(qdx_addword(h, "x y z", beyond - 2, &n), QDX_OVRFLOW_ERR);
    EXPECT_EQ(qdx_addliteral(h, "x", beyond), QDX_OVRFLOW_ERR);
    // Since the end is exclusive, beyond itself would still be a valid end; beyond + 1 would put
    // the closing word on a location outside the span.
    EXPECT_EQ(qdx_addfield(h, "f", first, beyond + 1), QDX_OVRFLOW_ERR);
    EXPECT_EQ(qdx_addfield(h, "f", first - 1, first + 1), QDX_OVRFLOW_ERR);
    EXPECT_EQ(h->pending->top, beyond - 1);
    EXPECT_GT(h->pending->top, top);
    // Nothing of the refused calls was added.
    EXPECT_EQ(plain_words(h->pending), (Postings{{"x", {beyond - 2}}, {"y", {beyond - 1}}}));
}

TEST_F(Qdx, LiteralsCannotPoseAsTheEnginesWords) {
    uint32_t first = start();
    for (const char* forged : {HQ4_DELETED_WORD, HQ4_ENDDOC_WORD, HQ4_BEGBIG16_WORD, " Dd", " Iother", " [f"})
        EXPECT_EQ(qdx_addliteral(h, forged, first + 1), QDX_OK);
    // A space inside a literal is harmless, as only a leading one marks an engine word. Literals
    // are neither split nor lowercased, so Caps is expected without a second entry.
    EXPECT_EQ(qdx_addliteral(h, "a b", first + 2), QDX_OK);
    EXPECT_EQ(qdx_addliteral(h, "Caps", first + 3), QDX_OK);
    Postings p = postings_of(h->pending);
    EXPECT_EQ(p.count(HQ4_DELETED_WORD), 0u);
    // This check works only while the document is open, because qdx_enddoc enters the same word
    // itself.
    EXPECT_EQ(p.count(HQ4_ENDDOC_WORD), 0u);
    EXPECT_EQ(p.count(" Iother"), 0u);
    EXPECT_EQ(plain_words(h->pending), (Postings{{"a b", {first + 2}}, {"Caps", {first + 3}}}));
}

// A filter that adds its context's text after the docid word; fails when
// the text is "fail".
int test_filter(qdx_handle* h, void* context, uint32_t first, int32_t* out) {
    // The words are added before the failure is reported, so a failing filter leaves a partly
    // filled document for the caller to deal with.
    const char* text = static_cast<const char*>(context);
    uint32_t n = 0;
    int code = qdx_addword(h, text, first + 1, &n);
    *out = int32_t(n);
    if (std::strcmp(text, "fail") == 0) return QDX_FILTER_ERR;
    return code;
}

int newdoc(qdx_handle* h, const char* docid, int flags, const char* text = "words") {
    // The const_cast is needed because the context is passed as a plain pointer; test_filter only
    // reads through it.
    int32_t n = -1;
    return qdx_newdoc(h, const_cast<char*>(text), test_filter, docid, flags, &n);
}

int live_count(qdx_handle* h, const char* docid) {
    // Counted by deleting them on a handle of the same index would change
    // the index; the pending list answers without touching it.
    doclist_word* ids = h->pending ? doclist_lookup(h->pending, (std::string(" I") + docid).c_str()) : nullptr;
    // A docid that was never entered has no word in the list, so there are no copies to count.
    if (!ids) return 0;
    doclist_word* deleted = doclist_lookup(h->pending, HQ4_DELETED_WORD);
    int n = 0;
    for (const doclist_doc* d = h->pending->head; d; d = d->next) {
        // Deleting a pending document does not take it out of the list. It adds a posting of the
        // deleted word at the document's last location, end - 1, while the docid word stays at its
        // first.
        bool dead = deleted && doclist_has_posting(deleted, d->end - 1);
        if (doclist_has_posting(ids, d->first) && !dead) ++n;
    }
    return n;
}

// Without flags a document is added or replaces the existing one. ADD refuses when a copy exists
// and REPLACE when none does, so with both set neither state succeeds. Only DUPSOK lets the count
// reach 2.
TEST_F(Qdx, NewdocFlagsOnPendingDocuments) {
    struct Case {
        int flags;
        bool present;  // a pending copy exists before
        int code;
        int live;      // copies afterwards
    } cases[] = {
        {0, false, QDX_OK, 1},
        {0, true, QDX_OK, 1},
        {QDX_NEWDOC_ADD, false, QDX_OK, 1},
        {QDX_NEWDOC_ADD, true, QDX_DOC_EXISTS, 1},
        {QDX_NEWDOC_REPLACE, false, QDX_DOC_NOTFOUND, 0},
        {QDX_NEWDOC_REPLACE, true, QDX_OK, 1},
        {QDX_NEWDOC_DUPSOK, false, QDX_OK, 1},
        {QDX_NEWDOC_DUPSOK, true, QDX_OK, 2},
        {QDX_NEWDOC_ADD | QDX_NEWDOC_REPLACE, true, QDX_DOC_EXISTS, 1},
        {QDX_NEWDOC_ADD | QDX_NEWDOC_REPLACE, false, QDX_DOC_NOTFOUND, 0},
    };
    int k = 0;
    for (const Case& c : cases) {
        // A fresh docid for each case keeps copies left by earlier cases out of the count.
        std::string id = "doc" + std::to_string(k++);
        if (c.present) {
            ASSERT_EQ(newdoc(h, id.c_str(), 0), QDX_OK);
        }
        EXPECT_EQ(newdoc(h, id.c_str(), c.flags), c.code) << id;
        EXPECT_EQ(live_count(h, id.c_str()), c.live) << id;
    }
}

TEST_F(Qdx, ReplacingTwiceBeforeACommitLeavesOneCopy) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(newdoc(h, "7", 0), QDX_OK);
    EXPECT_EQ(live_count(h, "7"), 1);
    // The live copy is the last one.
    const doclist_doc* last = h->pending->tail;
    // All three copies are still in the list, and the tail is the newest. Since one copy is live,
    // and the next check ties the tail to docid 7, a replacement must mark the older copies and
    // append the new one.
    EXPECT_TRUE(doclist_has_posting(doclist_lookup(h->pending, " I7"), last->first));
    int count = 0;
    EXPECT_EQ(qdx_deletedocid(h, "7", &count), QDX_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(live_count(h, "7"), 0);
    // Deleting a docid with no live copy is not an error; only the count of 0 tells the caller so.
    EXPECT_EQ(qdx_deletedocid(h, "7", &count), QDX_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(Qdx, AFailedFilterKeepsTheCopyItWouldReplace) {
    ASSERT_EQ(newdoc(h, "7", 0, "old"), QDX_OK);
    // The pointer is kept across the next call, which appends to the list, so that the old copy
    // can still be told from the failed one at the tail.
    const doclist_doc* old = h->pending->head;
    EXPECT_EQ(newdoc(h, "7", 0, "fail"), QDX_FILTER_ERR);
    EXPECT_EQ(live_count(h, "7"), 1);
    doclist_word* deleted = doclist_lookup(h->pending, HQ4_DELETED_WORD);
    ASSERT_NE(deleted, nullptr);
    // The mark must be on the failed copy and not on the old one. The old copy may therefore be
    // marked only after the filter has succeeded.
    EXPECT_FALSE(doclist_has_posting(deleted, old->end - 1));
    EXPECT_TRUE(doclist_has_posting(deleted, h->pending->tail->end - 1));
    // Without a copy to keep, the failed document stays as far as it got.
    EXPECT_EQ(newdoc(h, "8", 0, "fail"), QDX_FILTER_ERR);
    // The error code alone does not mean that nothing was entered: this partial document is live
    // and would be committed unless the caller deletes it.
    EXPECT_EQ(live_count(h, "8"), 1);
}

// The words that begin with prefix and their counts, from the iterator.
std::map<std::string, uint32_t> counts(qdx_handle* h, const char* prefix) {
    // The iterator starts before the first word, so qdx_count_next has to succeed before the word
    // and value are read. The map keeps its own copy of each word, which outlasts the iterator.
    std::map<std::string, uint32_t> out;
    qdx_count_iter* it = nullptr;
    EXPECT_EQ(qdx_count(h, prefix, &it), QDX_OK);
    while (qdx_count_next(it) == QDX_OK) out[qdx_count_word(it)] = qdx_count_value(it);
    qdx_count_free(it);
    return out;
}

// The record and date of the live copy of docid on disk, or "-".
std::string record_of(qdx_handle* h, const std::string& docid, unsigned* date = nullptr) {
    uint32_t first, last;
    if (qdx_finddoc(h, docid.c_str(), &first, &last) != QDX_OK) return "-";
    char buffer[64];
    uint32_t offset;
    unsigned d;
    // The call answers the record's length, or a negative number on failure. That becomes a
    // question mark, so an unreadable record is not mistaken for a missing document.
    int n = index_get_docrecord(h->index, first, &offset, &d, nullptr, nullptr, buffer, sizeof buffer);
    EXPECT_EQ(offset, 0u);
    if (date) *date = d;
    return n < 0 ? "?" : std::string(buffer, size_t(n));
}

// A stored record: the docid's length + 1 in three digits, the docid, a
// NUL, the data.
std::string rec(const std::string& id, const std::string& data) {
    // For docid 2 with data:again this gives 002, then 2, a zero byte and the data. The zero byte
    // is built as a counted string because a plain literal would end before it.
    char head[8];
    std::snprintf(head, sizeof head, "%03d", int(id.size() + 1));
    return head + id + std::string(1, '\0') + data;
}

// A filter adding its text and data "data:" and the text, dated 1998-01-0k.
struct Dated {
    std::string text;
    int day;
};
int dated_filter(qdx_handle* h, void* context, uint32_t first, int32_t* out) {
    const Dated* d = static_cast<const Dated*>(context);
    uint32_t n;
    std::string data = "data:" + d->text;
    int code = qdx_addword(h, d->text.c_str(), first + 1, &n);
    // Each step runs only if the one before succeeded, so the first error is what the filter
    // returns. Months count from 1 here, whereas date_make in the checks below takes January as 0.
    if (code == QDX_OK) code = qdx_setdate(h, 1998, 1, d->day);
    if (code == QDX_OK) code = qdx_setdocdata(h, data.data(), data.size());
    *out = int32_t(n);
    return code;
}

TEST_F(Qdx, DocumentsOnDiskFoundFetchedAndDated) {
    int32_t n;
    for (int i = 1; i <= 20; ++i) {
        Dated d{"common w" + std::to_string(i), i};
        ASSERT_EQ(qdx_newdoc(h, &d, dated_filter, std::to_string(i).c_str(), QDX_NEWDOC_ADD, &n), QDX_OK);
    }
    ASSERT_EQ(qdx_makestable(h), QDX_OK);
    // The commit hands the pending documents over to the disk, so the handle has no list until the
    // next document starts.
    EXPECT_EQ(h->pending, nullptr);
    for (int i = 1; i <= 20; ++i) {
        std::string id = std::to_string(i);
        unsigned date = 0;
        EXPECT_EQ(record_of(h, id, &date), rec(id, "data:common w" + id));
        EXPECT_EQ(date, date_day(date_make(1998, 0, i))) << id;
    }
    EXPECT_EQ(counts(h, "common"), (std::map<std::string, uint32_t>{{"common", 20}}));

    // On disk: add refused, replace (twice before the commit), delete
    // (twice: the second finds nothing left to delete).
    Dated again{"again", 3};
    EXPECT_EQ(qdx_newdoc(h, &again, dated_filter, "1", QDX_NEWDOC_ADD, &n), QDX_DOC_EXISTS);
    EXPECT_EQ(qdx_newdoc(h, &again, dated_filter, "21", QDX_NEWDOC_REPLACE, &n), QDX_DOC_NOTFOUND);
    // The second round must also mark the copy that the first left pending, besides the one on
    // disk; otherwise two documents would carry docid 2 after the commit.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(qdx_newdoc(h, &again, dated_filter, "2", 0, &n), QDX_OK);
    EXPECT_EQ(qdx_newdoc(h, &again, dated_filter, "3", QDX_NEWDOC_DUPSOK, &n), QDX_OK);
    int deleted = 0;
    EXPECT_EQ(qdx_deletedocid(h, "4", &deleted), QDX_OK);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(qdx_deletedocid(h, "4", &deleted), QDX_OK);
    EXPECT_EQ(deleted, 0);
    // Until the commit the disk shows the old state.
    EXPECT_EQ(record_of(h, "4").substr(0, 4), "0024");
    ASSERT_EQ(qdx_makestable(h), QDX_OK);
    EXPECT_EQ(record_of(h, "2"), rec("2", "data:again"));
    EXPECT_EQ(record_of(h, "4"), "-");
    // dupsOK kept the first copy, which the look-up finds first.
    EXPECT_EQ(record_of(h, "3"), rec("3", "data:common w3"));
    // Both the original and the duplicate go, which shows that a deletion covers every live copy
    // and not just the one the look-up finds.
    EXPECT_EQ(qdx_deletedocid(h, "3", &deleted), QDX_OK);
    EXPECT_EQ(deleted, 2);

    // Compaction squeezes the deleted and replaced copies out.
    ASSERT_EQ(qdx_makestable(h), QDX_OK);
    // Set to enter the loop; each step then says whether work is left. The limit of 100 keeps a
    // compaction that never finishes from hanging the test.
    unsigned char more = 1;
    int steps = 0;
    while (more && steps < 100) {
        ASSERT_EQ(qdx_compact(h, &more), QDX_OK);
        ++steps;
    }
    EXPECT_EQ(more, 0);
    // Of the 20 documents, 2 was replaced by one without this word, and 3 and 4 were deleted,
    // which leaves 17. The word again survives only in the last copy of docid 2.
    EXPECT_EQ(counts(h, "common"), (std::map<std::string, uint32_t>{{"common", 17}}));
    EXPECT_EQ(counts(h, "again"), (std::map<std::string, uint32_t>{{"again", 1}}));
    // The prefix matches w1 and w10 to w19, eleven words with one document each.
    EXPECT_EQ(counts(h, "w1"), (std::map<std::string, uint32_t>{
                                   {"w1", 1}, {"w10", 1}, {"w11", 1}, {"w12", 1}, {"w13", 1}, {"w14", 1},
                                   {"w15", 1}, {"w16", 1}, {"w17", 1}, {"w18", 1}, {"w19", 1}}));
    EXPECT_EQ(record_of(h, "20"), rec("20", "data:common w20"));
}

TEST_F(Qdx, TheHandlesRefusals) {
    // A writable handle cannot commit while a document is open, nor while
    // another handle of this process reads the same index.
    start();
    EXPECT_EQ(qdx_makestable(h), QDX_STARTDOC_ERR);
    // An arbitrary value that the refused calls must leave alone, as checked after the last of
    // them.
    unsigned char more = 9;
    EXPECT_EQ(qdx_compact(h, &more), QDX_STARTDOC_ERR);
    ASSERT_EQ(qdx_enddoc(h, "d"), QDX_OK);
    qdx_handle* reader = nullptr;
    ASSERT_EQ(qdx_open(dir.path().c_str(), "r", &reader), QDX_OK);
    // The reader blocks the commit, not the adding of documents, so the pending list is kept and
    // the commit can be tried again once the reader is closed.
    EXPECT_EQ(qdx_makestable(h), QDX_SYNC_ERR);
    EXPECT_EQ(qdx_compact(h, &more), QDX_SYNC_ERR);
    EXPECT_NE(h->pending, nullptr);  // nothing was handed over
    EXPECT_EQ(qdx_makestable(reader), QDX_UPDATE_ERR);
    EXPECT_EQ(qdx_compact(reader, &more), QDX_UPDATE_ERR);
    EXPECT_EQ(more, 9);
    EXPECT_EQ(qdx_close(reader), QDX_OK);

    // A second writable handle here would wait for ourselves.
    qdx_handle* second = nullptr;
    EXPECT_EQ(qdx_open(dir.path().c_str(), "rw", &second), QDX_LOCK_ERR);
    EXPECT_EQ(second, nullptr);
    // Only "rw" exactly is writable.
    ASSERT_EQ(qdx_open(dir.path().c_str(), "RW", &second), QDX_OK);
    // Any other mode string opens for reading without an error, so a caller that misspells it
    // learns of it only when an update is refused. It also shows that a reader may open beside the
    // writer.
    EXPECT_EQ(second->writable, 0);
    qdx_close(second);
}

TEST(QdxOpen, FailuresAndANewIndex) {
    zt::TempDir dir;
    // A pointer that is not null beforehand, so the check below proves that a failed open clears
    // it.
    qdx_handle* h = reinterpret_cast<qdx_handle*>(1);
    EXPECT_EQ(qdx_open((dir / "missing").c_str(), "r", &h), QDX_LOCK_ERR);
    EXPECT_EQ(h, nullptr);
    std::string deep = dir.path() + "/" + std::string(200, 'x');
    EXPECT_EQ(qdx_open(deep.c_str(), "r", &h), QDX_LOCK_ERR);

    ASSERT_EQ(qdx_open(dir.path().c_str(), "rw", &h), QDX_OK);
    // Opening for writing creates the index in an existing empty directory, while the missing
    // directories above are refused.
    EXPECT_TRUE(zt::file_exists(dir / "dataset"));
    EXPECT_EQ(h->writable, 1);
    // A new index is set for incremental commits.
    EXPECT_EQ(h->index->current->mode, 1);
    EXPECT_EQ(h->index->current->tierswanted, h->index->current->tier_count - 1);
    // With no document open the first location holds this marker, which is no real location.
    EXPECT_EQ(h->doc_first, QDX_NO_DOC);

    uint32_t first, last;
    EXPECT_EQ(qdx_finddoc(h, "x", &first, &last), QDX_DOC_NOTFOUND);
    qdx_count_iter* it = nullptr;
    // A null prefix asks for all words. On an empty index the iterator is still created and must
    // be freed, but its first step already reports the end.
    ASSERT_EQ(qdx_count(h, nullptr, &it), QDX_OK);
    EXPECT_EQ(qdx_count_next(it), QDX_NOMORE_WORDS);
    qdx_count_free(it);
    // A prefix longer than any word can be is not an error; it simply matches nothing.
    ASSERT_EQ(qdx_count(h, std::string(200, 'p').c_str(), &it), QDX_OK);
    EXPECT_EQ(qdx_count_next(it), QDX_NOMORE_WORDS);
    qdx_count_free(it);
    qdx_close(h);
}

}  // namespace
