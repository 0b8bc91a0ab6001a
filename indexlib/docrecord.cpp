// Fetching the stored record of the document that holds a location.
#include "indexlib/cursor.h"

#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/indint.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"

#include <cstring>

namespace hq4 {

namespace {

const char WHO[] = "index_get_docrecord";

// n bytes of s into out; false when the stream ends first.
bool read_bytes(xstream* s, char* out, size_t n) {
    // Buffered bytes are copied in runs. On an empty buffer fill hands back the next byte itself,
    // so that byte is stored directly before cur and end are looked at again.
    while (n > 0) {
        if (s->cur == s->end) {
            int c = s->ops->fill(s);
            if (c < 0) return false;
            *out++ = char(c);
            --n;
            continue;
        }
        size_t chunk = size_t(s->end - s->cur);
        if (chunk > n) chunk = n;
        std::memcpy(out, s->cur, chunk);
        s->cur += chunk;
        out += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace

int index_get_docrecord(index_context* c, uint32_t a, uint32_t* offset, unsigned* date,
                        index_docrecord_filter filter, void* arg, char* buffer, size_t size) {
    // Data files not yet rewritten after a compaction are in the old space.
    if (c->map && a >= c->mapped_current && a != HQ4_NONE) {
        uint32_t old = locmap_map(c->map, a);
        if (old < a) return INDEX_DOCRECORD_NONE;  // beyond the location space
        // From here on a is an old-space location, and the offset given to the caller is counted
        // in that space too.
        a = old;
    }
    indint_table table{c->data, c->data_used, c->maxloc, c->map, c->mapped};
    indint_found found;
    if (indint_find_doc(&table, a, &found) != HQ4_OK) return INDEX_DOCRECORD_NONE;
    *date = found.date;
    HQ4_CHECK(found.file >= 0 && found.file < c->data_used, HQ4_ABORT_INTERNAL, WHO);
    // The filter is asked before a stream is taken, so a refused document costs no read of its
    // record; *date is already set by then.
    if (filter && filter(arg, found.date) == 0) return INDEX_DOCRECORD_FILTERED;

    indint_datafile* f = &c->data[found.file];
    xstream* s = indint_get_doc_stream(f);
    // Both values count units: offset 130 in a file whose first is 100 gives byte 30 *
    // INDINT_UNIT.
    long at = long(found.offset - f->doc.first) * INDINT_UNIT;
    HQ4_CHECK(s->ops->seek(s, at, 0) == HQ4_OK, HQ4_ABORT_SEEK, WHO);
    indint_doc_header h;
    // The header in the file must repeat the date and start that the lookup gave.
    HQ4_CHECK(indint_read_doc_header(&h, s) == INDINT_READ_DONE && h.date == found.date && h.start == found.start,
              HQ4_ABORT_INTERNAL, WHO);
    *offset = a - h.start;
    // At most size bytes are copied but the full length is returned, so a result above size tells
    // the caller that the record was cut.
    size_t n = h.length < size ? h.length : size;
    HQ4_CHECK(read_bytes(s, buffer, n), HQ4_ABORT_INTERNAL, WHO);
    indint_put_doc_stream(f, s);
    return int(h.length);
}

int index_get_docrecord(index_object* ix, uint32_t a, uint32_t* offset, unsigned* date,
                        index_docrecord_filter filter, void* arg, char* buffer, size_t size) {
    return index_get_docrecord(ix->current, a, offset, date, filter, arg, buffer, size);
}

}  // namespace hq4
