// The one file that includes the library's 1.85 header.
#include "toolkit/bdb185.h"

#include <db_185.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace bdb185 {

// The library's handle does not keep its access method; we do, and the
// key a walk gave last.
struct Handle {
    // Owned by the handle; close() releases both.
    DB* db;
    Type type;
    // True while last_key holds the key of the preceding successful btree step; the end of a walk
    // or a failure clears it.
    bool walking = false;
    std::string last_key;  // stored form
};

namespace {

DB* raw(const Handle* h) { return h->db; }


// The stored form: the bytes and a terminating NUL.
DBT stored(const std::string& s, std::string& buf) {
    // The DBT points into buf, so the caller must keep buf alive and unchanged until the library
    // call is over. "ab" is stored as 3 bytes.
    buf.assign(s);
    buf.push_back('\0');
    DBT d;
    d.data = &buf[0];
    d.size = buf.size();
    return d;
}

// The library's memory lasts only until its next call: copy at once.
std::string unstored(const DBT& d) {
    const char* p = static_cast<const char*>(d.data);
    size_t n = d.size;
    // Drops one NUL at most, so data that was stored without one comes back whole.
    if (n > 0 && p[n - 1] == '\0') --n;
    return std::string(p, n);
}

int fail(int err) {
    errno = err;
    return -1;
}

// The library's result, with an error number always set on failure.
int done(int r) {
    // 0 and 1 pass through. Callers clear errno before the library call; otherwise an old error
    // number would be reported here in place of EIO.
    if (r >= 0) return r;
    if (errno == 0) errno = EIO;
    return -1;
}

}  // namespace

Handle* open(const std::string& path, int flags, int mode, Type type, const BtreeInfo& btree,
             const HashInfo& hash) {
    // The library would leave a stray temporary file behind.
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        // The library ignores O_EXCL.
        struct stat st;
        // lstat looks at the link itself, so a dangling symbolic link also counts as an existing
        // file.
        if (lstat(path.c_str(), &st) == 0) {
            errno = EEXIST;
            return nullptr;
        }
        flags &= ~O_EXCL;
    }
    BTREEINFO bi;
    HASHINFO hi;
    // The function pointers are not copied below and must be null, which is how the library is
    // told to use its defaults.
    std::memset(&bi, 0, sizeof bi);
    std::memset(&hi, 0, sizeof hi);
    bi.flags = btree.flags;
    bi.cachesize = btree.cachesize;
    bi.maxkeypage = btree.maxkeypage;
    bi.minkeypage = btree.minkeypage;
    bi.psize = btree.psize;
    bi.lorder = btree.lorder;
    hi.bsize = hash.bsize;
    hi.ffactor = hash.ffactor;
    hi.nelem = hash.nelem;
    hi.cachesize = hash.cachesize;
    hi.lorder = hash.lorder;
    errno = 0;
    DB* db = type == Type::hash ? dbopen(path.c_str(), flags, mode, DB_HASH, &hi)
                                : dbopen(path.c_str(), flags, mode, DB_BTREE, &bi);
    if (db == nullptr) {
        if (errno == 0) errno = EINVAL;
        return nullptr;
    }
    Handle* h = new (std::nothrow) Handle{db, type, false, std::string()};
    if (h == nullptr) {
        // Without a wrapper nobody could close the database later. errno is set after the close,
        // which may change it.
        db->close(db);
        errno = ENOMEM;
    }
    return h;
}

Type type_of(const Handle* h) { return h->type; }

// value is written only when the key is found; otherwise it keeps what it had.
int get(Handle* h, const std::string& key, std::string& value) {
    DB* db = raw(h);
    std::string kb;
    DBT k = stored(key, kb);
    DBT v;
    std::memset(&v, 0, sizeof v);
    errno = 0;
    int r = db->get(db, &k, &v, 0);
    if (r == 0) value = unstored(v);
    return done(r);
}

int put(Handle* h, const std::string& key, const std::string& value, unsigned flags) {
    // Btree and hash files take only these two.
    if (flags != 0 && flags != kNoOverwrite) return fail(EINVAL);
    DB* db = raw(h);
    std::string kb, vb;
    DBT k = stored(key, kb);
    DBT v = stored(value, vb);
    errno = 0;
    int r = db->put(db, &k, &v, flags);
    return done(r);
}

int del(Handle* h, const std::string& key) {
    DB* db = raw(h);
    std::string kb;
    DBT k = stored(key, kb);
    errno = 0;
    int r = db->del(db, &k, 0);
    return done(r);
}

// Steps the library's cursor and, for btree files, checks that the keys keep moving in the
// direction of the walk. key and value change only on success.
int seq(Handle* h, std::string& key, std::string& value, unsigned flag) {
    DB* db = raw(h);
    // A hash file is walked forward only.
    if (h->type == Type::hash && flag != kFirst && flag != kNext) return fail(EINVAL);
    std::string kb;
    DBT k = stored(key, kb);
    DBT v;
    std::memset(&v, 0, sizeof v);
    // Only kCursor searches by key; the other positions just receive one, so the library gets an
    // empty DBT.
    if (flag != kCursor) std::memset(&k, 0, sizeof k);
    errno = 0;
    int r = db->seq(db, &k, &v, flag);
    if (r != 0) {
        // The next step then starts a new walk and is not compared with the old key.
        h->walking = false;
        return done(r);
    }
    if (h->type == Type::btree) {
        std::string here(static_cast<const char*>(k.data), k.size);
        // Only kNext and kPrev are compared: after "b", a kNext that gives "a" or "b" again fails.
        // A jump such as kFirst is accepted and becomes the new point of comparison.
        const bool ordered = !h->walking || (flag == kNext && here > h->last_key) ||
                             (flag == kPrev && here < h->last_key) || (flag != kNext && flag != kPrev);
        if (!ordered) {
            h->walking = false;
            return fail(kOutOfOrder);
        }
        h->walking = true;
        h->last_key.swap(here);
    }
    // After a successful call k and v point into library memory, so both are copied before
    // returning.
    key = unstored(k);
    value = unstored(v);
    return 0;
}

std::string error_text(int err) {
    // kOutOfOrder shares its value with EBADMSG, whose system text would not tell the user about a
    // damaged file.
    if (err == kOutOfOrder) return "keys out of order, the database file is damaged";
    return std::strerror(err);
}

void remove_creation_leftover(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/d/x.db" gives "/d/__db.x.db" and plain "x.db" gives "__db.x.db".
    std::string leftover = slash == std::string::npos ? "__db." + path
                                                      : path.substr(0, slash + 1) + "__db." + path.substr(slash + 1);
    // The result is ignored, as usually there is no such file.
    unlink(leftover.c_str());
}

int sync(Handle* h) {
    DB* db = raw(h);
    errno = 0;
    return done(db->sync(db, 0) < 0 ? -1 : 0);
}

int close(Handle* h) {
    DB* db = raw(h);
    // The library handle was fetched first, so the wrapper can go before the close; the caller
    // must not use h again, even after a failure.
    delete h;
    errno = 0;
    return done(db->close(db) < 0 ? -1 : 0);
}

}  // namespace bdb185
