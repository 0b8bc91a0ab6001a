// The index engine against SQLite FTS5 and Xapian on the same documents
// in one run: the indexing rate and index bytes per token of each; per
// boolean query class the time from the query text to the full set of
// matching documents; per ranked class (one to four words, OR semantics,
// top 10) the time to the ten best documents, the engine's both through
// qdx_search and through the index object's search in a butler process;
// p50 and p95 over the class's queries and their ratios to the peers; and
// the peak memory of a fresh process that runs the ranked searches. Where
// the engines' semantics agree their document sets are compared.
//
//   bench_query [--check] CORPUS.tsv [WORKDIR] [QUERIES_PER_CLASS] [BUTLER PACKAGE]
//
// CORPUS.tsv is a corpus of the benchmark corpus builder (docid, date,
// data, title tokens, body tokens); WORKDIR (default a fresh directory
// under /tmp) receives the three indexes. BUTLER and PACKAGE (the butler
// program and a package file) time the index object's search. --check
// skips the timing: more queries, every boolean document set compared
// with FTS5 and Xapian, and every ranked search's hit count with FTS5's
// OR count.
#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_result.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"
#include "qsdklib/qdx.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The words are kept split, because the three builds, the vocabulary and the query makers all work
// on single tokens. The date has no defaults; load sets it.
struct Doc {
    std::string docid, data;
    int year, month, day;
    std::vector<std::string> title, body;
};

// ---- the engine: one index directory, written through the programming
// interface by one commit, and compacted

struct Ours {
    hq4::qdx_handle* h = nullptr;
    // Set at the end of build or by open. The boolean searches and the reading of records go
    // through it, while ranked goes through h.
    hq4::index_context* context = nullptr;
    // Docid to position in the corpus. Only build fills it, so documents needs an object that has
    // built its index, not one that merely opened it. A repeated docid keeps its last position.
    std::unordered_map<std::string, int> by_docid;

    // Ends the process with status 1 on any code but QDX_OK, so the callers go on without testing
    // results.
    static void must(int code, const char* what) {
        if (code != hq4::QDX_OK) {
            std::fprintf(stderr, "%s: %s\n", what, hq4::qdx_result_name(code));
            std::exit(1);
        }
    }

    void build(const std::string& path, const std::vector<Doc>& docs) {
        using namespace hq4;
        mkdir(path.c_str(), 0700);
        must(qdx_open(path.c_str(), "rw", &h), "qdx_open");
        std::string title, body;
        for (size_t i = 0; i < docs.size(); ++i) {
            const Doc& d = docs[i];
            // The position i is also what the peers give back, as their document number minus one;
            // that makes the three result lists comparable.
            by_docid[d.docid] = int(i);
            uint32_t first = 0, n = 0, m = 0;
            title.clear();
            body.clear();
            // Each token is followed by a blank and the engine splits the text again, so the whole
            // title goes in with one call.
            for (const std::string& w : d.title) title += w + " ";
            for (const std::string& w : d.body) body += w + " ";
            // The call hands out first, and the words start one after it. With first = 100, three
            // title words and five body words, the title field is 101 to 104 and the body field
            // 104 to 109. The locations run on from title to body without a gap, as the positions
            // in FTS5's text column and in Xapian do.
            must(qdx_startdoc(h, d.docid.c_str(), &first), "qdx_startdoc");
            must(qdx_addword(h, title.data(), title.size(), first + 1, &n), "qdx_addword");
            must(qdx_addfield(h, "title", first + 1, first + 1 + n), "qdx_addfield");
            must(qdx_addword(h, body.data(), body.size(), first + 1 + n, &m), "qdx_addword");
            must(qdx_addfield(h, "body", first + 1 + n, first + 1 + n + m), "qdx_addfield");
            // A document with a year outside this range gets no date in the engine at all.
            if (d.year >= 1970 && d.year <= 2036) must(qdx_setdate(h, d.year, d.month, d.day), "qdx_setdate");
            // At most the first 1000 bytes of the data are stored.
            must(qdx_setdocdata(h, d.data.data(), std::min<size_t>(d.data.size(), 1000)), "qdx_setdocdata");
            must(qdx_enddoc(h, d.docid.c_str()), "qdx_enddoc");
        }
        must(qdx_makestable(h), "qdx_makestable");
        // Compacted, as the index stands once its background work is done.
        for (unsigned char more = 1; more;) must(qdx_compact(h, &more), "qdx_compact");
        // Acquired after the commit and the compaction, so the boolean searches work on the
        // finished index.
        context = index_context_acquire(h->index);
    }

    // Opens the index built before, read-only, for a searching process.
    void open(const std::string& path) {
        must(hq4::qdx_open(path.c_str(), "r", &h), "qdx_open");
        context = hq4::index_context_acquire(h->index);
    }

    // The docids of the ten best documents for the words.
    std::vector<std::string> ranked(const std::string& words, int flags = 0, int32_t* hits = nullptr) {
        using namespace hq4;
        qdx_search_options o;
        // Fills in the defaults and must come before limit and flags are set, or it would
        // overwrite them.
        qdx_search_options_init(&o);
        o.limit = 10;
        o.flags = flags;
        // count is the search's number of hits, ndocs the number of results in the set, which the
        // limit holds to ten; the loop walks the latter.
        int32_t count = 0;
        int ndocs = 0, nterms = 0;
        qdx_result_set* rs = nullptr;
        must(qdx_search(h, words.c_str(), nullptr, &o, &count, &ndocs, &nterms, &rs), "qdx_search");
        std::vector<std::string> out;
        for (int j = 0; j < ndocs; ++j) {
            // Selects result j; qdx_result_docid then reads from the selected result, so the two
            // calls belong together in this order.
            must(qdx_getsearchresults(rs, j), "qdx_getsearchresults");
            out.push_back(qdx_result_docid(rs));
        }
        // The docids have been copied into strings by now, so they outlast the result set.
        qdx_releasesearch(rs);
        if (hits) *hits = count;
        return out;
    }

    // The end locations of the matching documents.
    std::vector<uint32_t> run(const std::string& text) {
        using namespace hq4;
        std::vector<uint32_t> out;
        char error[QTREE_ERROR_SIZE];
        int limit;
        // A query that does not parse is reported and gives an empty list, which main then counts
        // as a disagreement if FTS5 finds anything.
        qnode* root = qtree_parse_index(context, text.c_str(), error, sizeof(error), &limit);
        if (!root) {
            std::fprintf(stderr, "query %s: %s\n", text.c_str(), error);
            return out;
        }
        isr* r = qtree_exec_index_scoped(context, root, nullptr);
        qtree_free(root);
        // A null cursor is taken as no match.
        if (!r) return out;
        // The cursor already stands on its first match when it is returned, so loc is read before
        // next is called; with no match it is HQ4_NONE from the start.
        for (; r->loc != HQ4_NONE; r->next(r)) out.push_back(r->loc);
        r->close(r);
        return out;
    }

    // Corpus numbers of the documents at those locations, outside the timing.
    std::vector<int> documents(const std::vector<uint32_t>& locs) {
        std::vector<int> out;
        char record[1600];
        for (uint32_t loc : locs) {
            uint32_t offset;
            unsigned date;
            int n = hq4::index_get_docrecord(context, loc, &offset, &date, nullptr, nullptr, record, sizeof(record));
            // The docid starts at byte 3 of the record and runs to a zero byte or the record's
            // end. Records of three bytes or fewer, and negative results, give an empty docid.
            std::string id = n > 3 ? std::string(record + 3, strnlen(record + 3, size_t(n) - 3)) : "";
            auto it = by_docid.find(id);
            // An unknown docid becomes -1, which neither peer can return, so it shows up as a
            // difference instead of vanishing from the list.
            out.push_back(it == by_docid.end() ? -1 : it->second);
        }
        return out;
    }
};


using clock_type = std::chrono::steady_clock;

// Splits at white space; runs of blanks count as one separator and an empty text gives an empty
// vector.
std::vector<std::string> tokens(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<Doc> load(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::vector<Doc> docs;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t i = 0;
        // Splits at tabs and keeps empty fields, so an empty title still leaves the body in fifth
        // place.
        for (;;) {
            size_t j = line.find('\t', i);
            f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
            if (j == std::string::npos) break;
            i = j + 1;
        }
        if (f.size() < 5) continue;
        Doc d;
        d.docid = f[0];
        // The offsets rely on the fixed form yyyy-mm-dd: for 2005-03-17 atoi reads 2005 at 0, 3 at
        // 5 and 17 at 8, stopping at each dash. The field must be at least eight characters long.
        d.year = std::atoi(f[1].c_str());
        d.month = std::atoi(f[1].c_str() + 5);
        d.day = std::atoi(f[1].c_str() + 8);
        d.data = f[2];
        d.title = tokens(f[3]);
        d.body = tokens(f[4]);
        docs.push_back(std::move(d));
    }
    return docs;
}

// Days since 1970 of a date, as the engine counts them.
int day_number(int y, int m, int d) { return int(hq4::date_day(hq4::date_make(y, m - 1, d))); }

// ---- the peers

struct Fts5 {
    sqlite3* db = nullptr;
    // prepare compiles these four statements once, after the table exists, so a measured query
    // binds and steps but does not parse SQL.
    sqlite3_stmt* match = nullptr;
    sqlite3_stmt* match_days = nullptr;
    sqlite3_stmt* best = nullptr;
    sqlite3_stmt* count = nullptr;

    void build(const std::string& path, const std::vector<Doc>& docs) {
        // A WORKDIR may hold the database of an earlier run, in which creating table t again would
        // fail.
        std::remove(path.c_str());
        check(sqlite3_open(path.c_str(), &db));
        // With no journal and no syncing the build pays nothing for durability; an interrupted
        // build cannot be rolled back and has to start again from an empty file.
        exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        // text takes title and body together and title repeats the title words for the title
        // queries. day is stored but not indexed, so a date range is tested on the rows that the
        // words match.
        exec("CREATE VIRTUAL TABLE t USING fts5(text, title, day UNINDEXED, tokenize='ascii')");
        exec("BEGIN");
        sqlite3_stmt* ins;
        check(sqlite3_prepare_v2(db, "INSERT INTO t(rowid, text, title, day) VALUES (?, ?, ?, ?)", -1, &ins, nullptr));
        for (size_t i = 0; i < docs.size(); ++i) {
            std::string text, title;
            for (const std::string& w : docs[i].title) title += w + " ";
            text = title;
            for (const std::string& w : docs[i].body) text += w + " ";
            // Row numbers start at 1, so ranked and run subtract 1 to get back to the position in
            // docs.
            sqlite3_bind_int64(ins, 1, (long long)i + 1);
            // SQLITE_TRANSIENT makes SQLite copy the text, since these strings are rebuilt for the
            // next document.
            sqlite3_bind_text(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 4, day_number(docs[i].year, docs[i].month, docs[i].day));
            if (sqlite3_step(ins) != SQLITE_DONE) fail();
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        // FTS5's own command to merge its index into one piece, the counterpart of the engine's
        // compaction; it too falls within the build time.
        exec("INSERT INTO t(t) VALUES('optimize')");
        prepare();
    }

    void open(const std::string& path) {
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        prepare();
    }

    void prepare() {
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &match, nullptr));
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? AND day BETWEEN ? AND ?", -1, &match_days,
                                 nullptr));
        // FTS5's rank is by default its bm25 value, where a better match is a smaller number, so
        // plain ascending order puts the best first.
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? ORDER BY rank LIMIT 10", -1, &best, nullptr));
        check(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?", -1, &count, nullptr));
    }

    // The ten best by FTS5's bm25, any of the words.
    std::vector<int> ranked(const std::string& or_query) {
        sqlite3_bind_text(best, 1, or_query.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<int> out;
        int rc;
        while ((rc = sqlite3_step(best)) == SQLITE_ROW) out.push_back(int(sqlite3_column_int64(best, 0)) - 1);
        // The loop above also ends on an error, and only SQLITE_DONE means that the list is
        // complete.
        if (rc != SQLITE_DONE) fail();
        // The reset lets the next call bind a new query to the same statement.
        sqlite3_reset(best);
        return out;
    }

    // The number of rows matching the query, which check mode holds against the engine's hit
    // count.
    long matches(const std::string& q) {
        sqlite3_bind_text(count, 1, q.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(count) != SQLITE_ROW) fail();
        long n = long(sqlite3_column_int64(count, 0));
        sqlite3_reset(count);
        return n;
    }

    std::vector<int> run(const std::string& q, int from_day, int to_day) {
        // A negative from_day, the default in Query, means no date range. Otherwise the days are
        // bound as well, and BETWEEN includes both ends.
        sqlite3_stmt* s = from_day >= 0 ? match_days : match;
        sqlite3_bind_text(s, 1, q.c_str(), -1, SQLITE_TRANSIENT);
        if (from_day >= 0) {
            sqlite3_bind_int(s, 2, from_day);
            sqlite3_bind_int(s, 3, to_day);
        }
        std::vector<int> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(int(sqlite3_column_int64(s, 0)) - 1);
        if (rc != SQLITE_DONE) fail();
        sqlite3_reset(s);
        return out;
    }

    void exec(const char* sql) {
        char* e = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &e) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", e);
            std::exit(1);
        }
    }
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    // Prints the connection's last error and exits, so no caller has to handle a failed step or
    // prepare.
    void fail() {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
};

struct Xap {
    Xapian::Database db;

    void build(const std::string& path, const std::vector<Doc>& docs) {
        // Overwriting drops the database of an earlier run in the same WORKDIR.
        Xapian::WritableDatabase w(path, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
        // The whole corpus goes into a single transaction, as it does for FTS5.
        w.begin_transaction(false);
        for (size_t i = 0; i < docs.size(); ++i) {
            Xapian::Document d;
            // Positions start at 1 and run on from the title into the body, so a phrase may cross
            // from one to the other.
            Xapian::termpos pos = 1;
            for (const std::string& t : docs[i].title) {
                d.add_posting(t, pos);
                // The title word is posted a second time with the prefix S at the same position;
                // the title queries look for that term.
                d.add_posting("S" + t, pos);
                ++pos;
            }
            for (const std::string& t : docs[i].body) d.add_posting(t, pos++);
            // The day goes into slot 0 in a form whose byte order equals its numeric order, which
            // a value range needs. xapian_query must use the same slot and the same encoding.
            d.add_value(0, Xapian::sortable_serialise(day_number(docs[i].year, docs[i].month, docs[i].day)));
            // The number is given explicitly, as i + 1 because Xapian has no document 0, so that a
            // hit minus one is the position in docs.
            w.replace_document(Xapian::docid(i + 1), d);
        }
        w.commit_transaction();
        w.close();
        // Opened afresh for reading once the writer has committed and closed.
        db = Xapian::Database(path);
    }

    void open(const std::string& path) { db = Xapian::Database(path); }

    // The ten best by Xapian's BM25, any of the words.
    std::vector<int> ranked(const std::vector<std::string>& words) {
        std::vector<Xapian::Query> parts;
        for (const std::string& t : words) parts.emplace_back(t);
        Xapian::Enquire e(db);
        // No weighting scheme is set, so Xapian's default, BM25, ranks the documents.
        e.set_query(Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end()));
        Xapian::MSet m = e.get_mset(0, 10);
        std::vector<int> out;
        for (Xapian::MSetIterator it = m.begin(); it != m.end(); ++it) out.push_back(int(*it) - 1);
        return out;
    }

    std::vector<int> run(const Xapian::Query& q) {
        Xapian::Enquire e(db);
        e.set_query(q);
        // With boolean weights no scores are worked out, which matches the unranked queries put to
        // the other two engines.
        e.set_weighting_scheme(Xapian::BoolWeight());
        e.set_docid_order(Xapian::Enquire::ASCENDING);
        // The document count as the maximum means that no match is cut off.
        Xapian::MSet m = e.get_mset(0, db.get_doccount());
        std::vector<int> out;
        out.reserve(m.size());
        for (Xapian::MSetIterator it = m.begin(); it != m.end(); ++it) out.push_back(int(*it) - 1);
        // main compares the lists element by element, so they have to be in ascending order.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ---- queries

enum class Kind { WORD, AND, OR, PHRASE, NEAR, PREFIX, AND_NOT, DATES, TITLE };

struct Query {
    Query(Kind k, std::vector<std::string> w) : kind(k), words(std::move(w)) {}
    Kind kind;
    std::vector<std::string> words;
    // from_day of -1 marks a query without dates, and Fts5::run tests for it. The peers use these
    // day numbers and the engine's text uses the arrays below, so both must describe the same
    // range.
    int from_day = -1, to_day = -1;  // DATES: days since 1970
    int from[3] = {0, 0, 0}, to[3] = {0, 0, 0};  // year, month, day
};

struct Class {
    const char* name;
    std::vector<Query> queries;
    // When false, differences in the class are neither printed nor counted as disagreements; the
    // classes made here all keep the default.
    bool compare = true;
};

// This function, fts5_text and xapian_query each render the same query for one engine. Their
// meanings must stay equal, or main reports disagreements, so a new Kind needs a case in all
// three.
std::string ours_text(const Query& q) {
    const std::vector<std::string>& w = q.words;
    switch (q.kind) {
    case Kind::WORD: return w[0];
    // Handles two or three words and no other number.
    case Kind::AND: return w.size() == 2 ? w[0] + " & " + w[1] : w[0] + " & " + w[1] + " & " + w[2];
    case Kind::OR: {
        std::string s = w[0];
        for (size_t i = 1; i < w.size(); ++i) s += " | " + w[i];
        return s;
    }
    case Kind::PHRASE: return w[0] + " " + w[1];
    case Kind::NEAR: return w[0] + " ~ " + w[1];
    case Kind::PREFIX: return w[0] + "**";
    case Kind::AND_NOT: return w[0] + " & !" + w[1];
    case Kind::DATES: {
        char b[200];
        // The dates are written day first although the arrays hold the year first: from {2004, 3,
        // 9} to {2005, 1, 2} gives [9/3/2004 - 2/1/2005].
        std::snprintf(b, sizeof(b), "%s & [%d/%d/%d - %d/%d/%d]", w[0].c_str(), q.from[2], q.from[1], q.from[0],
                      q.to[2], q.to[1], q.to[0]);
        return b;
    }
    case Kind::TITLE: return "title:" + w[0];
    }
    return "";
}

// The filter "text :" keeps title words from matching a second time through the title column.
std::string fts5_text(const Query& q) {
    const std::vector<std::string>& w = q.words;
    switch (q.kind) {
    case Kind::WORD:
    // A dated query is the bare word here; Fts5::run binds the two days to a statement of their
    // own.
    case Kind::DATES: return "text : " + w[0];
    // The parentheses put the whole expression under the column filter, which would otherwise
    // apply to the first word alone.
    case Kind::AND: return w.size() == 2 ? "text : (" + w[0] + " AND " + w[1] + ")"
                                         : "text : (" + w[0] + " AND " + w[1] + " AND " + w[2] + ")";
    case Kind::OR: {
        std::string s = "text : (" + w[0];
        for (size_t i = 1; i < w.size(); ++i) s += " OR " + w[i];
        return s + ")";
    }
    case Kind::PHRASE: return "text : \"" + w[0] + " " + w[1] + "\"";
    // Ten locations apart are nine tokens between.
    case Kind::NEAR: return "text : NEAR(" + w[0] + " " + w[1] + ", 9)";
    case Kind::PREFIX: return "text : " + w[0] + "*";
    case Kind::AND_NOT: return "text : (" + w[0] + " NOT " + w[1] + ")";
    case Kind::TITLE: return "title : " + w[0];
    }
    return "";
}

Xapian::Query xapian_query(const Query& q) {
    const std::vector<std::string>& w = q.words;
    using XQ = Xapian::Query;
    switch (q.kind) {
    case Kind::WORD: return XQ(w[0]);
    case Kind::AND:
    case Kind::OR: {
        std::vector<XQ> parts;
        for (const std::string& t : w) parts.emplace_back(t);
        return XQ(q.kind == Kind::AND ? XQ::OP_AND : XQ::OP_OR, parts.begin(), parts.end());
    }
    case Kind::PHRASE: {
        std::vector<XQ> parts{XQ(w[0]), XQ(w[1])};
        // A window of 2 for two words leaves no room between them, so they must be adjacent and in
        // order.
        return XQ(XQ::OP_PHRASE, parts.begin(), parts.end(), 2);
    }
    case Kind::NEAR: {
        // A window of 11 positions: at most 10 apart.
        std::vector<XQ> parts{XQ(w[0]), XQ(w[1])};
        return XQ(XQ::OP_NEAR, parts.begin(), parts.end(), 11);
    }
    // The pattern is given without a star, since this operator takes it as the prefix by default.
    case Kind::PREFIX: return XQ(XQ::OP_WILDCARD, w[0]);
    case Kind::AND_NOT: return XQ(XQ::OP_AND_NOT, XQ(w[0]), XQ(w[1]));
    case Kind::DATES:
        // The right-hand side restricts the matches and adds no weight. The range includes both
        // ends, as BETWEEN does for FTS5.
        return XQ(XQ::OP_FILTER, XQ(w[0]),
                  XQ(XQ::OP_VALUE_RANGE, 0, Xapian::sortable_serialise(q.from_day),
                     Xapian::sortable_serialise(q.to_day)));
    case Kind::TITLE: return XQ("S" + w[0]);
    }
    return XQ();
}

struct Vocabulary {
    // Leaves out the words that keyword names, while df and title_df below still count them.
    std::vector<std::pair<std::string, int>> by_df;  // ascending document frequency
    // Both count documents, not occurrences.
    std::unordered_map<std::string, int> df, title_df;
    // Repeats are kept, so a pair that is frequent in the corpus is also more likely to be asked.
    std::vector<std::pair<std::string, std::string>> bigrams;  // adjacent pairs, sampled
};

// These words are kept out of by_df, the pairs and the ranked queries. The test is exact, so a
// capitalised form is not caught.
bool keyword(const std::string& w) {
    return w == "and" || w == "or" || w == "not" || w == "near" || w == "within";
}

Vocabulary vocabulary(const std::vector<Doc>& docs, std::mt19937& rng) {
    Vocabulary v;
    for (const Doc& d : docs) {
        // The sets make a document count once per word: the text "a b a" adds 1 to a and 1 to b.
        std::set<std::string> seen, title;
        for (const std::string& t : d.title) seen.insert(t), title.insert(t);
        for (const std::string& t : d.body) seen.insert(t);
        for (const std::string& t : seen) ++v.df[t];
        for (const std::string& t : title) ++v.title_df[t];
        // Title and body are joined in the order they are indexed in, so a pair may consist of the
        // last title word and the first body word.
        std::vector<std::string> all = d.title;
        all.insert(all.end(), d.body.begin(), d.body.end());
        // About one document in fifty gives a pair. The generator is drawn from only for documents
        // of at least two words, and its state carries on into the query makers, so a draw added
        // here changes the queries made afterwards.
        if (all.size() >= 2 && rng() % 50 == 0) {
            // i stops at the last word but one, so i + 1 is still in range.
            size_t i = rng() % (all.size() - 1);
            if (!keyword(all[i]) && !keyword(all[i + 1])) v.bigrams.push_back({all[i], all[i + 1]});
        }
    }
    for (const auto& kv : v.df)
        if (!keyword(kv.first)) v.by_df.push_back(kv);
    // word_between searches by frequency and needs this order. Ties are settled by the word
    // itself, because the order of an unordered_map is unspecified and would otherwise decide
    // which queries are drawn.
    std::sort(v.by_df.begin(), v.by_df.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    return v;
}

// A word whose document frequency lies in [lo, hi].
std::string word_between(const Vocabulary& v, std::mt19937& rng, int lo, int hi) {
    // first is the first word with a frequency of at least lo, last the first one above hi. For
    // frequencies 1, 2, 5, 5, 9, 30 and the range 5 to 20 the choice is among 5, 5 and 9.
    auto first = std::lower_bound(v.by_df.begin(), v.by_df.end(), lo,
                                  [](const auto& p, int x) { return p.second < x; });
    auto last = std::upper_bound(v.by_df.begin(), v.by_df.end(), hi,
                                 [](int x, const auto& p) { return x < p.second; });
    // When no word lies in the range, as can happen with a small corpus, the most frequent word
    // stands in. by_df must not be empty.
    if (first >= last) return v.by_df.back().first;
    return (first + long(rng() % size_t(last - first)))->first;
}

std::vector<Class> make_classes(const std::vector<Doc>& docs, const Vocabulary& v, std::mt19937& rng, int n) {
    int total = int(docs.size());
    // The rare range is fixed and the other two grow with the corpus: 100000 documents give 100 to
    // 500 for medium and 2000 to 20000 for common.
    auto rare = [&] { return word_between(v, rng, 5, 20); };
    auto medium = [&] { return word_between(v, rng, total / 1000, total / 200); };
    auto common = [&] { return word_between(v, rng, total / 50, total / 5); };
    std::vector<Class> out;
    // make runs n times at once and draws from the shared generator, so inserting or reordering
    // classes changes the queries of those that follow.
    auto add = [&](const char* name, auto make, bool compare = true) {
        Class c{name, {}, compare};
        for (int i = 0; i < n; ++i) c.queries.push_back(make());
        out.push_back(std::move(c));
    };
    add("rare word", [&] { return Query{Kind::WORD, {rare()}}; });
    add("medium word", [&] { return Query{Kind::WORD, {medium()}}; });
    add("common word", [&] { return Query{Kind::WORD, {common()}}; });
    add("AND of 2", [&] { return Query{Kind::AND, {medium(), common()}}; });
    add("AND of 3", [&] { return Query{Kind::AND, {medium(), common(), common()}}; });
    add("OR of 5", [&] { return Query{Kind::OR, {rare(), medium(), medium(), common(), rare()}}; });
    add("phrase of 2", [&] {
        // Needs at least one sampled pair, so the corpus must be large enough for vocabulary to
        // have found one.
        const auto& b = v.bigrams[rng() % v.bigrams.size()];
        return Query{Kind::PHRASE, {b.first, b.second}};
    });
    add("NEAR within 10", [&] {
        const auto& b = v.bigrams[rng() % v.bigrams.size()];
        // The pair is asked in reverse, so the words "red car" of a text become car ~ red, which
        // matches only if nearness ignores the order.
        return Query{Kind::NEAR, {b.second, b.first}};
    });
    // Prefixes of four letters with 2 to 50 words: the engine keeps the 50
    // most frequent words of an expansion, the peers all of them.
    std::map<std::string, int> prefixes;
    // Counts per prefix the words longer than the prefix itself. The cast is needed because
    // isalpha is undefined for negative char values.
    for (const auto& kv : v.df)
        if (kv.first.size() > 4 && std::isalpha((unsigned char)kv.first[0])) ++prefixes[kv.first.substr(0, 4)];
    std::vector<std::string> usable;
    // Prefixes that are words themselves are left out, since the count above covers longer words
    // only and would be one short of the true expansion. Walking an ordered map keeps the list in
    // the same order from run to run.
    for (const auto& kv : prefixes)
        if (kv.second >= 2 && kv.second <= 50 && !v.df.count(kv.first)) usable.push_back(kv.first);
    add("prefix of 4", [&] { return Query{Kind::PREFIX, {usable[rng() % usable.size()]}}; });
    add("AND NOT", [&] { return Query{Kind::AND_NOT, {medium(), common()}}; });
    add("word in dates", [&] {
        Query q{Kind::DATES, {common()}};
        // Both ends of the range are dates of real documents, and the swap below puts the earlier
        // one first, so the range is never reversed.
        const Doc& a = docs[rng() % docs.size()];
        const Doc& b = docs[rng() % docs.size()];
        const Doc* lo = &a;
        const Doc* hi = &b;
        if (day_number(a.year, a.month, a.day) > day_number(b.year, b.month, b.day)) std::swap(lo, hi);
        q.from[0] = lo->year, q.from[1] = lo->month, q.from[2] = lo->day;
        q.to[0] = hi->year, q.to[1] = hi->month, q.to[2] = hi->day;
        q.from_day = day_number(lo->year, lo->month, lo->day);
        q.to_day = day_number(hi->year, hi->month, hi->day);
        return q;
    });
    add("word in title", [&] {
        std::string w;
        // Draws again until the word stands in some title; the loop needs at least one medium word
        // that does.
        do w = medium();
        while (!v.title_df.count(w));
        return Query{Kind::TITLE, {w}};
    });
    return out;
}

// Ranked searches of k words that stand together in one document, each
// word in at least two documents and at most a twentieth of them.
std::vector<std::vector<std::string>> ranked_queries(const std::vector<Doc>& docs, const Vocabulary& v,
                                                     std::mt19937& rng, size_t k, int n) {
    // With 100000 documents a word may occur in at most 5000 of them.
    int most = int(docs.size()) / 20;
    std::vector<std::vector<std::string>> out;
    // Runs until n queries are found, passing over documents with too few usable words, so the
    // corpus must hold some document with at least k of them.
    while (int(out.size()) < n) {
        const Doc& d = docs[rng() % docs.size()];
        std::vector<std::string> words;
        for (const std::vector<std::string>* part : {&d.title, &d.body})
            for (const std::string& w : *part) {
                auto it = v.df.find(w);
                // The search through words keeps a repeated word from being taken twice, so the k
                // words of a query differ.
                if (it != v.df.end() && it->second >= 2 && it->second <= most && !keyword(w) &&
                    std::find(words.begin(), words.end(), w) == words.end())
                    words.push_back(w);
            }
        if (words.size() < k) continue;
        // Shuffled before cutting; otherwise the title, which is collected first, would supply
        // most of the words.
        std::shuffle(words.begin(), words.end(), rng);
        words.resize(k);
        out.push_back(words);
    }
    return out;
}

std::string joined(const std::vector<std::string>& words, const std::string& between) {
    std::string s;
    // The separator goes in front of a word once s has text, so there is none at either end.
    for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
    return s;
}

std::string fts5_or(const std::vector<std::string>& words) { return "text : (" + joined(words, " OR ") + ")"; }

struct Times {
    double p50, p95;
};

// Takes a copy, so the caller's order survives the sort.
Times percentiles(std::vector<double> us) {
    if (us.empty()) return {0, 0};
    std::sort(us.begin(), us.end());
    // With 40 times p50 is element 20 and p95 element 38 of the sorted list, counted from 0; the
    // minimum keeps the index within the list.
    auto at = [&](double f) { return us[std::min(us.size() - 1, size_t(f * double(us.size())))]; };
    return {at(0.5), at(0.95)};
}

template <typename F>
double micros(F f) {
    // f runs exactly once. The callers' lambdas store their results through references, so what a
    // query found is still there after the timing.
    auto t = clock_type::now();
    f();
    return std::chrono::duration<double, std::micro>(clock_type::now() - t).count();
}

// A number for a table, or "-" when there is none.
std::string cell(const char* format, double value, bool present) {
    // The butler columns use this: without a butler run they show a dash, not a zero that reads
    // like a time.
    if (!present) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

long long tree_bytes(const std::string& path) {
    struct stat st;
    // lstat does not follow links. A path that cannot be read counts as 0, and a plain file, as
    // FTS5's database is, gives its own length.
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return st.st_size;
    long long total = 0;
    if (DIR* d = opendir(path.c_str())) {
        // Skipping the entries "." and ".." keeps the recursion from going round for ever.
        // Directories add nothing of their own to the total.
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) total += tree_bytes(path + "/" + e->d_name);
        closedir(d);
    }
    return total;
}

// A figure of /proc/self/status in kB: "VmHWM:" the peak resident size,
// file pages mapped included; "RssAnon:" the private memory now.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    size_t n = std::strlen(field);
    // For a line such as "VmHWM: 40312 kB" atol skips the blanks after the field and stops before
    // the unit, giving 40312; a missing field gives -1.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

// Runs a program with its arguments and waits; its standard output.
std::string run(const std::vector<std::string>& argv) {
    int fd[2];
    if (pipe(fd) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, while its error output still goes where
        // the parent's does.
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a list ended by a null pointer. Its first entry is used as the path as it
        // stands, with no search through PATH.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv failed. _exit leaves the output buffers inherited from the parent
        // unwritten, so the parent's text does not appear twice.
        _exit(127);
    }
    // The parent must give up its writing end, or the read below would never see the end of the
    // output.
    close(fd[1]);
    std::string out;
    char buf[4096];
    // Reads to the end before waiting; a child with more output than the pipe holds would
    // otherwise block while the parent waited for it.
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", argv[0].c_str(), out.c_str());
        std::exit(1);
    }
    return out;
}

// One query a line, the form that both search_child and the Tcl script read back.
void write_lines(const std::string& path, const std::vector<std::vector<std::string>>& queries) {
    std::ofstream out(path);
    for (const auto& q : queries) out << joined(q, " ") << "\n";
}

// The index object's search in a butler process, the queries twice over:
// the second pass's microseconds, then the process's peak memory.
const char kButlerScript[] = R"(
lassign [lrange $argv end-1 end] index queries
hq4_open ix $index r
set f [open $queries]
set all [split [string trim [read $f]] \n]
close $f
foreach pass {1 2} {
    set times {}
    foreach q $all {
        set t [clock microseconds]
        ix search $q -limit 10
        lappend times [expr {[clock microseconds] - $t}]
    }
}
ix close
set f [open /proc/self/status]
regexp {VmHWM:\s+([0-9]+)} [read $f] -> peak
close $f
puts "$times $peak"
)";

struct ButlerRun {
    // Stays empty when no butler was run, which main takes as the sign to print dashes.
    std::vector<double> times;
    long peak_kb = -1;
};

// Lays out a home for the butler under the work directory, runs the script there and parses what
// it prints. It is called again for later query sets: the directories then exist already and the
// files are written over.
ButlerRun butler_search(const std::string& butler, const std::string& package, const std::string& work,
                        const std::string& index, const std::vector<std::vector<std::string>>& queries) {
    std::string home = work + "/butler";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/bin").c_str(), 0700);
    {
        // The block closes both streams before the program is run: the copy must be fully written,
        // and Linux does not execute a file that is open for writing.
        std::ifstream from(butler, std::ios::binary);
        std::ofstream to(home + "/bin/butler", std::ios::binary);
        to << from.rdbuf();
    }
    // A file made by ofstream has no execute permission.
    chmod((home + "/bin/butler").c_str(), 0700);
    {
        std::ifstream from(package, std::ios::binary);
        std::ofstream to(home + "/zntbase.tpl", std::ios::binary);
        to << from.rdbuf();
    }
    std::ofstream(home + "/bin/znt.rc") << "Vek_BaseDirectory " << home << "\n";
    std::ofstream(home + "/search.tcl") << kButlerScript;
    write_lines(home + "/queries", queries);
    std::istringstream out(run({home + "/bin/butler", home + "/search.tcl", index, home + "/queries"}));
    ButlerRun r;
    // The output is the times followed by the peak: "120 95 40312" becomes the two times 120 and
    // 95, and 40312 kB.
    std::vector<double> numbers{std::istream_iterator<double>(out), std::istream_iterator<double>()};
    if (!numbers.empty()) {
        r.peak_kb = long(numbers.back());
        numbers.pop_back();
    }
    r.times = numbers;
    return r;
}

// A fresh process that opens one engine's index and runs the ranked
// searches once: its peak memory ("none" opens nothing).
int search_child(const std::string& engine, const std::string& path, const std::string& queries) {
    std::ifstream in(queries);
    std::vector<std::vector<std::string>> all;
    for (std::string line; std::getline(in, line);) all.push_back(tokens(line));
    // An engine name that is none of the three opens nothing, so the process still reads the
    // queries and gives the figure to hold the others against.
    if (engine == "ours") {
        Ours o;
        o.open(path);
        for (const auto& q : all) o.ranked(joined(q, " "));
    } else if (engine == "fts5") {
        Fts5 f;
        f.open(path);
        for (const auto& q : all) f.ranked(fts5_or(q));
    } else if (engine == "xapian") {
        Xap x;
        x.open(path);
        for (const auto& q : all) x.ranked(q);
    }
    // The peak is the kernel's high-water mark and does not fall when memory is freed, whereas the
    // private figure is what is held at this moment.
    std::printf("%ld %ld\n", status_kb("VmHWM:"), status_kb("RssAnon:"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, because the program starts itself this way to measure memory
    // and these arguments are no corpus and work directory.
    if (argc >= 5 && std::strcmp(argv[1], "--search-child") == 0) return search_child(argv[2], argv[3], argv[4]);
    bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    // Shifts the arguments so that the positions below are the same with and without --check.
    if (check) --argc, ++argv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--check] CORPUS.tsv [WORKDIR] [QUERIES_PER_CLASS] [BUTLER PACKAGE]\n", argv[0]);
        return 2;
    }
    std::string work;
    if (argc > 2) {
        work = argv[2];
        mkdir(work.c_str(), 0700);
    } else {
        char tmpl[] = "/tmp/bench-query-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        work = tmpl;
    }
    // A count on the command line wins; otherwise checking uses 200 queries a class and timing 40.
    int per_class = argc > 3 ? std::atoi(argv[3]) : check ? 200 : 40;
    // The butler is used only if the package is named as well; one without the other is ignored.
    std::string butler = argc > 5 ? argv[4] : "", package = argc > 5 ? argv[5] : "";
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = self_length > 0 ? std::string(self, size_t(self_length)) : argv[0];

    std::vector<Doc> docs = load(argv[1]);
    // A fixed seed makes the same corpus give the same queries from run to run. The one generator
    // passes through vocabulary, make_classes and ranked_queries in that order, so the order of
    // those calls matters.
    std::mt19937 rng(20240601);
    Vocabulary v = vocabulary(docs, rng);
    std::vector<Class> classes = make_classes(docs, v, rng, per_class);
    long long tokens_total = 0;
    for (const Doc& d : docs) tokens_total += (long long)(d.title.size() + d.body.size());
    std::printf("%zu documents, %lld tokens, %zu words; %d queries a class\n", docs.size(), tokens_total, v.df.size(),
                per_class);

    Ours ours;
    Fts5 fts;
    Xap xap;
    // The times are in seconds and include the engine's compaction and FTS5's optimize step.
    double t_ours = micros([&] { ours.build(work + "/hq4", docs); }) / 1e6;
    double t_fts = micros([&] { fts.build(work + "/fts5.db", docs); }) / 1e6;
    double t_xap = micros([&] { xap.build(work + "/xapian", docs); }) / 1e6;
    double n = double(docs.size()), tok = double(tokens_total);
    std::printf("indexing (documents/s): engine %.0f, fts5 %.0f, xapian %.0f; engine/fts5 %.2f, engine/xapian %.2f\n",
                n / t_ours, n / t_fts, n / t_xap, t_fts / t_ours, t_xap / t_ours);
    // Divided by the corpus's own tokens, with title words counted once although all three indexes
    // hold extra data for the title.
    double b_ours = double(tree_bytes(work + "/hq4")) / tok, b_fts = double(tree_bytes(work + "/fts5.db")) / tok,
           b_xap = double(tree_bytes(work + "/xapian")) / tok;
    std::printf("index bytes per token: engine %.2f, fts5 %.2f, xapian %.2f; engine/fts5 %.2f, engine/xapian %.2f\n",
                b_ours, b_fts, b_xap, b_ours / b_fts, b_ours / b_xap);

    std::printf("\nboolean queries, all matching documents\n");
    std::printf("%-16s %10s %10s %10s %10s %10s %10s %8s %8s %8s\n", "class", "ours p50", "p95", "fts5 p50", "p95",
                "xap p50", "p95", "/fts5", "/xapian", "agree");
    int disagreements = 0;
    for (const Class& c : classes) {
        std::vector<double> a, b, x;
        std::vector<std::vector<int>> ra, rb, rx;
        // Checking starts at 1 and so makes a single pass, since its times are of no interest.
        for (int pass = check ? 1 : 0; pass < 2; ++pass) {  // the first pass warms the caches
            for (const Query& q : c.queries) {
                std::vector<uint32_t> d1;
                std::vector<int> d2, d3;
                // The query texts and the Xapian query are made before the clocks start; the
                // engine and FTS5 then parse their texts within the measured time.
                std::string t1 = ours_text(q), t2 = fts5_text(q);
                Xapian::Query q3 = xapian_query(q);
                double m1 = micros([&] { d1 = ours.run(t1); });
                double m2 = micros([&] { d2 = fts.run(t2, q.from_day, q.to_day); });
                double m3 = micros([&] { d3 = xap.run(q3); });
                if (pass == 0) continue;
                a.push_back(m1), b.push_back(m2), x.push_back(m3);
                // Turning the engine's locations into corpus numbers reads a record for each
                // document, so it is done here, after the timing.
                ra.push_back(ours.documents(d1)), rb.push_back(d2), rx.push_back(d3);
            }
        }
        // The engine's sets against FTS5's, whose semantics agree for every
        // class compared; Xapian's differences are shown, not counted.
        int agree = 0;
        for (size_t i = 0; i < ra.size(); ++i) {
            // Vectors are equal only element by element, so all three lists must be in ascending
            // corpus order as well as hold the same documents.
            bool same = ra[i] == rb[i] && rb[i] == rx[i];
            agree += same;
            if (same || !c.compare) continue;
            // Only a difference from FTS5 counts. If the engine and FTS5 agree and Xapian does
            // not, the query lowers the agree column and is printed in check mode, but the exit
            // status stays as it was.
            bool ours_differ = ra[i] != rb[i];
            if (ours_differ) ++disagreements;
            if (ours_differ || check)
                std::printf("  %s: %s (engine %zu, fts5 %zu, xapian %zu documents)\n",
                            ours_differ ? "differs" : "xapian differs", ours_text(c.queries[i]).c_str(), ra[i].size(),
                            rb[i].size(), rx[i].size());
        }
        Times ta = percentiles(a), tb = percentiles(b), tx = percentiles(x);
        // The last two ratios are the engine's p50 over the peer's, so 0.50 means the engine took
        // half the time.
        std::printf("%-16s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %5d/%zu\n", c.name, ta.p50, ta.p95,
                    tb.p50, tb.p95, tx.p50, tx.p95, ta.p50 / tb.p50, ta.p50 / tx.p50, agree, ra.size());
    }

    std::printf("\nranked searches, any of the words, the ten best\n");
    std::printf("%-10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %8s %8s %8s %8s\n", "class", "qdx p50", "p95",
                "+match", "p95", "butler", "p95", "fts5 p50", "p95", "xap p50", "p95", "qdx/xap", "+m/xap", "but/xap",
                "qdx/fts5");
    // Gathers the queries of all four sizes for the memory measurements at the end.
    std::vector<std::vector<std::string>> all_ranked;
    int miscounts = 0;
    for (size_t k = 1; k <= 4; ++k) {
        std::vector<std::vector<std::string>> queries = ranked_queries(docs, v, rng, k, per_class);
        all_ranked.insert(all_ranked.end(), queries.begin(), queries.end());
        std::vector<double> a, am, b, x;
        for (int pass = check ? 1 : 0; pass < 2; ++pass) {
            for (const auto& q : queries) {
                std::string t1 = joined(q, " "), t2 = fts5_or(q);
                double m1 = micros([&] { ours.ranked(t1); });
                // The same words with the flag that demands a matching ranking word, timed apart
                // from the plain search above.
                double m4 = micros([&] { ours.ranked(t1, hq4::QDX_SEARCH_MATCH_TERM); });
                double m2 = micros([&] { fts.ranked(t2); });
                double m3 = micros([&] { xap.ranked(q); });
                if (pass == 0) continue;
                a.push_back(m1), am.push_back(m4), b.push_back(m2), x.push_back(m3);
                if (check) {
                    // Matching a ranking word is what FTS5's OR matches.
                    int32_t hits = 0;
                    // A further search outside the timing fetches the hit count, which covers all
                    // matches and not only the ten returned.
                    ours.ranked(t1, hq4::QDX_SEARCH_MATCH_TERM, &hits);
                    long want = fts.matches(t2);
                    // The increment runs only when the counts differ, so all differences are
                    // counted but only the first five are printed.
                    if (hits != want && miscounts++ < 5)
                        std::printf("  hits differ: %s (%d, fts5 %ld)\n", t1.c_str(), int(hits), want);
                }
            }
        }
        ButlerRun br;
        if (!butler.empty() && !check) {
            br = butler_search(butler, package, work, work + "/hq4", queries);
        }
        Times ta = percentiles(a), tm = percentiles(am), tu = percentiles(br.times), tb = percentiles(b),
              tx = percentiles(x);
        char name[32];
        std::snprintf(name, sizeof name, "%zu word%s", k, k > 1 ? "s" : "");
        // Without butler times percentiles returns zeros, and this flag makes cell print dashes in
        // their place.
        bool timed = !br.times.empty();
        std::printf("%-10s %9.1f %9.1f %9.1f %9.1f %9s %9s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8s %8.2f\n", name, ta.p50,
                    ta.p95, tm.p50, tm.p95, cell("%.1f", tu.p50, timed).c_str(), cell("%.1f", tu.p95, timed).c_str(),
                    tb.p50, tb.p95, tx.p50, tx.p95, ta.p50 / tx.p50, tm.p50 / tx.p50,
                    cell("%.2f", tu.p50 / tx.p50, timed).c_str(), ta.p50 / tb.p50);
    }
    std::printf("times in microseconds; +match is qdx_search as the index object calls it (a result must\n"
                "match a ranking word, hits counted exactly); a ratio is the engine's p50 over the peer's p50\n");

    // Memory is measured in fresh processes, because this one has already held the corpus and
    // built all three indexes, and its peak would include them.
    if (!check) {
        std::string queries = work + "/ranked-queries";
        // Must be written before the children start, as they read their queries from it.
        write_lines(queries, all_ranked);
        // Each child prints its peak and its private memory at the end.
        auto child = [&](const char* engine, const std::string& path) {
            std::istringstream out(run({program, "--search-child", engine, path, queries}));
            std::pair<long, long> r{-1, -1};
            // The figures stay at -1 if the child's output cannot be read as numbers.
            out >> r.first >> r.second;
            return r;
        };
        // The children run one after another, since run waits for each. The base figure is printed
        // beside the others and not subtracted from them.
        auto base = child("none", "-"), p1 = child("ours", work + "/hq4"), p2 = child("fts5", work + "/fts5.db"),
             p3 = child("xapian", work + "/xapian");
        std::printf("\npeak memory of a process running the %zu ranked searches (kB; the same process opening "
                    "nothing: %ld): engine %ld, fts5 %ld, xapian %ld; engine/fts5 %.2f, engine/xapian %.2f\n",
                    all_ranked.size(), base.first, p1.first, p2.first, p3.first, double(p1.first) / double(p2.first),
                    double(p1.first) / double(p3.first));
        std::printf("of it private (not file pages mapped), at the end: none %ld, engine %ld, fts5 %ld, xapian %ld; "
                    "engine/fts5 %.2f, engine/xapian %.2f\n",
                    base.second, p1.second, p2.second, p3.second, double(p1.second) / double(p2.second),
                    double(p1.second) / double(p3.second));
        if (!butler.empty()) {
            ButlerRun br = butler_search(butler, package, work, work + "/hq4", all_ranked);
            std::printf("butler running them: %ld kB\n", br.peak_kb);
        }
    }
    // Status 1 if any boolean set differed from FTS5's or any hit count was off; hit counts are
    // compared in check mode only.
    return disagreements || miscounts ? 1 : 0;
}
