/*
 * Turns the deleted-document markers into the location map of a compaction. The markers are walked
 * in location order, each is widened to its document's bounds, and adjoining documents are merged
 * so that one entry is written per run. The context form only gathers the reader, the document
 * table and the paths; the other form owns the reader from then on and closes it on every return.
 */
#include "indexlib/delete.h"

#include "indexlib/counts.h"
#include "indexlib/cursor.h"
#include "indexlib/index.h"
#include "indexlib/special_words.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/indint.h"
#include "indexlib/isr.h"
#include "indexlib/locmap_file.h"
#include "indexlib/os.h"
#include "indexlib/xstdio.h"

namespace hq4 {

namespace {

void close_reader(isr* r) {
    HQ4_CHECK(r->close(r) == HQ4_OK, HQ4_ABORT_CLOSE, nullptr);
}

// Pass null for out when the file was never opened or fclose has already been called on it.
int give_up(FILE* out, isr* deleted) {
    if (out) std::fclose(out);
    close_reader(deleted);
    return HQ4_FAILED;
}

}  // namespace

int index_write_delete_locmap(const indint_table* docs, isr* deleted, const char* map_path,
                              xstream* map_stream) {
    if (map_stream) {
        if (deleted) close_reader(deleted);
        return HQ4_FAILED;
    }
    if (!deleted) return DELETE_LOCMAP_NONE;
    // Tested before the file is created, so an empty reader leaves no map behind.
    if (deleted->loc == HQ4_NONE) {
        close_reader(deleted);
        return DELETE_LOCMAP_NONE;
    }
    xstdio_check_not_open(map_path);
    FILE* out = os_create_output(map_path);
    if (!out) return give_up(nullptr, deleted);

    uint32_t removed = 0;      // span of the deleted documents passed so far
    uint32_t run_from = 0;     // the current run's new-space start
    uint32_t run_to = 0;       // its old-space end
    uint32_t prev_start = 0;
    bool any = false;
    for (; deleted->loc != HQ4_NONE; deleted->next(deleted)) {
        indint_found doc;
        if (indint_find_doc(docs, deleted->loc, &doc) != HQ4_OK) return give_up(out, deleted);
        // A second marker in one document (deleted twice) adds nothing.
        if (any && doc.start == prev_start) continue;
        // Ends are exclusive, so a document that starts at run_to extends the run. Deleting
        // 100-150, 150-180 and 300-310 writes (100, 180), then (220, 310): the second start is 300
        // less the 80 locations already removed.
        if (!any || doc.start != run_to) {
            if (any) locmap_write_entry(out, run_from, run_to);
            run_from = doc.start - removed;
        }
        run_to = doc.end;
        removed += doc.end - doc.start;
        prev_start = doc.start;
        any = true;
    }
    // The loop writes a run only when the next begins, so the last is still pending. The reader
    // was not empty, so there is one.
    locmap_write_entry(out, run_from, run_to);
    if (os_fflush_check(out) != HQ4_OK) return give_up(out, deleted);
    if (std::fclose(out) != 0) return give_up(nullptr, deleted);
    close_reader(deleted);
    return DELETE_LOCMAP_WRITTEN;
}

int index_write_delete_locmap(index_context* c) {
    // Checked before the reader is opened, so there is nothing to close on this return.
    if (!c->locmap_path) return HQ4_FAILED;
    // A reader that cannot be opened is a failure, not "nothing deleted".
    isrp* deleted = index_word_cursor(c, HQ4_DELETED_WORD);
    if (!deleted) return HQ4_FAILED;
    indint_table docs{c->data, c->data_used, c->maxloc, c->map, c->mapped};
    return index_write_delete_locmap(&docs, deleted, c->locmap_path, c->locmap_stream);
}

}  // namespace hq4
