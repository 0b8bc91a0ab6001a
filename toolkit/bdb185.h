// Our narrow view of the 1.85 database interface. Only bdb185.cpp speaks
// to the library, so its names stay out of the rest of the code.
//
// Keys and values are byte strings; each is stored with a terminating NUL
// byte, and read back without it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace bdb185 {

enum class Type { btree, hash };

// Open information, field for field as the library takes it (the
// function fields are always the library's defaults).
struct BtreeInfo {
    uint32_t flags = 0;
    uint32_t cachesize = 0;
    uint32_t maxkeypage = 0;
    uint32_t minkeypage = 0;
    uint32_t psize = 0;
    int lorder = 0;
};
struct HashInfo {
    uint32_t bsize = 0;
    uint32_t ffactor = 0;
    uint32_t nelem = 0;
    uint32_t cachesize = 0;
    int lorder = 0;
};

// Walk positions and put flags, with the library's values.
enum : unsigned {
    kCursor = 1,
    kFirst = 3,
    kLast = 6,
    kNext = 7,
    kNoOverwrite = 8,
    kPrev = 9,
    kSetCursor = 10,
};

struct Handle;

// Opens (or creates) a database file; flags are open(2) flags, and
// O_EXCL with O_CREAT refuses an existing file. Null with errno set on
// failure.
Handle* open(const std::string& path, int flags, int mode, Type type, const BtreeInfo& btree,
             const HashInfo& hash);
Type type_of(const Handle* db);

// Each returns 0 on success, 1 for "not found" (get, del, seq at the end)
// or "exists" (put with kNoOverwrite), -1 with errno set on failure.
//
// A walk of a btree file with kNext (kPrev) that meets a key not above
// (below) the one it gave before fails with kOutOfOrder: the file is
// damaged, and walking on could go round in a loop of pages for ever.
int get(Handle* db, const std::string& key, std::string& value);
int put(Handle* db, const std::string& key, const std::string& value, unsigned flags);
int del(Handle* db, const std::string& key);
// key is the search key for kCursor and receives the record's key.
int seq(Handle* db, std::string& key, std::string& value, unsigned flag);
int sync(Handle* db);
// Frees the handle whatever the outcome.
int close(Handle* db);

// The errno of a walk that met its keys out of order.
constexpr int kOutOfOrder = EBADMSG;
// The text of an error number: strerror, or the out-of-order message.
std::string error_text(int err);

// Removes what the library leaves of a file it failed to create at path
// (it builds a new file under a temporary name beside it), so that a later
// creation does not wait for a creator that is gone. Only for a file that
// one owner creates.
void remove_creation_leftover(const std::string& path);

}  // namespace bdb185
