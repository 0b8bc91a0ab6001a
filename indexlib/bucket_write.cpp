// Writing one bucket from a reader: its location stream (through the
// caller's writer), the count stream and both sub-indexes.
#include "indexlib/commit.h"

#include "indexlib/hq4_abort.h"
#include "indexlib/isr.h"
#include "indexlib/iswf.h"
#include "indexlib/subiswf.h"

namespace hq4 {

void index_write_bucket(isr* reader, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval) {
    subiswf* loc_sub = subiswf_open(index_open_output(loc_sub_path), 1);
    iswf* count = iswf_open(index_open_output(count_path), 1);
    subiswf* count_sub = subiswf_open(index_open_output(count_sub_path), 1);
    subindex_budget loc_budget, count_budget;
    subindex_budget_start(&loc_budget, interval);
    subindex_budget_start(&count_budget, SUBINDEX_INTERVAL);
    while (reader->loc != HQ4_NONE) {
        uint32_t n = 1;
        writer->put_key(writer, reader->key, reader->loc);
        if (subindex_budget_spend(&loc_budget, SUBINDEX_KEY_COST))
            loc_sub->put(loc_sub, reader->key, reader->loc, uint32_t(writer->tell(writer)));
        for (reader->next(reader); reader->loc != HQ4_NONE; reader->next(reader), ++n) {
            writer->put_loc(writer, reader->loc);
            if (subindex_budget_spend(&loc_budget, SUBINDEX_LOC_COST))
                loc_sub->put(loc_sub, reader->key, reader->loc, uint32_t(writer->tell(writer)));
        }
        count->put_key(count, reader->key, n);
        if (subindex_budget_spend(&count_budget, SUBINDEX_KEY_COST))
            count_sub->put(count_sub, reader->key, n, uint32_t(count->tell(count)));
        reader->next_key(reader);
    }
    HQ4_CHECK(count->close(count) == HQ4_OK, HQ4_ABORT_FLUSH, count_path);
    HQ4_CHECK(count_sub->close(count_sub) == HQ4_OK, HQ4_ABORT_FLUSH, count_sub_path);
    HQ4_CHECK(loc_sub->close(loc_sub) == HQ4_OK, HQ4_ABORT_FLUSH, loc_sub_path);
}

}  // namespace hq4
