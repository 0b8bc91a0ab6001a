/*
 * Writes sub-index entries through a small heap object whose function pointers lead to the
 * functions here; closing passes the file to hq4_writer_finish and then frees the object, so no
 * call may follow it.
 */
#include "indexlib/subiswf.h"

#include "indexlib/emalloc.h"
#include "indexlib/iswf.h"
#include "indexlib/varint.h"

#include <cstring>

namespace hq4 {

subiswf* subiswf_open(FILE* file, int check) {
    subiswf* w = static_cast<subiswf*>(EMALLOC(sizeof(subiswf)));
    w->put = subiswf_put;
    w->close = subiswf_close;
    w->file = file;
    w->check = check;
    return w;
}

void subiswf_put(subiswf* w, const char* key, uint32_t value, uint32_t offset) {
    varint_put(w->file, value);
    varint_put(w->file, offset + 1);
    fwrite_unlocked(key, 1, std::strlen(key) + 1, w->file);
}

int subiswf_close(subiswf* w) {
    int r = hq4_writer_finish(w->file, w->check);
    EFREE(w);
    return r;
}

}  // namespace hq4
