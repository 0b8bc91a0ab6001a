// The documents of a candidate reader: each one's start and end, found
// from the scope reader standing on the candidate, or else through an
// end-of-document reader of the walk's own.
#include "indexlib/cursor.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/special_words.h"
#include "qsdklib/rank.h"

namespace hq4 {

doc_walk::~doc_walk() {
    if (ends) HQ4_CHECK(ends->close(ends) == HQ4_OK, HQ4_ABORT_INTERNAL, "doc_walk");
}

bool doc_walk::find() {
    uint32_t d = docs->loc;
    if (d == HQ4_NONE) return false;
    own = !(scope && scope->loc == d);
    isrp* r = scope;
    if (own) {
        if (!ends) ends = index_word_cursor(c, HQ4_ENDDOC_WORD);
        HQ4_CHECK(ends, HQ4_ABORT_INTERNAL, "doc_walk");
        ends->skip_to(ends, d, HQ4_NONE);
        if (ends->loc == HQ4_NONE) return false;
        r = ends;
    }
    end = r->loc;
    start = isrp_prev_of(r) + 1;
    return true;
}

void doc_walk::advance() {
    if (own)
        docs->skip_to(docs, end + 1, HQ4_NONE);
    else
        docs->next(docs);
}

}  // namespace hq4
