// Fuzzes ranked search: any search text is split, and the query-language
// outputs of the split always parse; the search runs over a small index
// directory and succeeds (a group of 500 characters or more in the ranking
// text is the one refusal), every result loads, and the documents that
// score are the same whether or not a result must also match a ranking
// word (but for phrases with a word of stars only: the ranking's phrase
// reader lets that word stand on the location after a document, the query
// language keeps it inside).
//
// Input: the search text.
#include "fuzz_common.h"
#include "indexlib/index.h"
#include "querylib/qtree.h"
#include "qsdklib/qdx.h"
#include "qsdklib/rank.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace hq4;
using fuzz::check;

namespace {

qdx_handle* index_handle() {
    static qdx_handle* h = [] {
        std::string dir = fuzz::make_work_dir("search", {"/dataset", "/read.lock", "/upd.lock"});
        qdx_handle* h = nullptr;
        check(qdx_open(dir.c_str(), "rw", &h) == QDX_OK);
        const char* vocabulary[] = {"ant", "bee", "Cat", "catnip", "dog", "and", "near", "x", "caf\xe9", "ab"};
        unsigned r = 1;
        for (int n = 0; n < 40; ++n) {
            std::string text, id = "d" + std::to_string(n % 30);
            int length = 1 + int(r % 50);
            for (int i = 0; i < length; ++i) {
                r = r * 1103515245u + 12345u;
                text += std::string((r >> 16) % 3 ? "w" + std::to_string((r >> 8) % 90) : vocabulary[(r >> 16) % 10]) + " ";
            }
            r = r * 1103515245u + 12345u;
            uint32_t first = 0, words = 0;
            check(qdx_startdoc(h, id.c_str(), &first) == QDX_OK);
            check(qdx_addword(h, text.data(), text.size(), first + 1, &words) == QDX_OK);
            check(qdx_addfield(h, "title", first + 1, first + 1 + words / 2) == QDX_OK);
            check(qdx_enddoc(h, id.c_str()) == QDX_OK);
            if (n == 29) check(qdx_makestable(h) == QDX_OK);
        }
        int count = 0;
        check(qdx_deletedocid(h, "d3", &count) == QDX_OK);
        check(qdx_makestable(h) == QDX_OK);
        return h;
    }();
    return h;
}

bool parses(const std::string& text) {
    if (text.empty()) return true;
    char error[QTREE_ERROR_SIZE];
    int limit = 0;
    qnode* root = qtree_parse(nullptr, nullptr, text.c_str(), error, sizeof error, &limit);
    if (root) qtree_free(root);
    return root != nullptr;
}

// The documents that scored, best first, with their relevance; false when
// the search was refused.
bool scored(const std::string& text, int flags, std::vector<std::pair<std::string, double>>* out) {
    qdx_search_options o;
    qdx_search_options_init(&o);
    o.flags = flags;
    o.limit = 5;
    int32_t hits = 0;
    int ndocs = 0, nterms = 0;
    qdx_result_set* rs = nullptr;
    int code = qdx_search(index_handle(), text.c_str(), nullptr, &o, &hits, &ndocs, &nterms, &rs);
    if (code != QDX_OK) {
        check(code == QDX_PARSE_ERR && std::strcmp(qdx_search_message(index_handle()), "Expression too long") == 0);
        return false;
    }
    check(ndocs >= 0 && ndocs <= 5 && hits >= 0 && nterms >= 0 && nterms <= 101);
    for (int j = 0; j < ndocs; ++j) {
        check(qdx_getsearchresults(rs, j) == QDX_OK);
        double rel = qdx_result_relevance(rs);
        check(rel >= 0);
        if (rel > 0) out->push_back({qdx_result_docid(rs), rel});
    }
    for (int k = 0; k < nterms; ++k) {
        const char* term = nullptr;
        int32_t count = 0;
        check(qdx_result_terminfo(rs, k, &term, &count) == QDX_OK && term);
    }
    check(qdx_releasesearch(rs) == QDX_OK);
    return true;
}

// A phrase of the ranking text with a word of stars only.
bool star_in_phrase(const std::string& ranking) {
    bool quoted = false;
    for (size_t i = 0; i < ranking.size(); ++i) {
        if (ranking[i] == '"') quoted = !quoted;
        if (!quoted || ranking[i] != '*') continue;
        size_t a = ranking.find_last_not_of('*', i), b = ranking.find_first_not_of('*', i);
        if ((a == std::string::npos || ranking[a] == ' ' || ranking[a] == '"') &&
            (b == std::string::npos || ranking[b] == ' ' || ranking[b] == '"'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    query_split_texts split;
    query_split(nullptr, text.c_str(), &split);
    check(parses(split.constraints));
    check(parses(split.ranked_query));
    bool stars = star_in_phrase(split.ranking);
    query_split(nullptr, text.c_str(), &split, rank_eucjp_chars);
    check(parses(split.constraints));
    check(parses(split.ranked_query));

    std::vector<std::pair<std::string, double>> plain, matching;
    bool a = scored(text, 0, &plain);
    bool b = scored(text, QDX_SEARCH_MATCH_TERM, &matching);
    check(a == b);
    check(stars || plain == matching);
    return 0;
}
