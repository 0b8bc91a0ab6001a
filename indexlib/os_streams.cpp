/*
 * Tells whether a path still names the file behind an open stream, and copies a file into a new
 * one that is handed back open, so that the caller can go on writing after the copied bytes.
 */
#include "indexlib/os_streams.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_result.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

// Data files are copied whole for each commit that extends one.
constexpr size_t COPY_CHUNK = 65536;

}  // namespace

int os_same_file(const char* path, xstream* stream) {
    os_stat_record a, b;
    if (os_stat(path, &a) != HQ4_OK) return 0;
    stream->ops->status(stream, &b);
    // A file changed in place keeps its inode, so time and size must agree as well.
    return a.device == b.device && a.inode == b.inode && a.mtime == b.mtime && a.size == b.size;
}

FILE* os_copy_file(const char* from, const char* to) {
    int in = os_open_read(from);
    if (in == OS_INVALID_HANDLE) return nullptr;
    // This comes before os_create_output, which unlinks whatever the name held.
    xstdio_check_not_open(to);
    FILE* out = os_create_output(to);
    if (!out) {
        os_close(in);
        return nullptr;
    }
    char* chunk = static_cast<char*>(EMALLOC(COPY_CHUNK));
    long n;
    bool failed = false;
    while (!failed && (n = os_read(in, chunk, COPY_CHUNK)) > 0) {
        fwrite_unlocked(chunk, 1, size_t(n), out);
        failed = ferror(out) != 0;
    }
    EFREE(chunk);
    if (!failed) {
        fflush(out);
        // A failed read ends the loop just as the end of the file does; only the sign of n tells
        // them apart.
        failed = n < 0 || ferror(out);
    }
    os_close(in);
    if (failed) {
        fclose(out);
        return nullptr;
    }
    return out;
}

}  // namespace hq4
