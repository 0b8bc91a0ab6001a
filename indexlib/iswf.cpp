#include "indexlib/iswf.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/os.h"
#include "indexlib/varint.h"

#include <cstring>

namespace hq4 {

iswf* iswf_open(FILE* file, int check) {
    iswf* w = static_cast<iswf*>(EMALLOC(sizeof(iswf)));
    w->last = 0;
    w->prev_key[0] = '\0';
    w->put_loc = iswf_put_loc;
    w->put_key = iswf_put_key;
    w->close = iswf_close;
    w->tell = iswf_tell;
    w->file = file;
    w->check = check;
    return w;
}

void iswf_put_key(iswf* w, const char* key, uint32_t first) {
    size_t len = std::strlen(key);
    HQ4_CHECK(len <= size_t(HQ4_MAX_KEY), HQ4_ABORT_INTERNAL, nullptr);
    if (w->last != 0) putc_unlocked(0, w->file);
    size_t p = 0;
    while (key[p] && key[p] == w->prev_key[p]) ++p;
    varint_put(w->file, uint32_t(p + 1));
    fwrite_unlocked(key + p, 1, len - p + 1, w->file);
    std::memcpy(w->prev_key + p, key + p, len - p + 1);
    w->last = first;
    varint_put(w->file, first);
}

void iswf_put_loc(iswf* w, uint32_t value) {
    varint_put(w->file, value - w->last);
    w->last = value;
}

long iswf_tell(iswf* w) { return std::ftell(w->file); }

int hq4_writer_finish(FILE* file, int check) {
    bool failed = std::fflush(file) != 0 || std::ferror(file);
    if (check && os_fflush_check(file) != HQ4_OK) failed = true;
    if (std::fclose(file) != 0) failed = true;
    return failed ? HQ4_FAILED : HQ4_OK;
}

int iswf_close(iswf* w) {
    std::fputc(0, w->file);
    int r = hq4_writer_finish(w->file, w->check);
    EFREE(w);
    return r;
}

}  // namespace hq4
