// A stream reader over posting lists held in memory, for tests of the
// readers that combine others.
#pragma once

#include "indexlib/isr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct PostingList {
    std::string key;
    std::vector<uint32_t> locs;  // ascending
};
// Keys ascending as unsigned bytes (std::string's order).
using Postings = std::vector<PostingList>;

struct MemoryReaderOptions {
    std::string name;                         // written to close_log when closed
    std::vector<std::string>* close_log = nullptr;
    int close_result = 0;                     // what close answers (the chain aside)
    bool gives_up = false;                    // skip_to gives up when its answer lies beyond limit
    bool lazy_prev = false;                   // prev_loc stays HQ4_NONE; prev computes
};

// Stands on the first key and its first location.
hq4::isrp* open_memory_reader(Postings lists, MemoryReaderOptions options = {});

// Every key with its locations, read with next and next_key to the end.
Postings read_all(hq4::isr* r);

}  // namespace zt
