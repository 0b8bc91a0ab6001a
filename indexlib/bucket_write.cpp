// Writing one bucket from a reader: its location stream (through the
// caller's writer), the count stream and both sub-indexes.
#include "indexlib/bucket_write.h"

#include "indexlib/isr.h"

#include <cstring>

namespace hq4 {

void index_write_bucket(isr* reader, iswf* writer, const char* loc_sub_path, const char* count_path,
                        const char* count_sub_path, int interval) {
    bucket_out out;
    out.open(writer, loc_sub_path, count_path, count_sub_path, interval);
    while (reader->loc != HQ4_NONE) {
        out.start_key(reader->key, std::strlen(reader->key), reader->loc);
        for (reader->next(reader); reader->loc != HQ4_NONE; reader->next(reader)) out.put(reader->loc);
        out.end_key();
        reader->next_key(reader);
    }
    out.close(loc_sub_path, count_path, count_sub_path);
}

}  // namespace hq4
