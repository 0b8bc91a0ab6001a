// Building the location map of a compaction cycle from the deleted-document
// markers: one record per run of consecutive deleted documents.
#pragma once

#include "indexlib/hq4_result.h"

namespace hq4 {

struct index_context;
struct indint_table;
struct isr;
struct xstream;

// deleted: the reader of the deleted-document markers over all tiers (one
// marker at the last location of each deleted document), or null when
// there is none; it is closed here in every case. map_stream: the stream
// the index keeps open on the map file, or null. Writes the map file at
// map_path: DELETE_LOCMAP_WRITTEN, DELETE_LOCMAP_NONE when nothing was
// deleted (no file written), HQ4_FAILED when the map is open, the file
// cannot be written or a marker's document is not found. A failed close of
// the reader is HQ4_ABORT_CLOSE; a map_path open as a read stream is
// HQ4_ABORT_STILL_OPEN.
inline constexpr int DELETE_LOCMAP_WRITTEN = 1;
inline constexpr int DELETE_LOCMAP_NONE = 0;
int index_write_delete_locmap(const indint_table* docs, isr* deleted, const char* map_path,
                              xstream* map_stream);
// The same for an index context: its data files, the deleted markers over
// all its tiers, its location-map file. HQ4_FAILED also when the markers'
// reader cannot be opened or the dataset has no location-map entry.
int index_write_delete_locmap(index_context* c);

}  // namespace hq4
