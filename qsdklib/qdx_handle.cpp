/*
 * Opens and closes the handles through which a process uses an index directory, and keeps the open
 * ones on a list linked through next_open. qdx_open takes the locks before it opens the index and
 * puts the handle on the list last, so one that failed to open is never found there. qdx_release
 * undoes this, giving up the locks after the index is closed.
 */
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/locks.h"
#include "indexlib/os.h"
#include "qsdklib/qdx_internal.h"

#include <cstdlib>
#include <cstring>

namespace hq4 {

namespace {

// The handles this process has open.
qdx_handle* open_handles = nullptr;

// Device and inode are compared rather than paths, so two spellings of one directory match. A
// handle whose directory could not be read matches none.
bool same_directory(const qdx_handle* a, const qdx_handle* b) {
    return a->dir_known && b->dir_known && a->dir_device == b->dir_device &&
           a->dir_inode == b->dir_inode;
}

void forget(qdx_handle* h) {
    for (qdx_handle** p = &open_handles; *p; p = &(*p)->next_open) {
        if (*p == h) {
            *p = h->next_open;
            break;
        }
    }
    h->next_open = nullptr;
}

// qdx_open asks this before h joins the list, so h cannot find itself.
bool held_writable_here(const qdx_handle* h) {
    for (const qdx_handle* o = open_handles; o; o = o->next_open)
        if (o->writable && same_directory(o, h)) return true;
    return false;
}

}  // namespace

int qdx_directory_shared(const qdx_handle* h) {
    for (const qdx_handle* o = open_handles; o; o = o->next_open)
        if (o != h && same_directory(o, h)) return 1;
    return 0;
}

int qdx_open(const char* path, const char* mode, qdx_handle** out) {
    static bool initialised = false;
    *out = nullptr;
    if (!initialised) {
        index_init();
        initialised = true;
    }
    qdx_handle* h = static_cast<qdx_handle*>(std::calloc(1, sizeof(qdx_handle)));
    if (!h) return QDX_MALLOC_ERR;
    h->doc_first = QDX_NO_DOC;
    // The failure path hands these to index_locks_close even when held_writable_here kept
    // index_locks_open from running.
    h->locks.read_lock = {-1, nullptr};
    h->locks.upd_lock = {-1, nullptr};

    os_stat_record st;
    if (os_is_dir(path) && os_stat(path, &st) == HQ4_OK) {
        h->dir_device = st.device;
        h->dir_inode = st.inode;
        h->dir_known = 1;
    }
    // A second writable handle in this process would wait for the update
    // lock that this process itself holds.
    bool wants_update = mode && std::strcmp(mode, "rw") == 0;
    if ((wants_update && held_writable_here(h)) || index_locks_open(&h->locks, path, mode) != HQ4_OK) {
        index_locks_close(&h->locks);
        std::free(h);
        return QDX_LOCK_ERR;
    }
    // What was locked decides, not the mode asked for.
    h->writable = h->locks.upd_locked;
    int version = 0;
    h->index = index_open(path, &version);
    if (!h->index || index_check(h->index) != HQ4_OK) {
        index_close(h->index);
        index_locks_close(&h->locks);
        std::free(h);
        return QDX_OPEN_ERR;
    }
    // The writer's first commit waits out readers of older versions.
    if (h->writable) index_attach_locks(h->index, &h->locks);
    if (version == 0) index_set_update_mode(h->index, 1);
    h->classes = qdx_latin1_classes;
    h->next_open = open_handles;
    open_handles = h;
    *out = h;
    return QDX_OK;
}

// Leaves the handle's own memory allocated; qdx_close frees it afterwards.
int qdx_release(qdx_handle* h) {
    forget(h);
    doclist_release(h->pending);
    h->pending = nullptr;
    h->doc_first = QDX_NO_DOC;
    index_close(h->index);
    h->index = nullptr;
    index_locks_close(&h->locks);
    return QDX_OK;
}

int qdx_close(qdx_handle* h) {
    qdx_release(h);
    std::free(h);
    return QDX_OK;
}

int qdx_setlanguage(qdx_handle* h, const char* language) {
    h->language[0] = '\0';
    if (language) {
        // strncpy writes no NUL when language fills the room, hence the one set after it.
        std::strncpy(h->language, language, QDX_MAX_LANGUAGE);
        h->language[QDX_MAX_LANGUAGE] = '\0';
    }
    return QDX_OK;
}

}  // namespace hq4
