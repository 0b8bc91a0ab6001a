// The pending-document list: words and their postings, documents and
// their end words, the arena and the reference count.
#include "indexlib/doclist.h"
#include "indexlib/special_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

// The word hash as the index computes it, written out independently.
uint32_t ref_hash(const std::string& w, size_t upto) {
    uint32_t h = 0;
    for (size_t i = 0; i < w.size() && i < upto; ++i) {
        uint64_t step = (uint64_t(h) >> 1) + (uint64_t(h) << 3) + uint8_t(w[i]);
        h ^= uint32_t(step & 0xFFFFFFFFu);
    }
    return h;
}

const doclist_word* find_word(const doclist* list, const std::string& w) {
    uint32_t full = ref_hash(w, w.size());
    for (const doclist_word* e = list->table[full & (list->table_size - 1)]; e; e = e->next)
        if (w == e->text) return e;
    return nullptr;
}

std::vector<uint32_t> postings(const doclist* list, const std::string& w) {
    std::vector<uint32_t> locs;
    const doclist_word* e = find_word(list, w);
    if (!e) return locs;
    const doclist_posting* p = e->last;
    do {
        p = p->next;
        locs.push_back(p->loc);
    } while (p != e->last);
    return locs;
}

size_t word_count(const doclist* list) {
    size_t n = 0;
    for (uint32_t i = 0; i < list->table_size; ++i)
        for (const doclist_word* e = list->table[i]; e; e = e->next) ++n;
    return n;
}

struct List {
    doclist* l = doclist_new(nullptr);
    ~List() { doclist_release(l); }
};

TEST(DoclistWords, PostingsAscendWithoutDuplicates) {
    struct Case {
        std::vector<uint32_t> added;
        std::vector<uint32_t> stored;
    } cases[] = {
        {{9, 3, 5}, {3, 5, 9}},
        {{5, 5}, {5}},
        {{1, 2, 3}, {1, 2, 3}},
        {{7, 3, 7, 3, 1, 9, 5, 1}, {1, 3, 5, 7, 9}},
        {{10, 2, 10, 2, 6}, {2, 6, 10}},
        {{0xFFFFFFF0u, 4, 0x80000000u}, {4, 0x80000000u, 0xFFFFFFF0u}},
    };
    for (const Case& c : cases) {
        List list;
        for (uint32_t loc : c.added) doclist_addword(list.l, "word", loc);
        EXPECT_EQ(postings(list.l, "word"), c.stored) << c.added.size();
        EXPECT_EQ(word_count(list.l), 1u);
    }
}

TEST(DoclistWords, HashChainAndPrecompare) {
    List list;
    const char* words[] = {"a", "abcd", "abcde", "abcdef", "abcdefghij", "\xe9t\xe9", " - ENDDOC - "};
    for (const char* w : words) doclist_addword(list.l, w, 1);
    for (const char* w : words) {
        const doclist_word* e = find_word(list.l, w);
        ASSERT_NE(e, nullptr) << w;
        EXPECT_EQ(e->hash5, ref_hash(w, 5)) << w;
        uint32_t full = 0;
        EXPECT_EQ(doclist_hash(w, &full), ref_hash(w, 5)) << w;
        EXPECT_EQ(full, ref_hash(w, std::strlen(w))) << w;
    }
    // Words sharing their first five bytes share the stored hash but stay apart.
    EXPECT_EQ(find_word(list.l, "abcdef")->hash5, find_word(list.l, "abcdefghij")->hash5);
    EXPECT_EQ(word_count(list.l), std::size(words));
}

TEST(DoclistWords, LongWordsRefusedButRaiseTheTop) {
    List list;
    std::string w128(128, 'x'), w129(129, 'y');
    doclist_addword(list.l, w128.c_str(), 3);
    EXPECT_EQ(postings(list.l, w128), std::vector<uint32_t>{3});
    EXPECT_EQ(list.l->top, 3u);
    doclist_addword(list.l, w129.c_str(), 40);
    EXPECT_EQ(find_word(list.l, w129), nullptr);
    EXPECT_EQ(word_count(list.l), 1u);
    EXPECT_EQ(list.l->top, 40u);
    // A lower location never lowers the top.
    doclist_addword(list.l, "z", 7);
    EXPECT_EQ(list.l->top, 40u);
}

TEST(DoclistDocs, QueueAndEndWords) {
    List list;
    EXPECT_EQ(list.l->top, 1u);
    // A document without words: docid and end word at one location.
    EXPECT_EQ(doclist_startdoc(list.l), 1u);
    doclist_addword(list.l, " Ia", 1);
    std::string rec1("002a\0", 5);
    doclist_enddoc(list.l, 10227, rec1.data(), uint32_t(rec1.size()));
    EXPECT_EQ(list.l->top, 2u);

    EXPECT_EQ(doclist_startdoc(list.l), 2u);
    doclist_addword(list.l, " Ib", 2);
    doclist_addword(list.l, "one", 2);
    doclist_addword(list.l, "two", 5);
    doclist_addword(list.l, "one", 3);  // out of order inside the document
    std::string rec2("002b\0da\0ta", 10);
    doclist_enddoc(list.l, 7, rec2.data(), uint32_t(rec2.size()));

    EXPECT_EQ(postings(list.l, HQ4_ENDDOC_WORD), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(postings(list.l, "one"), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(find_word(list.l, HQ4_BEGBIG16_WORD), nullptr);
    EXPECT_EQ(list.l->top, 6u);

    const doclist_doc* d = list.l->head;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->first, 1u);
    EXPECT_EQ(d->end, 2u);
    EXPECT_EQ(d->days, 10227u);
    EXPECT_EQ(std::string(d->record, d->length), rec1);
    d = d->next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->first, 2u);
    EXPECT_EQ(d->end, 6u);
    EXPECT_EQ(d->days, 7u);
    EXPECT_EQ(std::string(d->record, d->length), rec2);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(list.l->tail, d);
}

TEST(DoclistDocs, BigDocumentMarkers) {
    struct Case {
        uint32_t span;
        bool big;
    } cases[] = {{0x3FFF, false}, {0x4000, true}, {0x10000, true}};
    for (const Case& c : cases) {
        List list;
        doclist_startdoc(list.l);
        doclist_enddoc(list.l, 0, "", 0);  // first document at 1
        uint32_t first = doclist_startdoc(list.l);
        ASSERT_EQ(first, 2u);
        doclist_addword(list.l, "last", first + c.span);
        doclist_enddoc(list.l, 0, "", 0);
        std::vector<uint32_t> beg = postings(list.l, HQ4_BEGBIG16_WORD);
        std::vector<uint32_t> end = postings(list.l, HQ4_BIGEND16_WORD);
        if (c.big) {
            EXPECT_EQ(beg, std::vector<uint32_t>{first}) << c.span;
            EXPECT_EQ(end, std::vector<uint32_t>{first + c.span}) << c.span;
        } else {
            EXPECT_TRUE(beg.empty() && end.empty()) << c.span;
        }
        EXPECT_EQ(postings(list.l, HQ4_ENDDOC_WORD), (std::vector<uint32_t>{1, first + c.span}));
        EXPECT_EQ(list.l->tail->end, first + c.span + 1);
    }
}

// Words meant for an earlier document, or at the "none" location, would
// corrupt the index: they are refused and the top stays.
TEST(DoclistDocs, LocationsOutsideTheOpenDocument) {
    List list;
    doclist_startdoc(list.l);
    doclist_addword(list.l, "early", 4);
    doclist_enddoc(list.l, 0, "", 0);
    ASSERT_EQ(doclist_startdoc(list.l), 5u);
    for (uint32_t loc : {0u, 1u, 4u, 0xFFFFFFFFu}) doclist_addword(list.l, "late", loc);
    doclist_addword(list.l, "early", 2);
    EXPECT_EQ(find_word(list.l, "late"), nullptr);
    EXPECT_EQ(postings(list.l, "early"), std::vector<uint32_t>{4});
    EXPECT_EQ(list.l->top, 5u);
    doclist_addword(list.l, "late", 5);
    EXPECT_EQ(postings(list.l, "late"), std::vector<uint32_t>{5});

    // At the end of the location space the top stays rather than wrap to 0.
    List edge;
    doclist_startdoc(edge.l);
    doclist_addword(edge.l, "w", 0xFFFFFFFEu);
    doclist_enddoc(edge.l, 0, "", 0);
    EXPECT_EQ(edge.l->top, 0xFFFFFFFFu);
    EXPECT_EQ(doclist_startdoc(edge.l), 0xFFFFFFFFu);
    doclist_enddoc(edge.l, 0, "", 0);
    EXPECT_EQ(edge.l->top, 0xFFFFFFFFu);
    EXPECT_EQ(postings(edge.l, HQ4_ENDDOC_WORD), std::vector<uint32_t>{0xFFFFFFFEu});
}

// Many documents of random words against a plain map: every word keeps
// exactly its locations across arena blocks.
TEST(DoclistArena, ManyWordsAgainstReference) {
    List list;
    std::map<std::string, std::set<uint32_t>> ref;
    std::mt19937 rng(3102);
    for (int doc = 0; doc < 200; ++doc) {
        uint32_t first = doclist_startdoc(list.l);
        int words = 1 + int(rng() % 60);
        for (int k = 0; k < words; ++k) {
            // Lengths up to 128 so that entries of every size are taken.
            std::string w = "w" + std::to_string(rng() % 3000);
            w.resize(1 + rng() % 128, char('a' + rng() % 26));
            uint32_t loc = first + uint32_t(rng() % 40);
            doclist_addword(list.l, w.c_str(), loc);
            ref[w].insert(loc);
        }
        uint32_t top = list.l->top;
        doclist_enddoc(list.l, uint32_t(doc), "", 0);
        ref[HQ4_ENDDOC_WORD].insert(top);
    }
    size_t blocks = 0;
    for (const doclist_block* b = list.l->blocks; b; b = b->prev) ++blocks;
    EXPECT_GT(blocks, 3u);
    EXPECT_EQ(word_count(list.l), ref.size());
    for (const auto& [w, locs] : ref) {
        const doclist_word* e = find_word(list.l, w);
        ASSERT_NE(e, nullptr) << w;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(void*), 0u);
        EXPECT_EQ(postings(list.l, w), std::vector<uint32_t>(locs.begin(), locs.end())) << w;
    }
}

// More words than the table has chains: it grows, and every word keeps its
// locations, a long list added out of order among them.
TEST(DoclistArena, TableGrowsPastItsFirstSize) {
    List list;
    std::map<std::string, std::set<uint32_t>> ref;
    std::mt19937 rng(77);
    doclist_startdoc(list.l);
    for (uint32_t k = 0; k < 3 * DOCLIST_TABLE_SIZE; ++k) {
        std::string w = "x" + std::to_string(k);
        uint32_t loc = 1 + k;
        doclist_addword(list.l, w.c_str(), loc);
        ref[w].insert(loc);
        // Mostly ascending, now and then below the last one.
        uint32_t often = k % 1000 == 999 ? 1 + uint32_t(rng() % loc) : loc;
        doclist_addword(list.l, "often", often);
        ref["often"].insert(often);
    }
    EXPECT_GT(list.l->table_size, DOCLIST_TABLE_SIZE);
    EXPECT_EQ(word_count(list.l), ref.size());
    for (const auto& [w, locs] : ref) {
        const doclist_word* e = doclist_lookup(list.l, w.c_str());
        ASSERT_EQ(e, find_word(list.l, w)) << w;
        ASSERT_EQ(postings(list.l, w), std::vector<uint32_t>(locs.begin(), locs.end())) << w;
    }
    EXPECT_EQ(doclist_lookup(list.l, "x-none"), nullptr);
}

TEST(DoclistRefs, LastReleaseFrees) {
    doclist* l = doclist_new(reinterpret_cast<index_object*>(&l));
    EXPECT_EQ(l->refs, 1);
    EXPECT_EQ(l->index, reinterpret_cast<index_object*>(&l));
    EXPECT_EQ(l->next, nullptr);
    EXPECT_EQ(l->table_size, DOCLIST_TABLE_SIZE);
    doclist_startdoc(l);
    doclist_addword(l, "kept", 1);
    doclist_enddoc(l, 1, "003ab\0", 6);
    ++l->refs;  // the index's reference, taken when the list is queued
    doclist_release(l);
    // Still whole for the remaining holder (the sanitizer build checks this).
    EXPECT_EQ(l->refs, 1);
    EXPECT_EQ(postings(l, "kept"), std::vector<uint32_t>{1});
    EXPECT_EQ(std::string(l->head->record, l->head->length), std::string("003ab\0", 6));
    doclist_release(l);
    doclist_release(nullptr);
}

}  // namespace
