// The commit's documents: appended to a copy of a data file (or of the
// null device) in the first unused slot.
#include "indexlib/commit.h"

#include "indexlib/doclist.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/indint.h"
#include "indexlib/os_streams.h"
#include "platform/nulldev.h"

namespace hq4 {

namespace {

bool is_empty(const indint_datafile& f) { return f.doc.first == f.doc.end; }

FILE* copy_for_append(const char* from, const char* to) {
    FILE* f = os_copy_file(from, to);
    HQ4_CHECK(f, HQ4_ABORT_CREATE, to);
    return f;
}

}  // namespace

int index_append_documents(index_context* c) {
    const int n = c->data_used;
    HQ4_CHECK(n < c->data_count, HQ4_ABORT_INTERNAL, "index_append_documents");
    // Finds the start of the run of empty files at the end: with four files in use and the last
    // two empty, b goes from 4 to 2 and file 2 is the one copied.
    int b = n;
    while (b > 0 && is_empty(c->data[b - 1])) --b;
    const indint_datafile* source = nullptr;
    if (b < n) {
        source = &c->data[b];
    } else if (c->data_count > n + 2) {
        // Needs data_count - n above 2: with data_count 8, n = 5 starts a new file, but n = 6
        // copies and extends file 5.
        b = n;  // a new data file, from the null device
    } else {
        b = n - 1;
        source = &c->data[b];
    }
    const indint_datafile& out = c->data[n];
    FILE* dir = copy_for_append(source ? source->dir.path : kNullDevice, out.dir.path);
    FILE* checkpoints = copy_for_append(source ? source->checkpoint.path : kNullDevice, out.checkpoint.path);
    FILE* records = copy_for_append(source ? source->doc.path : kNullDevice, out.doc.path);

    indint_writer w;
    // Writing resumes at the ends recorded for the source, or at 0 for a new file.
    indint_writer_start(&w, records, dir, checkpoints, source ? source->dir.end : 0, source ? source->doc.end : 0);
    for (doclist* l = c->pending; l; l = l->next)
        for (doclist_doc* d = l->head; d; d = d->next) {
            indint_doc doc{d->first, d->length, int(d->days), d->record};
            indint_write_doc(&doc, &w, nullptr, 0);
        }
    indint_write_doc(nullptr, &w, nullptr, 1);
    index_finish_output(records, out.doc.path);
    index_finish_output(dir, out.dir.path);
    index_finish_output(checkpoints, out.checkpoint.path);

    index_set_data_slot(c->next_ds, out.name, b);
    // b equals n only for a new file, so source is not null here. The copy has taken over slot b,
    // and the source's name gives it up with -1.
    if (b != n) index_set_data_slot(c->next_ds, source->name, -1);
    return HQ4_OK;
}

}  // namespace hq4
