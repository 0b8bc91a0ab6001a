// Documents by docid: finding the live copy on disk, deleting every live
// copy, and adding or replacing one document.
#include "indexlib/cursor.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/special_words.h"
#include "qsdklib/qdx_internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace hq4 {

namespace {

std::string docid_word(const char* docid) { return std::string(" I") + docid; }

// A live copy of a docid: its end location, on disk or in the handle's
// pending list.
struct live_copy {
    bool pending;
    uint32_t end;
};

void close_reader(isr* r) {
    if (r) HQ4_CHECK(r->close(r) == HQ4_OK, HQ4_ABORT_INTERNAL, "qdx_finddoc");
}

bool queued_for_deletion(const index_context* c, uint32_t end) {
    for (int i = 0; i < c->deleted_count; ++i)
        if (uint32_t(c->deleted[i] >> 32) == end) return true;
    return false;
}

// The live documents with the docid on disk, in ascending order: each
// location p of the docid word, the first end word e not below p, live
// when no deleted marker stands at e. With skip_queued, documents already
// queued for deletion count as gone. Stops after the first with
// first_only. QDX_OPEN_ERR when a reader cannot be opened.
int disk_copies(qdx_handle* h, const char* docid, bool skip_queued, bool first_only,
                std::vector<live_copy>* out, uint32_t* first_of_first) {
    if (std::strlen(docid) > QDX_MAX_DOCID) return QDX_OK;  // never indexed
    isrp* ids = index_word_cursor(h->index, docid_word(docid).c_str());
    if (!ids) return QDX_OPEN_ERR;
    if (ids->loc == HQ4_NONE) {
        close_reader(ids);
        return QDX_OK;
    }
    isrp* ends = index_word_cursor(h->index, HQ4_ENDDOC_WORD);
    isrp* deleted = ends ? index_word_cursor(h->index, HQ4_DELETED_WORD) : nullptr;
    int code = QDX_OK;
    if (!ends || !deleted) {
        code = QDX_OPEN_ERR;
    } else {
        for (; ids->loc != HQ4_NONE; ids->next(ids)) {
            uint32_t p = ids->loc;
            ends->skip_to(ends, p, HQ4_NONE);
            uint32_t e = ends->loc;
            if (e == HQ4_NONE) break;
            deleted->skip_to(deleted, e, HQ4_NONE);
            if (deleted->loc == e) continue;
            if (skip_queued && queued_for_deletion(h->index->current, e)) continue;
            if (out->empty() && first_of_first) *first_of_first = p;
            out->push_back({false, e});
            if (first_only) break;
        }
    }
    close_reader(ids);
    close_reader(ends);
    close_reader(deleted);
    return code;
}

// The live finished documents with the docid among the pending ones.
void pending_copies(qdx_handle* h, const char* docid, std::vector<live_copy>* out) {
    if (!h->pending || std::strlen(docid) > QDX_MAX_DOCID) return;
    doclist_word* ids = doclist_lookup(h->pending, docid_word(docid).c_str());
    if (!ids) return;
    doclist_word* deleted = doclist_lookup(h->pending, HQ4_DELETED_WORD);
    const doclist_posting* p = ids->last;
    do {
        p = p->next;
        for (const doclist_doc* d = h->pending->head; d; d = d->next) {
            if (d->first != p->loc) continue;
            uint32_t e = d->end - 1;
            if (!deleted || !doclist_has_posting(deleted, e)) out->push_back({true, e});
            break;
        }
    } while (p != ids->last);
}

// Every live copy: on disk (not yet queued for deletion) and pending.
int live_copies(qdx_handle* h, const char* docid, std::vector<live_copy>* out) {
    int code = disk_copies(h, docid, true, false, out, nullptr);
    if (code != QDX_OK) return code;
    pending_copies(h, docid, out);
    return QDX_OK;
}

void delete_copies(qdx_handle* h, const std::vector<live_copy>& copies) {
    for (const live_copy& c : copies) {
        if (c.pending)
            doclist_mark_deleted(h->pending, c.end);
        else
            index_queue_deleted(h->index, c.end);
    }
}

}  // namespace

int qdx_finddoc(qdx_handle* h, const char* docid, uint32_t* first, uint32_t* last) {
    std::vector<live_copy> found;
    int code = disk_copies(h, docid, false, true, &found, first);
    if (code != QDX_OK) return code;
    if (found.empty()) return QDX_DOC_NOTFOUND;
    *last = found[0].end;
    return QDX_OK;
}

int qdx_deletedocid(qdx_handle* h, const char* docid, int* count) {
    *count = 0;
    std::vector<live_copy> found;
    int code = live_copies(h, docid, &found);
    if (code != QDX_OK) return code;
    delete_copies(h, found);
    *count = int(found.size());
    return QDX_OK;
}

int qdx_newdoc(qdx_handle* h, void* context, qdx_filter_fn callback, const char* docid, int flags,
               int32_t* out) {
    std::vector<live_copy> old;
    int code = live_copies(h, docid, &old);
    if (code != QDX_OK) return code;
    if (old.empty() && (flags & QDX_NEWDOC_REPLACE)) return QDX_DOC_NOTFOUND;
    if (!old.empty() && (flags & QDX_NEWDOC_ADD)) return QDX_DOC_EXISTS;
    bool replacing = !old.empty() && !(flags & QDX_NEWDOC_DUPSOK);

    uint32_t first;
    code = qdx_startdoc(h, docid, &first);
    if (code != QDX_OK) return code;
    int filtered = callback(h, context, first, out);
    int ended = qdx_enddoc(h, docid);
    // The old copies go only once the new one is whole; a failed filter
    // leaves them, and its partial document is dropped instead.
    if (replacing) {
        if (filtered == QDX_OK && ended == QDX_OK)
            delete_copies(h, old);
        else if (ended == QDX_OK)
            doclist_mark_deleted(h->pending, h->pending->tail->end - 1);
    }
    return filtered != QDX_OK ? filtered : ended;
}

}  // namespace hq4
