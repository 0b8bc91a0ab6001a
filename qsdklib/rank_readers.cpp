// Readers of ranking terms: a word or a wildcard, and a phrase.
#include "indexlib/cursor.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrand.h"
#include "querylib/qtree.h"
#include "qsdklib/rank.h"

#include <algorithm>
#include <cstring>

namespace hq4 {

namespace {

// Opens location readers for one ranking term or for a run of them. A term with a star after a
// long enough prefix is expanded: the index words are walked, each match is weighed by its count,
// and the cursors of the most frequent ones are joined. Other terms get a plain word cursor. A
// phrase is cut into terms, which are opened one by one and tied together by constraints on
// neighbouring locations. When a step fails, the readers opened so far are closed and the result
// is null.
constexpr size_t WILDCARD_PREFIX_MIN = 3;
constexpr int WILDCARD_WORDS = 50;
// A longer term makes the whole phrase fail; it is not cut short.
constexpr size_t PHRASE_WORD_MAX = 128;
constexpr uint32_t PHRASE_WORD_LIMIT = 0x7FFFFFFF;

bool has_capital(const char* s, const rank_chars& chars) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        if (chars.capital(*p)) return true;
    return false;
}

void close_reader(isr* r) { HQ4_CHECK(r->close(r) == HQ4_OK, HQ4_ABORT_INTERNAL, "rank_open"); }

// Closes the readers, last first.
void close_all(std::vector<isr*>& readers) {
    while (!readers.empty()) {
        close_reader(readers.back());
        readers.pop_back();
    }
}

struct counted_word {
    std::string word;
    uint32_t count;
};

// The most frequent words, a min-heap on the count; a new word replaces
// the root only when it is strictly more frequent.
struct word_heap {
    std::vector<counted_word> items;

    void sift_down(size_t i) {
        for (;;) {
            size_t l = 2 * i + 1, r = l + 1, m = i;
            if (l < items.size() && items[l].count < items[m].count) m = l;
            if (r < items.size() && items[r].count < items[m].count) m = r;
            if (m == i) return;
            std::swap(items[i], items[m]);
            i = m;
        }
    }
    void add(const char* word, uint32_t count) {
        if (items.size() < size_t(WILDCARD_WORDS)) {
            items.push_back({word, count});
            // The new item climbs while its parent has the larger count, so items[0] stays the
            // smallest, which the replacement test below relies on.
            for (size_t i = items.size() - 1; i > 0 && items[(i - 1) / 2].count > items[i].count; i = (i - 1) / 2)
                std::swap(items[i], items[(i - 1) / 2]);
        } else if (items[0].count < count) {
            items[0] = {word, count};
            sift_down(0);
        }
    }
};

isr* open_wildcard(index_context* c, const char* pattern, size_t prefix_length, uint32_t* count, uint32_t limit,
                   const rank_chars& chars) {
    if (count) *count = 0;
    std::string prefix(pattern, prefix_length);
    isrp* words = index_prefix_cursor(c, prefix.c_str());
    if (!words) return nullptr;
    bool capitals = has_capital(pattern, chars);
    word_heap kept;
    uint64_t total = 0;
    // The walk relies on key order: the first key without the prefix ends it, as does an empty
    // key.
    for (; words->key[0] && cursor_key_has_prefix(words, prefix.c_str()); words->next_key(words)) {
        if (!glob_match(words->key, pattern, 0, 0, '*')) continue;
        // A pattern without capitals skips words that have them; one with a capital takes whatever
        // the glob accepts.
        if (!capitals && has_capital(words->key, chars)) continue;
        // The total includes words that the heap drops: with 60 matches it sums all 60 counts,
        // though at most 50 cursors are opened.
        total += words->loc;
        if (total > limit) {
            close_reader(words);
            // A nonzero count with a null reader tells a too frequent pattern from one without
            // matches. The 64-bit sum is capped below HQ4_NONE.
            if (count) *count = uint32_t(std::min<uint64_t>(total, HQ4_NONE - 1));
            return nullptr;
        }
        kept.add(words->key, words->loc);
    }
    close_reader(words);
    if (kept.items.empty()) return nullptr;
    std::vector<isr*> readers;
    for (const counted_word& w : kept.items) {
        isrp* r = index_word_cursor(c, w.word.c_str());
        if (!r) {
            close_all(readers);
            return nullptr;
        }
        readers.push_back(r);
    }
    if (count) *count = uint32_t(total);
    return isrp_or_create(pattern, readers.data(), int(readers.size()));
}

}  // namespace

// With count set, a plain word's count is written before any null return, so a word at or over the
// limit can be told from one counted as 0. "abc*" is expanded, while the prefix of "ab*" is too
// short and it is looked up as it stands.
isr* rank_open_word(index_context* c, const char* word, uint32_t* count, uint32_t limit, const rank_chars& chars) {
    const char* star = std::strchr(word, '*');
    size_t prefix_length = star ? size_t(star - word) : std::strlen(word);
    if (star && prefix_length >= WILDCARD_PREFIX_MIN)
        return open_wildcard(c, word, prefix_length, count, limit, chars);
    if (count) {
        uint32_t n = index_word_count(c, word);
        if (n == INDEX_COUNT_FAILED) n = 0;
        *count = n;
        if (n == 0 || n >= limit) return nullptr;
    } else if (word[std::strspn(word, "*")] == '\0') {
        // Reached only when no count is asked for, by a word of stars alone or an empty one.
        return isrp_null_open_all("*");
    }
    return index_word_cursor(c, word);
}

isr* rank_open_phrase(index_context* c, const char* text, const rank_chars& chars) {
    std::vector<isr*> readers;
    std::vector<isrand_constraint> constraints;
    readers.reserve(20);
    constraints.reserve(20);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        while (*p && !chars.term(*p)) ++p;
        if (!*p) break;
        const unsigned char* e = p;
        while (chars.term(*e)) ++e;
        isr* r = size_t(e - p) > PHRASE_WORD_MAX
                     ? nullptr
                     : rank_open_word(c, std::string(reinterpret_cast<const char*>(p), size_t(e - p)).c_str(),
                                      nullptr, PHRASE_WORD_LIMIT, chars);
        // One term that cannot be opened fails the phrase with null, whereas text without a single
        // term gets an empty reader below.
        if (!r) {
            close_all(readers);
            return nullptr;
        }
        int k = int(readers.size());
        readers.push_back(r);
        if (k > 0) {
            // Word k stands at the location after word k - 1.
            constraints.push_back({k - 1, k, 0, 0, ISRAND_REQUIRED, 1, -1});
            constraints.push_back({k, k - 1, 0, 0, ISRAND_REQUIRED, 1, 1});
        }
        p = e;
    }
    if (readers.empty()) return isrp_null_open_empty();
    if (readers.size() == 1) return readers[0];
    isrand* a = isrand_open(0, readers.data(), int(readers.size()), nullptr, 0, constraints.data(),
                            int(constraints.size()));
    return a->as_isr(a);
}

}  // namespace hq4
