// Writing a handle's pending documents and deletions to disk, and
// compacting, each followed by waiting out the readers and reopening.
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/locks.h"
#include "qsdklib/qdx_internal.h"

namespace hq4 {

namespace {

// What both need before they write: a writable handle, no open document
// (the filter of a document may not commit under it), and no other handle
// of this process on the directory, whose read lock the wait for readers
// would wait for without end, and no result set that still reads the
// index context a reopen would free.
int check_writer(const qdx_handle* h) {
    if (!h->writable) return QDX_UPDATE_ERR;
    if (qdx_doc_open(h)) return QDX_STARTDOC_ERR;
    if (qdx_directory_shared(h) || h->searches > 0) return QDX_SYNC_ERR;
    return QDX_OK;
}

int sync_and_reopen(qdx_handle* h) {
    if (index_locks_sync(&h->locks) != HQ4_OK) return QDX_SYNC_ERR;
    if (index_reopen(h->index) != HQ4_OK) return QDX_MKVIS_IO_ERR;
    return QDX_OK;
}

}  // namespace

int qdx_makestable(qdx_handle* h) {
    int code = check_writer(h);
    if (code != QDX_OK) return code;
    if (h->pending) {
        if (index_queue_doclist(h->index, h->pending) != HQ4_OK) return QDX_ADDDOC_IO_ERR;
        doclist_release(h->pending);
        h->pending = nullptr;
    }
    int version = 0;
    if (index_makestable(h->index, &version) < 0) return QDX_MKSTABLE_IO_ERR;
    return sync_and_reopen(h);
}

int qdx_compact(qdx_handle* h, unsigned char* more) {
    int code = check_writer(h);
    if (code != QDX_OK) return code;
    index_set_update_mode(h->index, 0);
    int version = 0;
    int step = index_compact(h->index, &version);
    if (step < 0) return QDX_COMPACT_IO_ERR;
    code = sync_and_reopen(h);
    if (code != QDX_OK) return code;
    index_set_update_mode(h->index, 1);
    *more = step != 0;
    return QDX_OK;
}

}  // namespace hq4
