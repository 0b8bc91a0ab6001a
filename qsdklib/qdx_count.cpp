// The word-count iterator: the words that begin with a prefix, in key
// order, each with its number of occurrences in the index.
#include "indexlib/cursor.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "qsdklib/qdx_internal.h"

#include <cstdlib>
#include <cstring>

namespace hq4 {

int qdx_count(qdx_handle* h, const char* prefix, qdx_count_iter** out) {
    *out = nullptr;
    if (!prefix) prefix = "";
    qdx_count_iter* it = static_cast<qdx_count_iter*>(std::calloc(1, sizeof(qdx_count_iter)));
    if (!it) return QDX_MALLOC_ERR;
    it->handle = h;
    // No word is longer than QDX_MAX_WORD, so a longer prefix matches none.
    if (std::strlen(prefix) <= QDX_MAX_WORD) {
        std::strcpy(it->prefix, prefix);
        it->reader = index_prefix_cursor(h->index, prefix);
        if (!it->reader) {
            std::free(it);
            return QDX_OPEN_ERR;
        }
    }
    *out = it;
    return QDX_OK;
}

int qdx_count_next(qdx_count_iter* it) {
    isrp* r = it->reader;
    if (!r || r->key[0] == '\0' || !cursor_key_has_prefix(r, it->prefix)) return QDX_NOMORE_WORDS;
    std::strcpy(it->word, r->key);
    it->count = r->loc;
    r->next_key(r);
    return QDX_OK;
}

const char* qdx_count_word(qdx_count_iter* it) { return it->word; }

uint32_t qdx_count_value(qdx_count_iter* it) { return it->count; }

void qdx_count_free(qdx_count_iter* it) {
    if (!it) return;
    if (it->reader) HQ4_CHECK(it->reader->close(it->reader) == HQ4_OK, HQ4_ABORT_INTERNAL, "qdx_count_free");
    std::free(it);
}

}  // namespace hq4
