// Query trees: the boolean and proximity query language of the index
// engine, parsed into nodes, with the builders the grammar uses, dates,
// wildcard expansion and a diagnostic dump.
#pragma once

#include "indexlib/isr.h"

#include <cstdint>
#include <cstdio>

namespace hq4 {

struct index_context;
struct index_object;

enum qnode_type {
    QNODE_WORD = 0,     // text: the word; null text matches nothing
    QNODE_ALL = 1,      // every location
    QNODE_SEP = 2,      // a separator position inside a phrase
    QNODE_DATE = 3,     // time: the day at 12:00 local time
    QNODE_RANGE = 4,    // start DATE, end DATE
    QNODE_PHRASE = 5,   // the words in order, SEP nodes among them
    QNODE_NOT = 6,      // one child
    QNODE_AND = 7,      // two or more
    QNODE_OR = 8,       // two or more
    QNODE_NEAR = 9,     // two; distance
    QNODE_BEFORE = 10,  // two, the earlier first; distance
    QNODE_KEYWORD = 11, // text: the field name; one child
    QNODE_ROOT = 12,    // one child
};

// Every node and every text is a heap block of its own.
struct qnode {
    int type;
    qnode* parent;
    qnode* next;      // next sibling
    qnode* child;     // first child
    char* text;
    int32_t time;
    int distance;     // NEAR and BEFORE; -1 when not set
    int excl_deleted; // this node's group excludes deleted documents
    qnode* last_child;
    int height;       // 1 for a leaf; bounds how deep a tree may grow
};

// Reader over the index words at or after prefix, key order; loc is the
// word's total count. Null when the index cannot be read.
using qtree_prefix_opener = isr* (*)(void* context, const char* prefix);

// Room of the error buffer that callers pass.
inline constexpr int QTREE_ERROR_SIZE = 100;
// Word texts and literals keep at most this many bytes.
inline constexpr int QTREE_WORD_MAX = 199;
// Wildcard expansion keeps the most frequent words, at most this many.
inline constexpr int QTREE_WILDCARD_WORDS = 50;
// Deepest parser state stack.
inline constexpr int QTREE_STACK_DEPTH = 150;

// Parses text into a tree. On failure the result is null and error (size
// bytes) holds the messages; on success *limit holds the value of a
// trailing #N (0 without one) and error is empty.
qnode* qtree_parse(qtree_prefix_opener opener, void* context, const char* text, char* error, int size, int* limit);
// The same over an index: its prefix cursor, or that of the object's
// current context.
qnode* qtree_parse_index(index_context* c, const char* text, char* error, int size, int* limit);
qnode* qtree_parse_handle(index_object* ix, const char* text, char* error, int size, int* limit);
void qtree_free(qnode* root);
// One node a line, four blanks of indent a level; the ROOT is not listed.
void qtree_dump(FILE* stream, const qnode* root);

// 1 when word matches pattern: q stands for any one character, a single
// star for up to 5 letters, two or more stars (or the third wildcard) for
// any run. A wildcard given as 0 is not used.
int glob_match(const char* word, const char* pattern, int third, int q, int star);
// Month 0-11 from a number 1-12 or a name (any of 14 languages, or a
// prefix that only one month's names share); -1 otherwise.
int month_from_name(const char* text);

}  // namespace hq4
