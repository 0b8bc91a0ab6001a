// Building an index from the benchmark corpus through the engine's writer
// layer, against SQLite FTS5 on the same documents in the same run:
// documents per second of a bulk build (a commit every 1000 documents,
// then compaction until no work remains), index bytes per corpus token and
// peak memory, each engine in a process of its own; then the cost of one
// commit and one whole compaction cycle after adding a single document,
// at 10,000 and 40,000 documents and the whole corpus.
//   bench_index_build <corpus.tsv> <work directory> [documents]
// The corpus is large.tsv of make-corpus (docid, date, data, title tokens,
// body tokens, tab-separated); the work directory lies on the disk to
// measure (both engines sync to it).
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/locks.h"
#include "indexlib/special_words.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

using namespace hq4;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kCommitEvery = 1000;

struct Doc {
    std::string id, data, title, body;
    unsigned days = 0;
};

// Reads the corpus one document at a time.
class Corpus {
public:
    explicit Corpus(const char* path) : in_(path) {}
    bool next(Doc* d) {
        std::string line;
        if (!std::getline(in_, line)) return false;
        std::string f[5];
        size_t p = 0;
        for (int i = 0; i < 5; ++i) {
            size_t q = i < 4 ? line.find('\t', p) : line.size();
            if (q == std::string::npos) q = line.size();
            f[i] = line.substr(p, q - p);
            p = q + 1;
        }
        d->id = f[0];
        d->data = f[2];
        d->title = f[3];
        d->body = f[4];
        struct tm tm = {};
        tm.tm_year = std::atoi(f[1].c_str()) - 1900;
        tm.tm_mon = std::atoi(f[1].c_str() + 5) - 1;
        tm.tm_mday = std::atoi(f[1].c_str() + 8);
        d->days = unsigned(timegm(&tm) / 86400);
        return true;
    }

private:
    std::ifstream in_;
};

size_t count_tokens(const std::string& s) {
    size_t n = 0;
    bool in = false;
    for (char c : s) {
        if (c != ' ' && !in) ++n;
        in = c != ' ';
    }
    return n;
}

// The document as the programming interface lays it out: the docid word
// and the 16 date words at the first location, the title between its
// field bounds, then the body.
void add_document(doclist* list, const Doc& d) {
    uint32_t first = doclist_startdoc(list);
    doclist_addword(list, (" I" + d.id).c_str(), first);
    uint32_t loc = first;
    auto add_words = [&](const std::string& text) {
        size_t p = 0;
        while (p < text.size()) {
            size_t q = text.find(' ', p);
            if (q == std::string::npos) q = text.size();
            if (q > p) doclist_addword(list, text.substr(p, q - p).c_str(), ++loc);
            p = q + 1;
        }
    };
    if (!d.title.empty()) {
        doclist_addword(list, " [title", loc + 1);
        add_words(d.title);
        doclist_addword(list, " ]title", loc);
    }
    add_words(d.body);
    char dates[DATE_LEVELS][DATE_WORD_SIZE];
    date_words(int32_t(d.days * 86400), dates);
    for (auto& w : dates) doclist_addword(list, w, first);
    std::string record = std::to_string(1000 + d.id.size() + 1).substr(1) + d.id + std::string(1, '\0') + d.data;
    doclist_enddoc(list, d.days, record.data(), uint32_t(record.size()));
}

// The engine's writing handle, stepping as the programming interface does.
struct Writer {
    index_locks locks{};
    index_object* ix = nullptr;
    doclist* list = nullptr;

    explicit Writer(const std::string& dir) {
        index_init();
        if (index_locks_open(&locks, dir.c_str(), "rw") != 0) std::abort();
        int version;
        ix = index_open(dir.c_str(), &version);
        if (!ix) std::abort();
        index_attach_locks(ix, &locks);
    }
    ~Writer() {
        if (list) doclist_release(list);
        index_close(ix);
        index_locks_close(&locks);
    }
    void add(const Doc& d) {
        if (!list) list = doclist_new(ix);
        add_document(list, d);
    }
    void sync_and_reopen() {
        if (index_locks_sync(&locks) != 0 || index_reopen(ix) != 0) std::abort();
    }
    void commit() {
        if (list) {
            index_queue_doclist(ix, list);
            doclist_release(list);
            list = nullptr;
        }
        int version;
        if (index_makestable(ix, &version) != 0) std::abort();
        sync_and_reopen();
    }
    // Compaction steps until none is left, the mode put back to 1 after
    // each as the programming interface does.
    int compact_all() {
        int steps = 0, more, version;
        do {
            more = index_compact(ix, &version);
            if (more < 0) std::abort();
            sync_and_reopen();
            index_set_update_mode(ix, 1);
            ++steps;
        } while (more != 0);
        return steps;
    }
};

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

long long directory_bytes(const std::string& dir) {
    long long n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n += file_size(dir + "/" + e->d_name);
        closedir(d);
    }
    return n;
}

// The bytes of the files the dataset in force names; *data gets those of
// the data files (the stored records).
long long live_bytes(index_context* c, long long* data) {
    long long n = file_size(std::string(c->directory) + "/dataset");
    for (int t = 0; t < c->nonempty_tiers; ++t)
        for (int i = 0; i < c->buckets; ++i) {
            index_bucket& b = c->tiers[t].records[i];
            for (const char* p : {b.loc_path, b.loc_sub_path, b.count_path, b.count_sub_path}) n += file_size(p);
        }
    *data = 0;
    for (int i = 0; i < c->data_used; ++i)
        for (const char* p : {c->data[i].doc.path, c->data[i].dir.path, c->data[i].checkpoint.path})
            *data += file_size(p);
    if (c->locmap_number != -1) n += file_size(c->locmap_path);
    return n + *data;
}

// What a child reports to the parent: up to ten figures.
struct Report {
    double v[10] = {};
};

void send(int fd, const Report& r) {
    if (write(fd, &r, sizeof r) != ssize_t(sizeof r)) std::abort();
}

// Runs fn in a child; its report and its peak resident memory in KB.
template <class F>
Report in_child(F fn, long* peak_kb) {
    int p[2];
    if (pipe(p) != 0) std::abort();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        send(p[1], fn());
        _exit(0);
    }
    close(p[1]);
    Report r;
    if (read(p[0], &r, sizeof r) != ssize_t(sizeof r)) {
        std::fprintf(stderr, "a benchmark child failed\n");
        std::exit(1);
    }
    close(p[0]);
    int st;
    struct rusage ru;
    wait4(pid, &st, 0, &ru);
    *peak_kb = ru.ru_maxrss;
    return r;
}

// One commit, then a whole compaction cycle, after adding one document.
void single_update(Writer& w, const Doc& d, double* commit, double* cycle) {
    auto t0 = Clock::now();
    w.add(d);
    w.commit();
    *commit = since(t0);
    t0 = Clock::now();
    w.compact_all();
    *cycle = since(t0);
}

Doc extra_document(int k) {
    Doc d;
    d.id = "bench-extra-" + std::to_string(k);
    d.days = 19000;
    d.title = "one more document";
    d.body = "added alone to an index that holds many others";
    return d;
}

// compact_each: compaction until no work remains after every commit (the
// binding's update), else only once at the end.
Report engine_bulk(const char* tsv, const std::string& dir, long limit, bool compact_each, size_t* tokens) {
    Writer w(dir);
    Corpus corpus(tsv);
    Doc d;
    long n = 0;
    auto t0 = Clock::now();
    while (n < limit && corpus.next(&d)) {
        w.add(d);
        *tokens += count_tokens(d.title) + count_tokens(d.body);
        if (++n % kCommitEvery == 0) {
            w.commit();
            if (compact_each) w.compact_all();
        }
    }
    w.commit();
    double commits = since(t0);
    w.compact_all();
    Report r;
    r.v[0] = since(t0);
    long long data;
    r.v[2] = double(live_bytes(w.ix->current, &data));
    r.v[1] = double(n);
    r.v[3] = double(data);
    r.v[4] = double(*tokens);
    r.v[8] = double(directory_bytes(dir));
    single_update(w, extra_document(0), &r.v[5], &r.v[6]);
    r.v[7] = commits;
    return r;
}

// The update costs at 10,000 and 40,000 documents.
Report engine_updates(const char* tsv, const std::string& dir) {
    Writer w(dir);
    Corpus corpus(tsv);
    Doc d;
    Report r;
    long n = 0;
    int k = 0;
    for (long mark : {10000L, 40000L}) {
        while (n < mark && corpus.next(&d)) {
            w.add(d);
            if (++n % kCommitEvery == 0) w.commit();
        }
        w.commit();
        w.compact_all();
        single_update(w, extra_document(k + 1), &r.v[2 * k], &r.v[2 * k + 1]);
        ++k;
    }
    return r;
}

void must(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

void exec(sqlite3* db, const char* sql) { must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

void insert(sqlite3_stmt* st, sqlite3* db, const Doc& d) {
    sqlite3_bind_text(st, 1, d.title.data(), int(d.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, d.body.data(), int(d.body.size()), SQLITE_STATIC);
    must(sqlite3_step(st), db);
    sqlite3_reset(st);
}

// FTS5: one row per document with title and body, a transaction per
// 1000; contentless keeps the index alone.
Report fts5_bulk(const char* tsv, const std::string& path, long limit, bool contentless) {
    unlink(path.c_str());
    sqlite3* db;
    must(sqlite3_open(path.c_str(), &db), db);
    exec(db, contentless ? "CREATE VIRTUAL TABLE docs USING fts5(title, body, content='')"
                         : "CREATE VIRTUAL TABLE docs USING fts5(title, body)");
    sqlite3_stmt* st;
    must(sqlite3_prepare_v2(db, "INSERT INTO docs(title, body) VALUES (?, ?)", -1, &st, nullptr), db);
    Corpus corpus(tsv);
    Doc d;
    long n = 0;
    auto t0 = Clock::now();
    exec(db, "BEGIN");
    while (n < limit && corpus.next(&d)) {
        insert(st, db, d);
        if (++n % kCommitEvery == 0) {
            exec(db, "COMMIT");
            exec(db, "BEGIN");
        }
    }
    exec(db, "COMMIT");
    Report r;
    r.v[0] = since(t0);
    r.v[1] = double(n);
    r.v[2] = double(file_size(path));
    t0 = Clock::now();
    exec(db, "BEGIN");
    insert(st, db, extra_document(0));
    exec(db, "COMMIT");
    r.v[5] = since(t0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_index_build corpus.tsv workdir [documents]\n");
        return 1;
    }
    const char* tsv = argv[1];
    std::string work = argv[2];
    long limit = argc > 3 ? std::atol(argv[3]) : 1L << 30;
    std::string ours_dir = work + "/hq4", late_dir = work + "/hq4-late", updates_dir = work + "/hq4-updates";
    for (const std::string& d : {ours_dir, late_dir, updates_dir}) {
        std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
        if (std::system(cmd.c_str()) != 0) return 1;
    }

    long peak_ours, peak_fts, peak_bare, peak_updates;
    Report ours = in_child([&] {
        size_t tokens = 0;
        return engine_bulk(tsv, ours_dir, limit, true, &tokens);
    }, &peak_ours);
    long peak_late;
    Report late = in_child([&] {
        size_t tokens = 0;
        return engine_bulk(tsv, late_dir, limit, false, &tokens);
    }, &peak_late);
    Report fts = in_child([&] { return fts5_bulk(tsv, work + "/fts5.db", limit, false); }, &peak_fts);
    Report bare = in_child([&] { return fts5_bulk(tsv, work + "/fts5-contentless.db", limit, true); }, &peak_bare);
    double n = ours.v[1], tokens = ours.v[4];
    std::printf("documents %.0f, corpus tokens %.0f\n", n, tokens);
    std::printf("bulk build      hq4 %8.2f s %8.0f docs/s   fts5 %8.2f s %8.0f docs/s   "
                "fts5 contentless %8.2f s   speed ratio hq4/fts5 %.2f\n",
                ours.v[0], n / ours.v[0], fts.v[0], n / fts.v[0], bare.v[0], fts.v[0] / ours.v[0]);
    std::printf("  compacting only at the end: hq4 %.2f s (commits %.2f s) %8.0f docs/s, ratio hq4/fts5 %.2f\n",
                late.v[0], late.v[7], n / late.v[0], fts.v[0] / late.v[0]);
    std::printf("bytes per token hq4 %8.2f (records %.2f of it; directory with spares %.2f)   fts5 %8.2f   "
                "fts5 contentless %8.2f   size ratio hq4/fts5 %.2f, hq4/contentless %.2f\n",
                ours.v[2] / tokens, ours.v[3] / tokens, ours.v[8] / tokens, fts.v[2] / tokens,
                bare.v[2] / tokens, ours.v[2] / fts.v[2], ours.v[2] / bare.v[2]);
    std::printf("peak memory     hq4 %8.1f MB   fts5 %8.1f MB   fts5 contentless %8.1f MB   ratio hq4/fts5 %.2f\n",
                peak_ours / 1024.0, peak_fts / 1024.0, peak_bare / 1024.0, double(peak_ours) / double(peak_fts));
    if (limit >= 40000) {
        Report up = in_child([&] { return engine_updates(tsv, updates_dir); }, &peak_updates);
        std::printf("single document at 10000:  commit %.3f s, compaction cycle %.3f s\n", up.v[0], up.v[1]);
        std::printf("single document at 40000:  commit %.3f s, compaction cycle %.3f s\n", up.v[2], up.v[3]);
    }
    std::printf("single document at %.0f: commit %.3f s, compaction cycle %.3f s   (fts5: one row in a "
                "transaction %.3f s)\n",
                n, ours.v[5], ours.v[6], fts.v[5]);
    return 0;
}
