// Documents indexed per second through the index engine's interface
// (qdx_newdoc with a filter in C++), through the butler with the Tcl
// binding and a filter procedure, and by SQLite FTS5 on the same
// documents in the same run, each adding or replacing by docid and
// committing every 10000 documents and at the end.
//   bench_qdx_index <corpus.tsv> [butler] [max documents]
// The corpus is large.tsv of make-corpus: docid, yyyy-mm-dd, data, title
// tokens, body tokens, tab-separated.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qsdklib/qdx.h"

using namespace hq4;

namespace {

using Clock = std::chrono::steady_clock;
// Both C++ runs commit when i + 1 is a multiple of this: 25000 documents give commits after 10000
// and 20000, and the final commit takes the last 5000. The Tcl script carries its own literal
// 10000, so a change here has to be made there too.
constexpr size_t kBatch = 10000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// read_corpus fills the five strings by position, so their order here must stay id, date, data,
// title, body.
struct Doc {
    std::string id, date, data, title, body;
    int year = 1970, month = 1, day = 1;
};

// The limit counts accepted documents, not lines: a skipped line does not use it up.
std::vector<Doc> read_corpus(const std::string& path, size_t limit) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Doc> docs;
    std::string line;
    while (docs.size() < limit && std::getline(in, line)) {
        std::vector<std::string> f;
        // Empty fields are kept, so "a", two tabs and "b" give three fields with an empty one in
        // the middle; the field with no tab after it ends the loop.
        for (size_t at = 0;;) {
            size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() < 5) continue;
        Doc d{f[0], f[1], f[2], f[3], f[4]};
        // Parts that sscanf cannot read keep their defaults, so an empty date becomes 1970-1-1.
        std::sscanf(d.date.c_str(), "%d-%d-%d", &d.year, &d.month, &d.day);
        // The year alone is replaced: 1969-12-31 is indexed by the engine as 1970-12-31, while
        // d.date, which FTS5 stores, keeps the original text.
        if (d.year < 1970 || d.year > 2036) d.year = 1970;
        docs.push_back(std::move(d));
    }
    return docs;
}

std::string temp_dir() {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array; the
    // return copies it into a string.
    char tmpl[] = "/tmp/bench_qdx_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void remove_tree(const std::string& dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

// The filter: the title as a field, then the body; the date and the data.
int filter(qdx_handle* h, void* context, uint32_t first, int32_t* out) {
    const Doc& d = *static_cast<const Doc*>(context);
    uint32_t n = 0, m = 0;
    // Location first is left free and the words start at first + 1. With first = 100, n = 3 and m
    // = 5 the title field is 101 to 104, the body starts at 104 and *out is 9.
    int code = qdx_addword(h, d.title.data(), d.title.size(), first + 1, &n);
    // From here on a step runs only while code is still QDX_OK, so the first failure is the one
    // returned.
    if (code == QDX_OK) code = qdx_addfield(h, "title", first + 1, first + 1 + n);
    if (code == QDX_OK) code = qdx_addword(h, d.body.data(), d.body.size(), first + 1 + n, &m);
    if (code == QDX_OK) code = qdx_setdate(h, d.year, d.month, d.day);
    if (code == QDX_OK) code = qdx_setdocdata(h, d.data.data(), d.data.size());
    *out = int32_t(n + m + 1);
    return code;
}

// Turns a result code into an exception that main prints before it returns 1.
void check(int code, const char* what) {
    if (code != QDX_OK) throw std::runtime_error(std::string(what) + ": " + qdx_result_name(code));
}

double run_qdx(const std::vector<Doc>& docs) {
    std::string dir = temp_dir();
    // The clock starts after the directory exists and is read before it is removed, so the time
    // covers the opening, the documents, the commits and the closing.
    auto t0 = Clock::now();
    qdx_handle* h = nullptr;
    check(qdx_open(dir.c_str(), "rw", &h), "qdx_open");
    for (size_t i = 0; i < docs.size(); ++i) {
        int32_t n;
        int code = qdx_newdoc(h, const_cast<Doc*>(&docs[i]), filter, docs[i].id.c_str(), 0, &n);
        // QDX_DOCID_ERR does not stop the run, and the document still counts towards the batch and
        // the rate; the Tcl script lets the same error pass by matching its text.
        if (code != QDX_OK && code != QDX_DOCID_ERR) check(code, "qdx_newdoc");
        if ((i + 1) % kBatch == 0) check(qdx_makestable(h), "qdx_makestable");
    }
    check(qdx_makestable(h), "qdx_makestable");
    qdx_close(h);
    double s = seconds_since(t0);
    remove_tree(dir);
    return s;
}

void sql(sqlite3* db, const char* text) {
    char* message = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied first because it belongs to SQLite's allocator and is gone after
        // sqlite3_free.
        std::string m = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(std::string(text) + ": " + m);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return s;
}

void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so v must stay unchanged until
    // the statement is reset or bound again; the strings of docs outlive the whole loop.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_STATIC);
}

// The same job: a docid table finds an older copy, which is deleted, then
// the document goes into an FTS5 table; a transaction per batch.
double run_fts5(const std::vector<Doc>& docs) {
    std::string dir = temp_dir();
    auto t0 = Clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/fts.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    // In WAL mode NORMAL does not sync at each commit, which bears on the measured rate. The
    // journal mode has to be set before BEGIN, as it cannot change inside a transaction.
    sql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    sql(db, "CREATE VIRTUAL TABLE docs USING fts5(title, body, data UNINDEXED, date UNINDEXED);"
            "CREATE TABLE ids(docid TEXT PRIMARY KEY, rid INTEGER);");
    sqlite3_stmt* find = prepare(db, "SELECT rid FROM ids WHERE docid = ?");
    sqlite3_stmt* drop = prepare(db, "DELETE FROM docs WHERE rowid = ?");
    sqlite3_stmt* add = prepare(db, "INSERT INTO docs(title, body, data, date) VALUES (?, ?, ?, ?)");
    sqlite3_stmt* keep = prepare(db, "INSERT OR REPLACE INTO ids(docid, rid) VALUES (?, ?)");
    sql(db, "BEGIN");
    for (size_t i = 0; i < docs.size(); ++i) {
        const Doc& d = docs[i];
        bind_text(find, 1, d.id);
        // If docid "A" was stored as row 7, row 7 is deleted, the new copy gets a row number of
        // its own, and ids is updated to it below.
        if (sqlite3_step(find) == SQLITE_ROW) {
            sqlite3_bind_int64(drop, 1, sqlite3_column_int64(find, 0));
            sqlite3_step(drop);
            sqlite3_reset(drop);
        }
        // A stepped statement must be reset before its parameters can be bound again for the next
        // document.
        sqlite3_reset(find);
        bind_text(add, 1, d.title);
        bind_text(add, 2, d.body);
        bind_text(add, 3, d.data);
        bind_text(add, 4, d.date);
        if (sqlite3_step(add) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(add);
        bind_text(keep, 1, d.id);
        // Read before keep is stepped, because the insert into ids sets the last row number anew.
        sqlite3_bind_int64(keep, 2, sqlite3_last_insert_rowid(db));
        sqlite3_step(keep);
        sqlite3_reset(keep);
        // A new transaction is opened at once, so the COMMIT after the loop has one to close even
        // when the count is an exact multiple of kBatch or zero.
        if ((i + 1) % kBatch == 0) sql(db, "COMMIT; BEGIN");
    }
    sql(db, "COMMIT");
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* s : {find, drop, add, keep}) sqlite3_finalize(s);
    sqlite3_close(db);
    double s = seconds_since(t0);
    remove_tree(dir);
    return s;
}

// The butler script: each line of the corpus is one document, handed to a
// filter procedure as its path; the script prints its own seconds.
const char kButlerScript[] = R"(
proc text-index {args} {return corpus_filter}
proc corpus_filter {line obj loc} {
    lassign [split $line \t] id date data title body
    set n [$obj addword $title [expr {$loc + 1}]]
    $obj field title [expr {$loc + 1}] [expr {$loc + 1 + $n}]
    set m [$obj addword $body [expr {$loc + 1 + $n}]]
    if {[scan $date %d-%d-%d y mo d] == 3 && $y >= 1970 && $y <= 2036} {
        $obj setdate [expr {(($y - 1900) * 12 + $mo - 1) * 31 + $d - 1}]
    }
    $obj setdata $data
    return [expr {$n + $m + 1}]
}
# Run as butler, argv starts with the script's own name.
lassign [lrange $argv end-2 end] corpus index limit
set t0 [clock microseconds]
hq4_open ix $index rw
set f [open $corpus r]
fconfigure $f -translation binary
set i 0
while {$i < $limit && [gets $f line] >= 0} {
    set id [lindex [split $line \t] 0]
    if {[catch {ix document $line corpus $id} m] && ![string match *QDX_DOCID_ERR $m]} {error $m}
    incr i
    if {$i % 10000 == 0} {ix makestable}
}
ix makestable
ix close
puts [expr {([clock microseconds] - $t0) / 1e6}]
)";

// Builds a private home holding the program, its settings, the package and the script, then reads
// the seconds the script prints. Process start is outside that time, but reading and splitting the
// corpus is inside it, unlike in the C++ runs.
double run_butler(const std::string& butler, const std::string& corpus, size_t limit) {
    std::string home = temp_dir();
    std::string index = home + "/index";
    mkdir(index.c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // butler starts.
    std::ofstream(home + "/bench.tcl") << kButlerScript;
    std::ofstream(home + "/znt.rc") << "Vek_BaseDirectory " << home << "\n";
    // The butler finds znt.rc beside itself; the sample package is beside
    // the build's butler.
    std::string dir = butler.substr(0, butler.rfind('/'));
    std::string copy = "cp '" + butler + "' '" + home + "/butler' && cp '" + dir + "/../sample/zntbase.tpl' '" + home + "/'";
    if (std::system(copy.c_str()) != 0) throw std::runtime_error("cannot set up the butler");
    // The script takes the last three arguments as corpus, index and limit, so their order here
    // must match.
    std::string cmd = "'" + home + "/butler' '" + home + "/bench.tcl' '" + corpus + "' '" + index + "' " +
                      std::to_string(limit);
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {0};
    // Stays negative when nothing is printed, and atof gives 0 for text that is no number; both
    // are caught by s <= 0 below.
    double s = -1;
    if (p && std::fgets(buf, sizeof buf, p)) s = std::atof(buf);
    if (!p || pclose(p) != 0 || s <= 0) throw std::runtime_error("the butler run failed");
    remove_tree(home);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus.tsv> [butler] [max documents]\n", argv[0]);
        return 2;
    }
    std::string corpus = argv[1];
    std::string butler = argc > 2 ? argv[2] : "";
    // Without a third argument the limit is the largest size_t. An empty second argument sets a
    // limit and leaves the butler run out.
    size_t limit = argc > 3 ? size_t(std::atol(argv[3])) : size_t(-1);
    try {
        std::vector<Doc> docs = read_corpus(corpus, limit);
        double n = double(docs.size());
        double fts = run_fts5(docs);
        double qdx = run_qdx(docs);
        std::printf("documents: %zu\n", docs.size());
        std::printf("SQLite FTS5:      %9.0f docs/s\n", n / fts);
        // The ratio divides times the other way round, which equals the ratio of the rates: 20 s
        // for FTS5 and 10 s here give 2.00.
        std::printf("qdx_newdoc (C++): %9.0f docs/s  ratio to FTS5 %.2f\n", n / qdx, fts / qdx);
        if (!butler.empty()) {
            double tcl = run_butler(butler, corpus, docs.size());
            std::printf("butler (Tcl):     %9.0f docs/s  ratio to FTS5 %.2f\n", n / tcl, fts / tcl);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
