// The state of one parse, shared by the lexer, the grammar's actions and
// the node builders. Not for use outside querylib.
#pragma once

#include "querylib/qtree.h"

namespace hq4 {

struct qtree_parse_state {
    // Lexer.
    const unsigned char* text;
    const unsigned char* pos;
    int quote_mode;
    int bracket_mode;
    int sep_pending;
    // Arena: every block made during the parse; forgotten slots are null.
    // The index maps a block to its slot (open addressing).
    void** blocks;
    int count;
    int capacity;
    struct arena_slot {
        void* block;
        int slot;
    }* index;
    int index_size;  // a power of two, at least twice capacity
    // Messages.
    char* error;
    int room;
    int length;
    int failed;
    // Results and the wildcard opener.
    int limit;
    qnode* root;
    qtree_prefix_opener opener;
    void* opener_context;
};

// Appends a message, cut to the room left.
void qtree_message(qtree_parse_state* ps, const char* text);

// Arena.
void* qtree_alloc(qtree_parse_state* ps, size_t size);
char* qtree_strdup(qtree_parse_state* ps, const char* text, size_t length);
// Frees a block of the arena; a block not in it ends the process.
void qtree_forget(qtree_parse_state* ps, void* block);

// A node of the type without children: distance -1, no marks.
qnode* qtree_new_node(qtree_parse_state* ps, int type);
// Makes c the last child of parent.
void qtree_append_child(qnode* parent, qnode* c);

// Builders of the grammar's actions; null (with a message) fails the parse.
qnode* qtree_make_node(qtree_parse_state* ps, int type, qnode* children);
qnode* qtree_combine(qtree_parse_state* ps, int type, qnode* x, qnode* y);
qnode* qtree_make_word(qtree_parse_state* ps, char* text);
qnode* qtree_make_keyword(qtree_parse_state* ps, char* name, qnode* child);
qnode* qtree_make_separator(qtree_parse_state* ps);
qnode* qtree_make_date(qtree_parse_state* ps, char* day, char* month, char* year);
qnode* qtree_make_date_min(qtree_parse_state* ps);
qnode* qtree_make_date_max(qtree_parse_state* ps);
qnode* qtree_make_range(qtree_parse_state* ps, qnode* start, qnode* end);
qnode* qtree_make_root(qtree_parse_state* ps, qnode* expr, char* limit);
// A NEAR or BEFORE over x and y with the distance; the distance text, when
// given, is forgotten.
qnode* qtree_make_proximity(qtree_parse_state* ps, int type, qnode* x, qnode* y, int distance);
// The decimal value of a distance word, saturated.
int qtree_distance_value(const char* text);
qnode* qtree_expand_wildcard(qtree_parse_state* ps, char* text);
void qtree_mark_scopes(qnode* root);

// Lexer and parser: a token's value is a node or a word text.
union qtree_token_value {
    qnode* node;
    char* text;
};
int qtree_yylex(qtree_token_value* value, qtree_parse_state* ps);

// Latin-1 character classes of the query language.
bool qtree_is_word_char(unsigned char c);
bool qtree_is_letter(unsigned char c);
bool qtree_is_capital(unsigned char c);
bool qtree_is_blank(unsigned char c);
// Leading decimal digits, saturated at cap; 0 when there are none.
long long qtree_leading_value(const char* text, long long cap);

}  // namespace hq4
