// Fuzzes the query language: any text is parsed and, when it parses,
// executed at both levels over a small index, once as written to an index
// directory and read through its cursors, once held in memory; both must
// give the same locations. A query and its negation must split the live
// documents between them, and the term-level matches must lie in exactly
// the documents that scope level reports.
//
// Input: the query text.
#include "indexlib/counts.h"
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"
#include "support/query_index.h"
#include "support/query_real_index.h"
#include "fuzz_common.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace hq4;

namespace {

using fuzz::check;
using zt::QueryDoc;
using zt::QueryIndex;

QueryDoc document(const std::string& id, std::vector<std::string> words, int year, int month, int day) {
    QueryDoc d;
    d.docid = id;
    d.words = std::move(words);
    d.year = year;
    d.month = month;
    d.day = day;
    if (d.words.size() >= 4) d.fields = {{"title", 0, 2}, {"body", 2, int(d.words.size())}};
    return d;
}

// The model in memory and the same documents in an index directory,
// committed in two rounds: the second deletes and replaces documents.
struct indexes {
    QueryIndex model;
    zt::RealIndex* real = nullptr;
};

std::string work_directory() {
    static std::string dir;
    char tmpl[] = "/tmp/znt-fuzz-query-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    dir = tmpl;
    std::atexit([] {
        nftw(dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    });
    return dir;
}

indexes& index() {
    static indexes ix = [] {
        indexes ix;
        QueryIndex& m = ix.model;
        ix.real = new zt::RealIndex(work_directory());
        const char* vocabulary[] = {"ant", "bee", "cat", "Cat", "catnip", "dog", "eel", "fox", "caf\xe9", "and"};
        unsigned r = 1;
        for (int n = 0; n < 24; ++n) {
            std::vector<std::string> words;
            int length = n == 7 ? 6 : int(r % 9);  // document 7 is a big one
            for (int i = 0; i < length; ++i) {
                r = r * 1103515245u + 12345u;
                words.push_back(vocabulary[(r >> 16) % 10]);
            }
            r = r * 1103515245u + 12345u;
            QueryDoc d = document("d" + std::to_string(n % 20), words, 1997 + n % 4, 1 + n % 12, 1 + n % 28);
            if (n == 7) {
                d.gap_after = 1;
                d.gap = 0x4000;
            }
            if (n == 20) {
                m.remove("d3");
                m.remove("d11");
            }
            if (n >= 20) m.remove(d.docid);  // replaced
            m.add(d);
            if (n == 19) ix.real->commit(m);
        }
        ix.real->commit(m);
        return ix;
    }();
    return ix;
}

struct result {
    bool parsed = false;
    std::vector<uint32_t> locs;
};

result execute(const std::string& text, int mode, bool real) {
    QueryIndex& ix = index().model;
    index_object* files = index().real->ix;
    result out;
    char error[QTREE_ERROR_SIZE];
    int limit = -1;
    qnode* root = real ? qtree_parse_handle(files, text.c_str(), error, sizeof(error), &limit)
                       : qtree_parse(QueryIndex::prefix_opener, &ix, text.c_str(), error, sizeof(error), &limit);
    if (!root) {
        check(error[0] != '\0' && std::strlen(error) < sizeof(error));
        return out;
    }
    check(error[0] == '\0' && limit >= 0);
    out.parsed = true;
    isr* scope = nullptr;
    isr* reader = real ? (mode ? qtree_exec_handle_scoped(files, root, &scope) : qtree_exec_handle(files, root, &scope))
                       : mode ? qtree_exec_scoped(QueryIndex::word_opener, &ix, root, &scope)
                              : qtree_exec(QueryIndex::word_opener, &ix, root, &scope);
    check(reader != nullptr);
    for (; reader->loc != HQ4_NONE; reader->next(reader)) {
        check(out.locs.empty() || reader->loc > out.locs.back());
        out.locs.push_back(reader->loc);
    }
    check(reader->close(reader) == 0);
    qtree_free(root);
    return out;
}

// The live document holding each location; -1 for one outside them.
std::set<int> documents(const std::vector<uint32_t>& locs, bool at_ends) {
    const QueryIndex& ix = index().model;
    std::set<int> out;
    for (uint32_t loc : locs) {
        int found = -1;
        for (size_t d = 0; d < ix.docs.size(); ++d) {
            const zt::PlacedDoc& p = ix.docs[d];
            if (loc >= p.first && loc <= p.last && !p.deleted && (!at_ends || loc == p.last)) found = int(d);
        }
        check(found >= 0);
        out.insert(found);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the text ends at its first NUL
    result scoped = execute(text, 1, true);
    if (!scoped.parsed) return 0;
    std::set<int> docs = documents(scoped.locs, true);
    check(docs.size() == scoped.locs.size());
    result term = execute(text, 0, true);
    check(documents(term.locs, false) == docs);
    check(execute(text, 1, false).locs == scoped.locs);
    check(execute(text, 0, false).locs == term.locs);

    result negated = execute("!(" + text + ")", 1, true);
    if (negated.parsed) {
        std::set<int> others = documents(negated.locs, true);
        size_t live = 0;
        for (const zt::PlacedDoc& p : index().model.docs) live += !p.deleted;
        for (int d : others) check(!docs.count(d));
        check(docs.size() + others.size() == live);
    }
    return 0;
}
