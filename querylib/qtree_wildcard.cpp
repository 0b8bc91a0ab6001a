// Wildcard words: expanded at parse time into the most frequent index
// words that match, read through the caller's prefix opener.
#include "indexlib/counts.h"
#include "querylib/qtree.h"
#include "querylib/qtree_parse.h"

#include <cstring>
#include <utility>

namespace hq4 {

namespace {

// Expands a wildcard word by scanning the index keys that share its literal prefix and keeping the
// matches with the highest counts. A bounded min-heap holds these, so its root is the next word to
// give up. The result is one node: ALL for bare stars, WORD for zero or one match, otherwise an OR
// of WORDs. Texts live in the parse arena throughout.
constexpr int PREFIX_MAX = 127;
constexpr int PREFIX_MIN = 3;

struct candidate {
    char* text;
    uint32_t count;
};

// Min-heap by count, 0-based.
struct word_heap {
    candidate items[QTREE_WILDCARD_WORDS];
    int size = 0;

    void sift_up(int i) {
        while (i > 0) {
            int parent = (i - 1) / 2;
            if (items[parent].count <= items[i].count) break;
            std::swap(items[parent], items[i]);
            i = parent;
        }
    }
    void sift_down(int i) {
        for (;;) {
            int l = 2 * i + 1, r = l + 1, smallest = i;
            if (l < size && items[l].count < items[smallest].count) smallest = l;
            if (r < size && items[r].count < items[smallest].count) smallest = r;
            if (smallest == i) return;
            std::swap(items[i], items[smallest]);
            i = smallest;
        }
    }
};

bool has_capital(const char* s) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        if (qtree_is_capital(*p)) return true;
    return false;
}

}  // namespace

// t must be an arena block: it is forgotten on success, but stays in the arena on error, where the
// message still quotes it.
qnode* qtree_expand_wildcard(qtree_parse_state* ps, char* t) {
    if (t[std::strspn(t, "*")] == '\0') {
        qtree_forget(ps, t);
        return qtree_new_node(ps, QNODE_ALL);
    }
    size_t plen = std::strcspn(t, "*?");
    // A longer literal part only widens the scan; glob_match still tests the whole pattern.
    if (plen > size_t(PREFIX_MAX)) plen = PREFIX_MAX;
    if (plen < size_t(PREFIX_MIN)) {
        qtree_message(ps, "Sorry, wildcard (*) must be at least three characters from start of word: ");
        qtree_message(ps, t);
        return nullptr;
    }
    char prefix[PREFIX_MAX + 1];
    std::memcpy(prefix, t, plen);
    prefix[plen] = '\0';
    bool capitals = has_capital(t);
    // The prefix and then only a run of stars: every word with the prefix
    // matches.
    size_t stars = std::strspn(t + plen, "*");
    // For example, "comp**" has plen 4 and stars 2, so glob_match is skipped; "comp*" still goes
    // through it.
    bool any_rest = plen < size_t(PREFIX_MAX) && stars >= 2 && t[plen + stars] == '\0';

    word_heap heap;
    if (ps->opener) {
        isr* r = ps->opener(ps->opener_context, prefix);
        if (!r) {
            qtree_message(ps, "Index could not be read for wildcard: ");
            qtree_message(ps, t);
            return nullptr;
        }
        // Stopping at the first key without the prefix relies on keys coming in order. Here loc
        // holds the word's count.
        while (r->loc != HQ4_NONE && std::strncmp(r->key, prefix, plen) == 0) {
            // A pattern without capitals skips keys that have them.
            if ((any_rest || glob_match(r->key, t, 0, '?', '*')) && (capitals || !has_capital(r->key))) {
                if (heap.size < QTREE_WILDCARD_WORDS) {
                    heap.items[heap.size] = {qtree_strdup(ps, r->key, std::strlen(r->key)), r->loc};
                    heap.sift_up(heap.size++);
                } else if (r->loc > heap.items[0].count) {
                    qtree_forget(ps, heap.items[0].text);
                    heap.items[0] = {qtree_strdup(ps, r->key, std::strlen(r->key)), r->loc};
                    heap.sift_down(0);
                }
            }
            r->next_key(r);
        }
        r->close(r);
    }
    qtree_forget(ps, t);

    // No word gives a WORD without text, which matches nothing.
    if (heap.size == 0) return qtree_new_node(ps, QNODE_WORD);
    if (heap.size == 1) {
        qnode* w = qtree_new_node(ps, QNODE_WORD);
        w->text = heap.items[0].text;
        return w;
    }
    // Children follow the heap's array order, which is not sorted by count.
    qnode* any = qtree_new_node(ps, QNODE_OR);
    for (int i = 0; i < heap.size; ++i) {
        qnode* w = qtree_new_node(ps, QNODE_WORD);
        w->text = heap.items[i].text;
        qtree_append_child(any, w);
    }
    return any;
}

}  // namespace hq4
