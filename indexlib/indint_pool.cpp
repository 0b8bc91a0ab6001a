// Data-file records: paths, ranges, and the pools of read streams that let
// repeated look-ups reuse open streams (and with them the shared file
// objects, buffers and mappings).
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/indint.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

#include <cstring>
#include <string>

namespace hq4 {

namespace {

// With directory "idx", name "d0" and suffix ".1" the result is "idx/d0.1". It is a heap copy that
// the pool owns and pool_free releases.
char* join(const char* directory, const char* name, const char* suffix) {
    std::string p;
    if (name[0] != '/' && directory[0]) {
        p = directory;
        p += '/';
    }
    p += name;
    p += suffix;
    return ESTRDUP(p.c_str());
}

void pool_init(indint_pool* p, char* path) {
    p->path = path;
    p->created = 0;
    p->waiting = 0;
    p->first = 0;
    p->end = 0;
}

// The stream put back last is taken first. It keeps the position its previous user left, so a
// caller seeks before reading.
xstream* pool_get(indint_pool* p) {
    if (p->waiting > 0) return p->streams[--p->waiting];
    xstream* s = hq4_xfopen(p->path, "rb");
    HQ4_CHECK(s, HQ4_ABORT_OPEN, p->path);
    // The count stops at 50 even when more streams are open at once, because no more than that are
    // ever kept idle.
    if (p->created < INDINT_POOL_SIZE) ++p->created;
    return s;
}

void pool_put(indint_pool* p, xstream* s) {
    if (p->waiting < INDINT_POOL_SIZE) {
        p->streams[p->waiting++] = s;
        // Idle streams can't outnumber those opened through the pool; a surplus means one was put
        // back twice or came from elsewhere.
        HQ4_CHECK(p->waiting <= p->created, HQ4_ABORT_INTERNAL, nullptr);
        return;
    }
    // The pool is full, so the stream is closed instead of kept. If 51 are out together, the first
    // 50 returned stay and the last one ends here.
    HQ4_CHECK(s->ops->close(s) == HQ4_OK, HQ4_ABORT_CLOSE, p->path);
    HQ4_CHECK(p->created == INDINT_POOL_SIZE, HQ4_ABORT_INTERNAL, nullptr);
}

void pool_free(indint_pool* p) {
    // Up to 50 opened streams, one still in use leaves waiting below created, and this stops the
    // pool from going away under its user.
    HQ4_CHECK(p->waiting == p->created, HQ4_ABORT_INTERNAL, nullptr);
    while (p->waiting > 0) {
        xstream* s = p->streams[--p->waiting];
        HQ4_CHECK(s->ops->close(s) == HQ4_OK, HQ4_ABORT_CLOSE, p->path);
    }
    p->created = 0;
    EFREE(p->path);
    p->path = nullptr;
}

uint32_t measure(const char* path, int allow_missing) {
    long size = os_file_size(path);
    if (size < 0) {
        HQ4_CHECK(allow_missing, HQ4_ABORT_STAT, path);
        return 0;
    }
    return uint32_t(size);
}

}  // namespace

void indint_datafile_init(indint_datafile* f, const char* directory, const char* name, int slot) {
    f->name = ESTRDUP(name);
    f->slot = slot;
    pool_init(&f->doc, join(directory, name, ""));
    pool_init(&f->dir, join(directory, name, ".1"));
    pool_init(&f->checkpoint, join(directory, name, ".2"));
}

// Checkpoint numbers run on across files: with 3 and 2 checkpoints the ranges are [0,3) and [3,5),
// so a look-up turns number 4 into 4 - 3 = 1 within the second file. A file without checkpoints
// gets first equal to end and is passed over. The divisions drop an incomplete entry at a file's
// tail.
void indint_datafiles_measure(indint_datafile* files, int count, int allow_missing) {
    uint32_t checkpoints = 0;
    for (int i = 0; i < count; ++i) {
        indint_datafile* f = &files[i];
        f->doc.first = 0;
        f->doc.end = measure(f->doc.path, allow_missing) / INDINT_UNIT;
        f->dir.first = 0;
        f->dir.end = measure(f->dir.path, allow_missing) / INDINT_STEP_SIZE;
        f->checkpoint.first = checkpoints;
        checkpoints += measure(f->checkpoint.path, allow_missing) / INDINT_CHECKPOINT_SIZE;
        f->checkpoint.end = checkpoints;
    }
}

void indint_datafile_free(indint_datafile* f) {
    pool_free(&f->doc);
    pool_free(&f->dir);
    pool_free(&f->checkpoint);
    EFREE(f->name);
    f->name = nullptr;
}

// Each file has its own pool, and pool_put doesn't check which file a stream reads, so a stream
// must go back through the function that matches its get.
xstream* indint_get_doc_stream(indint_datafile* f) { return pool_get(&f->doc); }
void indint_put_doc_stream(indint_datafile* f, xstream* s) { pool_put(&f->doc, s); }
xstream* indint_get_dir_stream(indint_datafile* f) { return pool_get(&f->dir); }
void indint_put_dir_stream(indint_datafile* f, xstream* s) { pool_put(&f->dir, s); }
xstream* indint_get_checkpoint_stream(indint_datafile* f) { return pool_get(&f->checkpoint); }
void indint_put_checkpoint_stream(indint_datafile* f, xstream* s) { pool_put(&f->checkpoint, s); }

}  // namespace hq4
