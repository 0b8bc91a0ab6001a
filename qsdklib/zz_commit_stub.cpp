// TEMPORARY, not committed.
namespace hq4 {
// Both functions ignore their arguments, do no work and return -1.
struct index_object;
int index_makestable(index_object*, int*) { return -1; }
int index_compact(index_object*, int*) { return -1; }
}
