// Delete filter: a reader over an input in the old location space that
// drops the locations of deleted runs and moves the rest into the new
// space through the location map.
#pragma once

namespace hq4 {

struct isr;
struct hq4_locmap;

// The input is handed over; the map is not retained (its owner keeps the
// reference for the filter's life). Stands on the first surviving location
// of the first key that has one.
isr* isr_delete_open(isr* input, hq4_locmap* map);

}  // namespace hq4
