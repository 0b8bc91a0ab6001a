// Boolean query latency of the index engine against SQLite FTS5 and
// Xapian on the same documents and the same queries, per query class: the
// time from the query text to the full set of matching documents, p50 and
// p95 over the class's queries, and the ratio to the faster peer. Where
// the three engines' semantics agree their document sets are compared.
//
//   bench_query CORPUS.tsv [WORKDIR] [QUERIES_PER_CLASS]
//
// CORPUS.tsv is a corpus of the benchmark corpus builder (docid, date,
// data, title tokens, body tokens); WORKDIR (default a fresh directory
// under /tmp) receives the three indexes.
#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_result.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"

#include <sqlite3.h>
#include <sys/stat.h>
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

struct Doc {
    std::string docid, data;
    int year, month, day;
    std::vector<std::string> title, body;
};

// ---- the engine: one index directory, written by one commit and compacted

struct Ours {
    hq4::index_object* ix = nullptr;
    hq4::index_context* context = nullptr;
    std::unordered_map<std::string, int> by_docid;

    void build(const std::string& path, const std::vector<Doc>& docs) {
        using namespace hq4;
        mkdir(path.c_str(), 0700);
        index_init();
        int version = -1;
        ix = index_open(path.c_str(), &version);
        if (!ix) {
            std::fprintf(stderr, "cannot open an index in %s\n", path.c_str());
            std::exit(1);
        }
        doclist* list = doclist_new(ix);
        char buf[300];
        for (size_t i = 0; i < docs.size(); ++i) {
            const Doc& d = docs[i];
            by_docid[d.docid] = int(i);
            uint32_t first = doclist_startdoc(list);
            std::snprintf(buf, sizeof(buf), HQ4_DOCID_FORMAT, d.docid.c_str());
            doclist_addword(list, buf, first);
            uint32_t at = first + 1;
            for (const std::string& w : d.title) doclist_addword(list, w.c_str(), at++);
            for (const std::string& w : d.body) doclist_addword(list, w.c_str(), at++);
            if (!d.title.empty()) {
                doclist_addword(list, " [title", first + 1);
                doclist_addword(list, " ]title", first + uint32_t(d.title.size()));
            }
            if (!d.body.empty()) {
                doclist_addword(list, " [body", first + 1 + uint32_t(d.title.size()));
                doclist_addword(list, " ]body", at - 1);
            }
            int32_t time = date_make(d.year, d.month - 1, d.day);
            char dates[DATE_LEVELS][DATE_WORD_SIZE];
            date_words(time, dates);
            for (auto& w : dates) doclist_addword(list, w, first);
            std::string record(4, '\0');
            std::snprintf(&record[0], 4, "%03d", int(d.docid.size() + 1));
            record.resize(3);
            record += d.docid;
            record += '\0';
            record += d.data.substr(0, 1000);
            doclist_enddoc(list, date_day(time), record.data(), uint32_t(record.size()));
        }
        index_queue_doclist(ix, list);
        doclist_release(list);
        if (index_makestable(ix, &version) != HQ4_OK || index_reopen(ix) != HQ4_OK) {
            std::fprintf(stderr, "commit failed\n");
            std::exit(1);
        }
        // Compacted, as the index stands once its background work is done.
        for (;;) {
            int more = index_compact(ix, &version);
            if (more < 0 || index_reopen(ix) != HQ4_OK) {
                std::fprintf(stderr, "compaction failed\n");
                std::exit(1);
            }
            if (!more) break;
        }
        context = index_context_acquire(ix);
    }

    // The end locations of the matching documents.
    std::vector<uint32_t> run(const std::string& text) {
        using namespace hq4;
        std::vector<uint32_t> out;
        char error[QTREE_ERROR_SIZE];
        int limit;
        qnode* root = qtree_parse_index(context, text.c_str(), error, sizeof(error), &limit);
        if (!root) {
            std::fprintf(stderr, "query %s: %s\n", text.c_str(), error);
            return out;
        }
        isr* r = qtree_exec_index_scoped(context, root, nullptr);
        qtree_free(root);
        if (!r) return out;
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
            std::string id = n > 3 ? std::string(record + 3, strnlen(record + 3, size_t(n) - 3)) : "";
            auto it = by_docid.find(id);
            out.push_back(it == by_docid.end() ? -1 : it->second);
        }
        return out;
    }
};


using clock_type = std::chrono::steady_clock;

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
        for (;;) {
            size_t j = line.find('\t', i);
            f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
            if (j == std::string::npos) break;
            i = j + 1;
        }
        if (f.size() < 5) continue;
        Doc d;
        d.docid = f[0];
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
    sqlite3_stmt* match = nullptr;
    sqlite3_stmt* match_days = nullptr;

    void build(const std::string& path, const std::vector<Doc>& docs) {
        std::remove(path.c_str());
        check(sqlite3_open(path.c_str(), &db));
        exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        exec("CREATE VIRTUAL TABLE t USING fts5(text, title, day UNINDEXED, tokenize='ascii')");
        exec("BEGIN");
        sqlite3_stmt* ins;
        check(sqlite3_prepare_v2(db, "INSERT INTO t(rowid, text, title, day) VALUES (?, ?, ?, ?)", -1, &ins, nullptr));
        for (size_t i = 0; i < docs.size(); ++i) {
            std::string text, title;
            for (const std::string& w : docs[i].title) title += w + " ";
            text = title;
            for (const std::string& w : docs[i].body) text += w + " ";
            sqlite3_bind_int64(ins, 1, (long long)i + 1);
            sqlite3_bind_text(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 4, day_number(docs[i].year, docs[i].month, docs[i].day));
            if (sqlite3_step(ins) != SQLITE_DONE) fail();
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        exec("INSERT INTO t(t) VALUES('optimize')");
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &match, nullptr));
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? AND day BETWEEN ? AND ?", -1, &match_days,
                                 nullptr));
    }

    std::vector<int> run(const std::string& q, int from_day, int to_day) {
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
    void fail() {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
};

struct Xap {
    Xapian::Database db;

    void build(const std::string& path, const std::vector<Doc>& docs) {
        Xapian::WritableDatabase w(path, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
        w.begin_transaction(false);
        for (size_t i = 0; i < docs.size(); ++i) {
            Xapian::Document d;
            Xapian::termpos pos = 1;
            for (const std::string& t : docs[i].title) {
                d.add_posting(t, pos);
                d.add_posting("S" + t, pos);
                ++pos;
            }
            for (const std::string& t : docs[i].body) d.add_posting(t, pos++);
            d.add_value(0, Xapian::sortable_serialise(day_number(docs[i].year, docs[i].month, docs[i].day)));
            w.replace_document(Xapian::docid(i + 1), d);
        }
        w.commit_transaction();
        w.close();
        db = Xapian::Database(path);
    }

    std::vector<int> run(const Xapian::Query& q) {
        Xapian::Enquire e(db);
        e.set_query(q);
        e.set_weighting_scheme(Xapian::BoolWeight());
        e.set_docid_order(Xapian::Enquire::ASCENDING);
        Xapian::MSet m = e.get_mset(0, db.get_doccount());
        std::vector<int> out;
        out.reserve(m.size());
        for (Xapian::MSetIterator it = m.begin(); it != m.end(); ++it) out.push_back(int(*it) - 1);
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
    int from_day = -1, to_day = -1;  // DATES: days since 1970
    int from[3] = {0, 0, 0}, to[3] = {0, 0, 0};  // year, month, day
};

struct Class {
    const char* name;
    std::vector<Query> queries;
    bool compare = true;
};

std::string ours_text(const Query& q) {
    const std::vector<std::string>& w = q.words;
    switch (q.kind) {
    case Kind::WORD: return w[0];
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
        std::snprintf(b, sizeof(b), "%s & [%d/%d/%d - %d/%d/%d]", w[0].c_str(), q.from[2], q.from[1], q.from[0],
                      q.to[2], q.to[1], q.to[0]);
        return b;
    }
    case Kind::TITLE: return "title:" + w[0];
    }
    return "";
}

std::string fts5_text(const Query& q) {
    const std::vector<std::string>& w = q.words;
    switch (q.kind) {
    case Kind::WORD:
    case Kind::DATES: return "text : " + w[0];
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
        return XQ(XQ::OP_PHRASE, parts.begin(), parts.end(), 2);
    }
    case Kind::NEAR: {
        // A window of 11 positions: at most 10 apart.
        std::vector<XQ> parts{XQ(w[0]), XQ(w[1])};
        return XQ(XQ::OP_NEAR, parts.begin(), parts.end(), 11);
    }
    case Kind::PREFIX: return XQ(XQ::OP_WILDCARD, w[0]);
    case Kind::AND_NOT: return XQ(XQ::OP_AND_NOT, XQ(w[0]), XQ(w[1]));
    case Kind::DATES:
        return XQ(XQ::OP_FILTER, XQ(w[0]),
                  XQ(XQ::OP_VALUE_RANGE, 0, Xapian::sortable_serialise(q.from_day),
                     Xapian::sortable_serialise(q.to_day)));
    case Kind::TITLE: return XQ("S" + w[0]);
    }
    return XQ();
}

struct Vocabulary {
    std::vector<std::pair<std::string, int>> by_df;  // ascending document frequency
    std::unordered_map<std::string, int> df, title_df;
    std::vector<std::pair<std::string, std::string>> bigrams;  // adjacent pairs, sampled
};

bool keyword(const std::string& w) {
    return w == "and" || w == "or" || w == "not" || w == "near" || w == "within";
}

Vocabulary vocabulary(const std::vector<Doc>& docs, std::mt19937& rng) {
    Vocabulary v;
    for (const Doc& d : docs) {
        std::set<std::string> seen, title;
        for (const std::string& t : d.title) seen.insert(t), title.insert(t);
        for (const std::string& t : d.body) seen.insert(t);
        for (const std::string& t : seen) ++v.df[t];
        for (const std::string& t : title) ++v.title_df[t];
        std::vector<std::string> all = d.title;
        all.insert(all.end(), d.body.begin(), d.body.end());
        if (all.size() >= 2 && rng() % 50 == 0) {
            size_t i = rng() % (all.size() - 1);
            if (!keyword(all[i]) && !keyword(all[i + 1])) v.bigrams.push_back({all[i], all[i + 1]});
        }
    }
    for (const auto& kv : v.df)
        if (!keyword(kv.first)) v.by_df.push_back(kv);
    std::sort(v.by_df.begin(), v.by_df.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    return v;
}

// A word whose document frequency lies in [lo, hi].
std::string word_between(const Vocabulary& v, std::mt19937& rng, int lo, int hi) {
    auto first = std::lower_bound(v.by_df.begin(), v.by_df.end(), lo,
                                  [](const auto& p, int x) { return p.second < x; });
    auto last = std::upper_bound(v.by_df.begin(), v.by_df.end(), hi,
                                 [](int x, const auto& p) { return x < p.second; });
    if (first >= last) return v.by_df.back().first;
    return (first + long(rng() % size_t(last - first)))->first;
}

std::vector<Class> make_classes(const std::vector<Doc>& docs, const Vocabulary& v, std::mt19937& rng, int n) {
    int total = int(docs.size());
    auto rare = [&] { return word_between(v, rng, 5, 20); };
    auto medium = [&] { return word_between(v, rng, total / 1000, total / 200); };
    auto common = [&] { return word_between(v, rng, total / 50, total / 5); };
    std::vector<Class> out;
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
        const auto& b = v.bigrams[rng() % v.bigrams.size()];
        return Query{Kind::PHRASE, {b.first, b.second}};
    });
    add("NEAR within 10", [&] {
        const auto& b = v.bigrams[rng() % v.bigrams.size()];
        return Query{Kind::NEAR, {b.second, b.first}};
    });
    // Prefixes of four letters with 2 to 50 words: the engine keeps the 50
    // most frequent words of an expansion, the peers all of them.
    std::map<std::string, int> prefixes;
    for (const auto& kv : v.df)
        if (kv.first.size() > 4 && std::isalpha((unsigned char)kv.first[0])) ++prefixes[kv.first.substr(0, 4)];
    std::vector<std::string> usable;
    for (const auto& kv : prefixes)
        if (kv.second >= 2 && kv.second <= 50 && !v.df.count(kv.first)) usable.push_back(kv.first);
    add("prefix of 4", [&] { return Query{Kind::PREFIX, {usable[rng() % usable.size()]}}; });
    add("AND NOT", [&] { return Query{Kind::AND_NOT, {medium(), common()}}; });
    add("word in dates", [&] {
        Query q{Kind::DATES, {common()}};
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
        do w = medium();
        while (!v.title_df.count(w));
        return Query{Kind::TITLE, {w}};
    });
    return out;
}

struct Times {
    double p50, p95;
};

Times percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double f) { return us[std::min(us.size() - 1, size_t(f * double(us.size())))]; };
    return {at(0.5), at(0.95)};
}

template <typename F>
double micros(F f) {
    auto t = clock_type::now();
    f();
    return std::chrono::duration<double, std::micro>(clock_type::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS.tsv [WORKDIR] [QUERIES_PER_CLASS]\n", argv[0]);
        return 2;
    }
    std::string work;
    if (argc > 2) {
        work = argv[2];
    } else {
        char tmpl[] = "/tmp/bench-query-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        work = tmpl;
    }
    int per_class = argc > 3 ? std::atoi(argv[3]) : 40;

    std::vector<Doc> docs = load(argv[1]);
    std::mt19937 rng(20240601);
    Vocabulary v = vocabulary(docs, rng);
    std::vector<Class> classes = make_classes(docs, v, rng, per_class);
    std::printf("%zu documents, %zu words; %d queries a class\n", docs.size(), v.df.size(), per_class);

    Ours ours;
    Fts5 fts;
    Xap xap;
    double t_ours = micros([&] { ours.build(work + "/hq4", docs); });
    double t_fts = micros([&] { fts.build(work + "/fts5.db", docs); });
    double t_xap = micros([&] { xap.build(work + "/xapian", docs); });
    std::printf("build seconds: engine %.1f, fts5 %.1f, xapian %.1f\n", t_ours / 1e6, t_fts / 1e6, t_xap / 1e6);

    std::printf("%-16s %10s %10s %10s %10s %10s %10s %8s %8s\n", "class", "ours p50", "p95", "fts5 p50", "p95",
                "xap p50", "p95", "/faster", "agree");
    int disagreements = 0;
    for (const Class& c : classes) {
        std::vector<double> a, b, x;
        std::vector<std::vector<int>> ra, rb, rx;
        for (int pass = 0; pass < 2; ++pass) {  // the first pass warms the caches
            for (const Query& q : c.queries) {
                std::vector<uint32_t> d1;
                std::vector<int> d2, d3;
                std::string t1 = ours_text(q), t2 = fts5_text(q);
                Xapian::Query q3 = xapian_query(q);
                double m1 = micros([&] { d1 = ours.run(t1); });
                double m2 = micros([&] { d2 = fts.run(t2, q.from_day, q.to_day); });
                double m3 = micros([&] { d3 = xap.run(q3); });
                if (pass == 0) continue;
                a.push_back(m1), b.push_back(m2), x.push_back(m3);
                ra.push_back(ours.documents(d1)), rb.push_back(d2), rx.push_back(d3);
            }
        }
        int agree = 0;
        for (size_t i = 0; i < ra.size(); ++i) {
            bool same = ra[i] == rb[i] && rb[i] == rx[i];
            agree += same;
            if (!same && c.compare && disagreements++ < 5)
                std::printf("  differs: %s (%zu, %zu, %zu documents)\n", ours_text(c.queries[i]).c_str(), ra[i].size(),
                            rb[i].size(), rx[i].size());
        }
        Times ta = percentiles(a), tb = percentiles(b), tx = percentiles(x);
        double faster = std::min(tb.p50, tx.p50);
        std::printf("%-16s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f %5d/%zu\n", c.name, ta.p50, ta.p95, tb.p50,
                    tb.p95, tx.p50, tx.p95, ta.p50 / faster, agree, ra.size());
    }
    std::printf("times in microseconds; /faster is the engine's p50 over the faster peer's p50\n");
    return disagreements ? 1 : 0;
}
