// Execution of a query tree: one stream reader whose locations are the
// query's matches, built from word readers, ORs of them and constraint AND
// readers that hold the terms in their phrase, proximity, field and
// document scopes and leave deleted documents out.
#pragma once

#include "indexlib/isr.h"
#include "querylib/qtree.h"

namespace hq4 {

// Reader over one word's locations across the index; null when the index
// cannot be read.
using qtree_word_opener = isrp* (*)(void* context, const char* word);

// Term level: a group reports the locations of its first positive term.
// When out is given it receives the " - ENDDOC - " reader of the final
// group's deleted-document exclusion (null without one); it belongs to the
// returned reader. The result is null, and *out null, when a word reader
// could not be opened. The caller closes the result.
isr* qtree_exec(qtree_word_opener opener, void* context, qnode* root, isr** out);
// Scope level: each matching document once, at its " - ENDDOC - "
// location (a group scoped to a field without exclusion reports the
// field's end marker).
isr* qtree_exec_scoped(qtree_word_opener opener, void* context, qnode* root, isr** out);

// The same with the index's word cursor, or that of the object's current
// context.
isr* qtree_exec_index(index_context* c, qnode* root, isr** out);
isr* qtree_exec_index_scoped(index_context* c, qnode* root, isr** out);
isr* qtree_exec_handle(index_object* ix, qnode* root, isr** out);
isr* qtree_exec_handle_scoped(index_object* ix, qnode* root, isr** out);

}  // namespace hq4
