#include "indexlib/os_streams.h"

#include "indexlib/hq4_result.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

namespace hq4 {

int os_same_file(const char* path, xstream* stream) {
    os_stat_record a, b;
    if (os_stat(path, &a) != HQ4_OK) return 0;
    stream->ops->status(stream, &b);
    return a.device == b.device && a.inode == b.inode && a.mtime == b.mtime && a.size == b.size;
}

FILE* os_copy_file(const char* from, const char* to) {
    int in = os_open_read(from);
    if (in == OS_INVALID_HANDLE) return nullptr;
    xstdio_check_not_open(to);
    FILE* out = os_create_output(to);
    if (!out) {
        os_close(in);
        return nullptr;
    }
    char chunk[512];
    long n;
    while ((n = os_read(in, chunk, sizeof chunk)) > 0) {
        fwrite(chunk, 1, size_t(n), out);
        if (ferror(out)) {
            fclose(out);
            os_close(in);
            return nullptr;
        }
    }
    fflush(out);
    if (n < 0 || ferror(out)) {
        fclose(out);
        os_close(in);
        return nullptr;
    }
    os_close(in);
    return out;
}

}  // namespace hq4
