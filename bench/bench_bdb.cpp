// Puts and lookups per second through a database object (with its
// journal flushed after every change), against the same calls made
// straight through the 1.85 interface, in one run.
//   bench_bdb [records]
#include <db_185.h>
#include <fcntl.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/registration.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the same puts and lookups three ways: straight through the 1.85 interface, through the Tcl
// database command, and through that command with -nojournal. Each way has its own new file in a
// temporary directory and uses the same generated keys and values, so the rates can be compared.
// Opening, closing and deleting lie outside the timed loops, while building keys and values lies
// inside them all. A failed operation ends the program, so no rate is printed for a partial run.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The multiplier shares no factor with 1000003, so keys do not repeat within that many records,
// yet come in scattered order: 0, 7919, 15838, and so on.
std::string key_of(int i) { return "entry." + std::to_string(i * 7919 % 1000003); }
// Shaped as a Tcl list of field and value pairs, with a body of 120 characters.
std::string value_of(int i) { return "{subject {Re: item " + std::to_string(i) + "}} {body {" + std::string(120, 'x') + "}}"; }

struct Rates {
    double put, lookup;
};

Rates direct(const std::string& path, int n) {
    DB* db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0660, DB_BTREE, nullptr);
    if (db == nullptr) {
        perror("dbopen");
        exit(1);
    }
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string k = key_of(i), v = value_of(i);
        // The sizes include the terminating zero byte, so it is stored with both key and value;
        // the lookup must build its key the same way to match.
        DBT key{&k[0], k.size() + 1}, val{&v[0], v.size() + 1};
        if (db->put(db, &key, &val, 0) != 0) exit(1);
    }
    double put = n / seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string k = key_of(i);
        DBT key{&k[0], k.size() + 1}, val;
        if (db->get(db, &key, &val, 0) != 0) exit(1);
        // The 1.85 interface returns a pointer into its own memory, good only until a later call,
        // so the value is copied out; the - 1 drops the stored zero byte.
        std::string copy(static_cast<char*>(val.data), val.size - 1);
    }
    double lookup = n / seconds_since(t0);
    db->close(db);
    return {put, lookup};
}

Rates object(Tcl_Interp* interp, const std::string& path, int n, bool journal) {
    std::vector<Tcl_Obj*> open = {Tcl_NewStringObj("bdb_open", -1), Tcl_NewStringObj("db", -1),
                                  Tcl_NewStringObj("-file", -1), Tcl_NewStringObj(path.c_str(), -1),
                                  Tcl_NewStringObj("-mode", -1), Tcl_NewStringObj("rwc", -1)};
    // Tcl_EvalObjv needs words whose reference counts are above zero, hence the increment before
    // each evaluation.
    for (auto* o : open) Tcl_IncrRefCount(o);
    if (Tcl_EvalObjv(interp, int(open.size()), open.data(), 0) != TCL_OK) {
        fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
        exit(1);
    }
    Tcl_Obj* db = Tcl_NewStringObj("db", -1);
    Tcl_Obj* put = Tcl_NewStringObj("put", -1);
    Tcl_Obj* nojournal = Tcl_NewStringObj("-nojournal", -1);
    Tcl_Obj* lookup = Tcl_NewStringObj("lookup", -1);
    // These four words are held for the whole run and reused in each call, so the loops create
    // only the key and value objects.
    for (auto* o : {db, put, nojournal, lookup}) Tcl_IncrRefCount(o);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string k = key_of(i), v = value_of(i);
        Tcl_Obj* key = Tcl_NewStringObj(k.data(), int(k.size()));
        Tcl_Obj* val = Tcl_NewStringObj(v.data(), int(v.size()));
        std::vector<Tcl_Obj*> words = {db, put};
        // The option has to stand between the subcommand and the key, so the word list is built in
        // order.
        if (!journal) words.push_back(nojournal);
        words.push_back(key);
        words.push_back(val);
        Tcl_IncrRefCount(key);
        Tcl_IncrRefCount(val);
        if (Tcl_EvalObjv(interp, int(words.size()), words.data(), 0) != TCL_OK) exit(1);
        // Drops this loop's own reference; the objects are freed here unless the command has kept
        // one.
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(val);
    }
    double put_rate = n / seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string k = key_of(i);
        Tcl_Obj* words[3] = {db, lookup, Tcl_NewStringObj(k.data(), int(k.size()))};
        Tcl_IncrRefCount(words[2]);
        if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) exit(1);
        Tcl_DecrRefCount(words[2]);
    }
    double lookup_rate = n / seconds_since(t0);
    // In Tcl, renaming a command to the empty string deletes it; this frees the name "db" for the
    // next run, after the clock has been read.
    Tcl_Obj* del[3] = {Tcl_NewStringObj("rename", -1), db, Tcl_NewObj()};
    for (auto* o : del) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(interp, 3, del, 0);
    for (auto* o : {db, put, nojournal, lookup}) Tcl_DecrRefCount(o);
    return {put_rate, lookup_rate};
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/bench_bdb.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;

    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // A single-byte encoding, in which each byte stands for one character.
    Tcl_SetSystemEncoding(nullptr, "iso8859-1");
    if (install_command_families(interp, nullptr, nullptr) != TCL_OK) return 1;

    Rates raw = direct(dir + "/direct.db", n);
    Rates journaled = object(interp, dir + "/object.db", n, true);
    Rates unjournaled = object(interp, dir + "/nojournal.db", n, false);

    printf("records: %d\n", n);
    printf("%-34s %12s %12s\n", "", "puts/s", "lookups/s");
    printf("%-34s %12.0f %12.0f\n", "1.85 interface, direct", raw.put, raw.lookup);
    printf("%-34s %12.0f %12.0f\n", "object command, journaled", journaled.put, journaled.lookup);
    printf("%-34s %12.0f %12.0f\n", "object command, put -nojournal", unjournaled.put, unjournaled.lookup);
    // Above 1 the object command is faster, below 1 slower: 50000 puts/s against 200000 direct
    // prints 0.25. The lookup ratio uses the journaled run.
    printf("ratio object/direct: puts %.2f (journaled), %.2f (-nojournal); lookups %.2f\n",
           journaled.put / raw.put, unjournaled.put / raw.put, journaled.lookup / raw.lookup);

    Tcl_DeleteInterp(interp);
    std::string cmd = "rm -rf '" + dir + "'";
    // The exit status also tells whether the temporary directory could be removed.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
