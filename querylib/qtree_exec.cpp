// Query execution: every node becomes a list of term records (the terms
// an enclosing group must hold together); a group turns a list into one
// constraint AND reader over the records' readers, with the constraints of
// their scopes and links.
#include "querylib/qtree_exec.h"

#include "indexlib/datewords.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrand.h"
#include "indexlib/special_words.h"

#include <cstdio>
#include <cstring>

namespace hq4 {

namespace {

constexpr char MODULE[] = "qtree_exec";
// Word texts are cut to the longest word an index stores.
constexpr size_t WORD_OPEN_MAX = 128;
constexpr int DEFAULT_DISTANCE = 10;

// ---- bump allocator: blocks freed together with the context

constexpr size_t BUMP_BLOCK = 4096;
constexpr size_t BUMP_OWN_BLOCK = 256;

struct bump_block {
    bump_block* next;
};

// The first block lies in the record itself (on the caller's stack).
struct bump {
    bump_block* blocks = nullptr;
    char* pos = nullptr;
    char* end = nullptr;
    alignas(16) char first[BUMP_BLOCK];
};

bump_block* bump_chain(bump* b, size_t size) {
    bump_block* block = static_cast<bump_block*>(EMALLOC(sizeof(bump_block) + size));
    block->next = b->blocks;
    b->blocks = block;
    return block;
}

// Zeroed memory; requests are rounded up to a multiple of 8.
void* bump_alloc(bump* b, long long size) {
    HQ4_CHECK(size > 0, HQ4_ABORT_INTERNAL, MODULE);
    size_t n = (size_t(size) + 7) & ~size_t(7);
    void* p;
    if (n > BUMP_OWN_BLOCK) {
        p = bump_chain(b, n) + 1;
    } else {
        if (!b->pos) {
            b->pos = b->first;
            b->end = b->first + BUMP_BLOCK;
        }
        if (size_t(b->end - b->pos) < n) {
            b->pos = reinterpret_cast<char*>(bump_chain(b, BUMP_BLOCK) + 1);
            b->end = b->pos + BUMP_BLOCK;
        }
        p = b->pos;
        b->pos += n;
    }
    std::memset(p, 0, n);
    return p;
}

void bump_free(bump* b) {
    while (b->blocks) {
        bump_block* next = b->blocks->next;
        EFREE(b->blocks);
        b->blocks = next;
    }
}

template <typename T>
T* bump_new(bump* b, long long count = 1) {
    return static_cast<T*>(bump_alloc(b, (long long)sizeof(T) * count));
}

// ---- term records

enum marker_role { ROLE_NONE, ROLE_START, ROLE_END, ROLE_BOTH, ROLE_BIG };

struct term_rec;

struct term_link {
    term_link* next;
    term_rec* other;  // loc(this) - loc(other) <= distance
    int distance;
};

struct term_rec {
    term_rec* next;
    term_link* links;
    term_rec* scope_start;
    term_rec* scope_end;
    int negated;
    int index;
    qnode* scope_node;  // for a marker: the KEYWORD or ROOT it was made for
    int role;
    int prev_capable;
    int big_marker;
    isr* reader;
    term_rec* exclusion;  // the " - ENDDOC - " record of a group's exclusion
};

struct rec_list {
    term_rec* first = nullptr;
    term_rec* last = nullptr;
    int count = 0;
};

void push_back(rec_list* l, term_rec* r) {
    r->next = nullptr;
    if (l->last) l->last->next = r;
    else l->first = r;
    l->last = r;
    ++l->count;
}

void append(rec_list* l, const rec_list& more) {
    if (!more.first) return;
    if (l->last) l->last->next = more.first;
    else l->first = more.first;
    l->last = more.last;
    l->count += more.count;
}

rec_list single(term_rec* r) {
    rec_list l;
    push_back(&l, r);
    return l;
}

struct exec_ctx {
    qtree_word_opener opener = nullptr;
    void* context = nullptr;
    qnode* root = nullptr;
    bump mem;
    int failed = 0;
};

term_rec* new_rec(exec_ctx* x, isr* reader, int prev_capable) {
    term_rec* r = bump_new<term_rec>(&x->mem);
    r->reader = reader;
    r->prev_capable = prev_capable;
    return r;
}

// A word's reader; a reader that cannot be opened fails the execution and
// stands as an empty one meanwhile, so the tree is still built whole.
isrp* open_word(exec_ctx* x, const char* word) {
    if (!word || !x->opener) return isrp_null_open_empty();
    char text[WORD_OPEN_MAX + 1];
    size_t n = std::strlen(word);
    if (n > WORD_OPEN_MAX) n = WORD_OPEN_MAX;
    std::memcpy(text, word, n);
    text[n] = '\0';
    isrp* r = x->opener(x->context, text);
    if (!r) {
        x->failed = 1;
        r = isrp_null_open_empty();
    }
    return r;
}

term_rec* word_rec(exec_ctx* x, const char* word) { return new_rec(x, open_word(x, word), 1); }

term_rec* marker_rec(exec_ctx* x, const char* word, qnode* scope_node, int role) {
    term_rec* r = word_rec(x, word);
    r->scope_node = scope_node;
    r->role = role;
    r->big_marker = role == ROLE_BIG;
    return r;
}

void add_link(exec_ctx* x, term_rec* r, term_rec* other, int distance) {
    term_link* l = bump_new<term_link>(&x->mem);
    l->other = other;
    l->distance = distance;
    l->next = r->links;
    r->links = l;
}

// " [name" or " ]name".
term_rec* field_marker(exec_ctx* x, char bracket, qnode* keyword, int role) {
    char text[WORD_OPEN_MAX + 1];
    std::snprintf(text, sizeof(text), " %c%s", bracket, keyword->text ? keyword->text : "");
    return marker_rec(x, text, keyword, role);
}

// Gives the records of l that have no scope yet the markers of k (made and
// added when l does not hold them); returns k's end marker.
term_rec* attach_scope(exec_ctx* x, qnode* k, rec_list* l) {
    term_rec* start = nullptr;
    term_rec* end = nullptr;
    for (term_rec* r = l->first; r; r = r->next) {
        if (r->scope_node != k) continue;
        if (r->role == ROLE_END || r->role == ROLE_BOTH) end = r;
        if (r->role == ROLE_START || r->role == ROLE_BOTH) start = r;
    }
    if (!end) {
        if (k->type == QNODE_ROOT) {
            start = end = marker_rec(x, HQ4_ENDDOC_WORD, k, ROLE_BOTH);
            push_back(l, end);
            push_back(l, marker_rec(x, HQ4_BEGBIG16_WORD, k, ROLE_BIG));
            push_back(l, marker_rec(x, HQ4_BIGEND16_WORD, k, ROLE_BIG));
        } else {
            end = field_marker(x, ']', k, ROLE_END);
            push_back(l, end);
            start = field_marker(x, '[', k, ROLE_START);
            push_back(l, start);
        }
    }
    HQ4_CHECK(start, HQ4_ABORT_INTERNAL, MODULE);
    for (term_rec* r = l->first; r; r = r->next) {
        if (r->scope_end || r->scope_node == k || r->big_marker) continue;
        r->scope_start = start;
        r->scope_end = end;
    }
    return end;
}

struct constraint_set {
    isrand_constraint* items;
    int count;
};

void add_constraint(constraint_set* cs, term_rec* a, bool a_prev, term_rec* b, bool b_prev, bool a_req, bool b_req,
                    int diff) {
    cs->items[cs->count++] = {a->index, b->index, uint8_t(a_prev), uint8_t(b_prev), uint8_t(a_req), uint8_t(b_req),
                              diff};
}

// The constraints that keep r inside its scope.
void add_scope_constraints(constraint_set* cs, term_rec* r) {
    term_rec* s = r->scope_start;
    term_rec* e = r->scope_end;
    bool document = s == e;
    if (!r->negated) {
        if (document) {
            add_constraint(cs, e, true, r, false, false, true, -1);  // after the previous document's end
            add_constraint(cs, r, false, e, false, true, true, 0);   // at or before its own
        } else {
            add_constraint(cs, s, false, r, false, true, true, 0);
            add_constraint(cs, r, false, e, false, true, true, 0);
            add_constraint(cs, e, true, s, false, false, true, -1);  // no other end marker in between
        }
    } else if (!r->prev_capable) {
        // A negated group's complement holds the scope's end location.
        add_constraint(cs, r, false, e, false, true, true, 0);
        add_constraint(cs, e, false, r, false, true, true, 0);
    } else if (document) {
        add_constraint(cs, r, true, e, true, false, false, 0);  // previous occurrence before the document
        add_constraint(cs, e, false, r, false, true, false, -1);  // next one after it
    } else {
        add_constraint(cs, r, true, s, false, false, true, -1);
        add_constraint(cs, e, false, r, false, true, false, -1);
        add_constraint(cs, s, false, e, false, true, true, 0);
    }
}

qnode* scope_of(qnode* n) {
    while (n && n->type != QNODE_KEYWORD && n->type != QNODE_ROOT) n = n->parent;
    HQ4_CHECK(n, HQ4_ABORT_INTERNAL, MODULE);
    return n;
}

// One record holding an AND reader over the records of l.
term_rec* make_group(exec_ctx* x, rec_list l, qnode* n, int mode) {
    term_rec* anchor = attach_scope(x, scope_of(n), &l);
    term_rec* exclusion = nullptr;
    if (n->excl_deleted) {
        term_rec* deleted = word_rec(x, HQ4_DELETED_WORD);
        deleted->negated = 1;
        push_back(&l, deleted);
        anchor = exclusion = attach_scope(x, x->root, &l);
    }
    if (mode == 0) {
        anchor = nullptr;
        for (term_rec* r = l.first; r && !anchor; r = r->next)
            if (!r->negated) anchor = r;
        HQ4_CHECK(anchor, HQ4_ABORT_INTERNAL, MODULE);
    }

    int plain_count = 0, prev_count = 0, links = 0;
    for (term_rec* r = l.first; r; r = r->next) {
        if (r->prev_capable) ++prev_count;
        else ++plain_count;
        for (term_link* k = r->links; k; k = k->next) ++links;
    }
    isr** plain = bump_new<isr*>(&x->mem, plain_count + 1);
    isrp** with_prev = bump_new<isrp*>(&x->mem, prev_count + 1);
    int i = 0, j = 0;
    for (term_rec* r = l.first; r; r = r->next) {
        if (r->prev_capable) {
            r->index = plain_count + j;
            with_prev[j++] = static_cast<isrp*>(r->reader);
        } else {
            r->index = i;
            plain[i++] = r->negated ? isr_not_open(r->reader) : r->reader;
        }
    }

    constraint_set cs;
    cs.items = bump_new<isrand_constraint>(&x->mem, 3LL * l.count + links + 1);
    cs.count = 0;
    for (term_rec* r = l.first; r; r = r->next) {
        if (r->scope_end) add_scope_constraints(&cs, r);
        for (term_link* k = r->links; k; k = k->next) add_constraint(&cs, r, false, k->other, false, true, true, k->distance);
    }

    isrand* g = isrand_open(anchor->index, plain, plain_count, with_prev, prev_count, cs.items, cs.count);
    term_rec* group = new_rec(x, g, 0);
    group->exclusion = exclusion;
    return group;
}

// One record of the union of the records' readers.
term_rec* make_or(exec_ctx* x, term_rec** recs, int count) {
    isr** readers = bump_new<isr*>(&x->mem, count + 1);
    int prev_capable = 1;
    for (int i = 0; i < count; ++i) {
        readers[i] = recs[i]->reader;
        prev_capable &= recs[i]->prev_capable;
    }
    term_rec* r = new_rec(x, isrp_or_create(" or ", readers, count), prev_capable);
    if (count == 1) r->exclusion = recs[0]->exclusion;
    return r;
}

rec_list exec_node(exec_ctx* x, qnode* n);

// A single positive record for n's result: several records, or a negated
// one, are grouped first.
term_rec* exec_as_term(exec_ctx* x, qnode* child, qnode* group_node) {
    rec_list l = exec_node(x, child);
    if (l.count > 1 || l.first->negated) return make_group(x, l, group_node, 0);
    return l.first;
}

rec_list exec_phrase(exec_ctx* x, qnode* n) {
    rec_list out;
    term_rec* previous = nullptr;
    for (qnode* c = n->child; c; c = c->next) {
        if (c->type == QNODE_SEP) continue;
        term_rec* r = exec_as_term(x, c, n);
        if (previous) {
            add_link(x, r, previous, 1);
            add_link(x, previous, r, -1);
        }
        push_back(&out, r);
        previous = r;
    }
    HQ4_CHECK(out.first, HQ4_ABORT_INTERNAL, MODULE);
    return out;
}

rec_list exec_or(exec_ctx* x, qnode* n) {
    int count = 0;
    for (qnode* c = n->child; c; c = c->next) ++count;
    term_rec** recs = bump_new<term_rec*>(&x->mem, count + 1);
    int i = 0;
    for (qnode* c = n->child; c; c = c->next) recs[i++] = exec_as_term(x, c, n);
    return single(make_or(x, recs, count));
}

rec_list exec_range(exec_ctx* x, qnode* n) {
    qnode* start = n->child;
    qnode* end = start ? start->next : nullptr;
    HQ4_CHECK(end && start->type == QNODE_DATE && end->type == QNODE_DATE, HQ4_ABORT_INTERNAL, MODULE);
    date_range words;
    date_range_words(start->time, end->time, &words);
    term_rec** recs = bump_new<term_rec*>(&x->mem, words.count + 1);
    for (int i = 0; i < words.count; ++i) recs[i] = word_rec(x, words.words[i]);
    return single(make_or(x, recs, words.count));
}

// NEAR and BEFORE: the two lists, linked at their ends.
rec_list exec_proximity(exec_ctx* x, qnode* n) {
    qnode* first = n->child;
    HQ4_CHECK(first && first->next, HQ4_ABORT_INTERNAL, MODULE);
    rec_list a = exec_node(x, first);
    rec_list b = exec_node(x, first->next);
    if (n->type == QNODE_NEAR) {
        if (n->distance < 0) n->distance = DEFAULT_DISTANCE;
        add_link(x, b.first, a.last, n->distance);
        add_link(x, a.first, b.last, n->distance);
    } else {
        add_link(x, a.last, b.first, -1);
        if (n->distance > 0) add_link(x, b.first, a.last, n->distance);
    }
    append(&a, b);
    return a;
}

rec_list exec_node(exec_ctx* x, qnode* n) {
    switch (n->type) {
    case QNODE_WORD: return single(word_rec(x, n->text));
    case QNODE_ALL: return single(new_rec(x, isrp_null_open_all("*"), 1));
    case QNODE_DATE: {
        char word[DATE_WORD_SIZE];
        date_word(n->time, word);
        return single(word_rec(x, word));
    }
    case QNODE_RANGE: return exec_range(x, n);
    case QNODE_PHRASE: return exec_phrase(x, n);
    case QNODE_NOT: {
        HQ4_CHECK(n->child, HQ4_ABORT_INTERNAL, MODULE);
        rec_list l = exec_node(x, n->child);
        // A group made at term level reports its first term, not the scope
        // end its complement is tested at: it is grouped again at scope
        // level, like several records.
        if (l.count == 1 && l.first->prev_capable) {
            l.first->negated = !l.first->negated;
            return l;
        }
        term_rec* r = make_group(x, l, n, 1);
        r->negated = 1;
        return single(r);
    }
    case QNODE_AND: {
        rec_list out;
        for (qnode* c = n->child; c; c = c->next) append(&out, exec_node(x, c));
        HQ4_CHECK(out.first, HQ4_ABORT_INTERNAL, MODULE);
        return out;
    }
    case QNODE_OR: return exec_or(x, n);
    case QNODE_NEAR:
    case QNODE_BEFORE: return exec_proximity(x, n);
    case QNODE_KEYWORD: {
        HQ4_CHECK(n->child, HQ4_ABORT_INTERNAL, MODULE);
        rec_list l = exec_node(x, n->child);
        attach_scope(x, n, &l);
        return l;
    }
    default: HQ4_ABORT(HQ4_ABORT_INTERNAL, MODULE);
    }
}

isr* exec_root(qtree_word_opener opener, void* context, qnode* root, isr** out, int mode) {
    if (out) *out = nullptr;
    HQ4_CHECK(root && root->type == QNODE_ROOT && root->child, HQ4_ABORT_INTERNAL, MODULE);
    exec_ctx x;  // not x{}: that would zero the first block too
    x.opener = opener;
    x.context = context;
    x.root = root;
    rec_list l = exec_node(&x, root->child);
    term_rec* r = l.count == 1 && l.first->exclusion ? l.first : make_group(&x, l, root, mode);
    isr* reader = r->reader;
    isr* scope = r->exclusion ? r->exclusion->reader : nullptr;
    int failed = x.failed;
    bump_free(&x.mem);
    if (failed) {
        reader->close(reader);
        return nullptr;
    }
    if (out) *out = scope;
    return reader;
}

}  // namespace

isr* qtree_exec(qtree_word_opener opener, void* context, qnode* root, isr** out) {
    return exec_root(opener, context, root, out, 0);
}

isr* qtree_exec_scoped(qtree_word_opener opener, void* context, qnode* root, isr** out) {
    return exec_root(opener, context, root, out, 1);
}

}  // namespace hq4
