// Parse and execution over an index: the prefix cursor expands wildcards,
// the word cursor opens the terms. The object variants use the object's
// current context for the call.
#include "indexlib/cursor.h"
#include "indexlib/index.h"
#include "querylib/qtree.h"
#include "querylib/qtree_exec.h"

namespace hq4 {

namespace {

isr* prefix_opener(void* context, const char* prefix) {
    return index_prefix_cursor(static_cast<index_context*>(context), prefix);
}

isrp* word_opener(void* context, const char* word) {
    return index_word_cursor(static_cast<index_context*>(context), word);
}

}  // namespace

qnode* qtree_parse_index(index_context* c, const char* text, char* error, int size, int* limit) {
    return qtree_parse(prefix_opener, c, text, error, size, limit);
}

qnode* qtree_parse_handle(index_object* ix, const char* text, char* error, int size, int* limit) {
    index_context* c = index_context_acquire(ix);
    qnode* root = qtree_parse_index(c, text, error, size, limit);
    index_context_release(c);
    return root;
}

isr* qtree_exec_index(index_context* c, qnode* root, isr** out) { return qtree_exec(word_opener, c, root, out); }

isr* qtree_exec_index_scoped(index_context* c, qnode* root, isr** out) {
    return qtree_exec_scoped(word_opener, c, root, out);
}

isr* qtree_exec_handle(index_object* ix, qnode* root, isr** out) {
    index_context* c = index_context_acquire(ix);
    isr* r = qtree_exec_index(c, root, out);
    index_context_release(c);
    return r;
}

isr* qtree_exec_handle_scoped(index_object* ix, qnode* root, isr** out) {
    index_context* c = index_context_acquire(ix);
    isr* r = qtree_exec_index_scoped(c, root, out);
    index_context_release(c);
    return r;
}

}  // namespace hq4
