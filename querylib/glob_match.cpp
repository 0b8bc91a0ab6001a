// Glob matching of index words against wildcard patterns. The words that
// match are those a backtracking matcher with a 50-choice stack accepts;
// a table over word positions finds them with work bounded by pattern
// length times word length.
#include "querylib/qtree.h"
#include "querylib/qtree_parse.h"

#include <cstring>
#include <vector>

namespace hq4 {

namespace {

enum element_kind { LITERAL, ANY_ONE, LETTERS, ANY_RUN, REST };

struct element {
    element_kind kind;
    unsigned char c;
};

constexpr int CHOICES_MAX = 50;  // the backtracking stack's entries
constexpr int STAR_LETTERS = 5;  // a single star takes up to this many letters

}  // namespace

int glob_match(const char* word, const char* pattern, int third, int q, int star) {
    const unsigned char* w = reinterpret_cast<const unsigned char*>(word);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    auto is_run_char = [&](unsigned char c) { return c && ((star && c == star) || (third && c == third)); };

    std::vector<element> elements;
    int choices = 0;
    for (size_t i = 0; p[i];) {
        unsigned char c = p[i];
        if (is_run_char(c)) {
            size_t j = i;
            while (is_run_char(p[j])) ++j;
            bool single_star = j - i == 1 && c == star;
            element_kind kind = single_star ? LETTERS : (p[j] ? ANY_RUN : REST);
            elements.push_back({kind, 0});
            if (kind != REST) ++choices;
            i = j;
        } else {
            elements.push_back({q && c == q ? ANY_ONE : LITERAL, c});
            ++i;
        }
    }
    // Every wildcard on the way to the pattern's end takes a stack entry.
    if (choices > CHOICES_MAX) return 0;

    size_t n = std::strlen(word);
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    at[0] = 1;
    for (const element& e : elements) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        switch (e.kind) {
        case LITERAL:
            for (size_t j = 0; j < n; ++j)
                if (at[j] && w[j] == e.c) next[j + 1] = any = 1;
            break;
        case ANY_ONE:
            for (size_t j = 0; j < n; ++j)
                if (at[j]) next[j + 1] = any = 1;
            break;
        case LETTERS:
            for (size_t j = 0; j <= n; ++j) {
                if (!at[j]) continue;
                next[j] = any = 1;
                for (size_t k = j; k < n && k - j < STAR_LETTERS && qtree_is_letter(w[k]); ++k) next[k + 1] = 1;
            }
            break;
        case ANY_RUN: {
            // From a position with some word left: any run, the empty one too.
            bool on = false;
            for (size_t j = 0; j <= n; ++j) {
                if (at[j] && j < n) on = true;
                if (on) next[j] = any = 1;
            }
            break;
        }
        case REST:
            for (size_t j = 0; j <= n; ++j)
                if (at[j]) return 1;
            return 0;
        }
        if (!any) return 0;
        at.swap(next);
    }
    return at[n] ? 1 : 0;
}

}  // namespace hq4
