// Query trees: the parse entry, the parse arena, the node builders with
// their normalisations, and the marks that the execution reads.
#include "querylib/qtree.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "querylib/qtree_parse.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Turns query text into a tree of nodes. qtree_parse sets up the state and runs the parser; the
// builders allocate nodes and texts through an arena that records each block, so a failed parse
// can free them all. The builders also normalise: double negation vanishes, NOT moves inside OR,
// and nested phrases, ANDs and ORs merge into one level. On success only the arena's tables are
// freed and the tree owns its blocks, so a builder that drops a block from the tree must pass it
// to qtree_forget. A null from a builder means failure.
int qtree_yyparse(hq4::qtree_parse_state* ps);

namespace hq4 {

namespace {

// Most queries make a handful of blocks: the arena starts small and doubles.
constexpr int ARENA_INITIAL = 8;
// A tree deeper than this fails the parse; the parser's own stack bounds
// every construct but chains of NEAR and BEFORE, which nest without limit.
constexpr int TREE_HEIGHT_MAX = 2 * QTREE_STACK_DEPTH;
constexpr char HEIGHT_MESSAGE[] = "Yacc stack overflow";

// Heap addresses share their low bits through alignment, while the table index is taken from the
// low bits of the hash; the shifts and the multiplication spread the other bits into them.
size_t pointer_hash(const void* p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    v ^= v >> 17;
    v *= 0x9E3779B97F4A7C15ull;
    return size_t(v ^ (v >> 29));
}

// Enters block -> slot in the index, replacing an entry for the same
// address (a block freed earlier whose memory came back).
void index_put(qtree_parse_state* ps, void* block, int slot) {
    // The mask works only for sizes that are powers of two. The probe ends because arena_add keeps
    // the table at least twice the size of the block array, so a free entry is always found.
    size_t mask = size_t(ps->index_size) - 1;
    for (size_t i = pointer_hash(block) & mask;; i = (i + 1) & mask) {
        if (!ps->index[i].block || ps->index[i].block == block) {
            ps->index[i].block = block;
            ps->index[i].slot = slot;
            return;
        }
    }
}

void index_rebuild(qtree_parse_state* ps, int size) {
    EFREE(ps->index);
    ps->index_size = size;
    ps->index = static_cast<qtree_parse_state::arena_slot*>(EMALLOC(sizeof(*ps->index) * size_t(size)));
    std::memset(ps->index, 0, sizeof(*ps->index) * size_t(size));
    // Forgotten blocks are null here, so their stale entries disappear with the old table.
    for (int i = 0; i < ps->count; ++i)
        if (ps->blocks[i]) index_put(ps, ps->blocks[i], i);
}

void arena_add(qtree_parse_state* ps, void* block) {
    if (ps->count == ps->capacity) {
        ps->capacity = ps->capacity ? ps->capacity * 2 : ARENA_INITIAL;
        ps->blocks = static_cast<void**>(EREALLOC(ps->blocks, sizeof(void*) * size_t(ps->capacity)));
    }
    // The table grows along with the block array: 8 blocks go with 16 entries, 16 with 32.
    if (ps->index_size < 2 * ps->capacity) {
        int size = 16;
        while (size < 2 * ps->capacity) size *= 2;
        index_rebuild(ps, size);
    }
    ps->blocks[ps->count] = block;
    index_put(ps, block, ps->count);
    ++ps->count;
}

void arena_release(qtree_parse_state* ps, bool free_blocks) {
    // With free_blocks false only the bookkeeping goes, and the blocks live on in the finished
    // tree.
    if (free_blocks)
        for (int i = 0; i < ps->count; ++i)
            if (ps->blocks[i]) EFREE(ps->blocks[i]);
    EFREE(ps->blocks);
    EFREE(ps->index);
    ps->blocks = nullptr;
    ps->index = nullptr;
    ps->count = ps->capacity = ps->index_size = 0;
}

qnode* new_node(qtree_parse_state* ps, int type) { return qtree_new_node(ps, type); }
void append_child(qnode* parent, qnode* c) { qtree_append_child(parent, c); }

// Puts c before the existing children, so that an operand on the left stays on the left when the
// right one absorbs it.
void prepend_child(qnode* parent, qnode* c) {
    c->parent = parent;
    c->next = parent->child;
    parent->child = c;
    if (!parent->last_child) parent->last_child = c;
    if (c->height + 1 > parent->height) parent->height = c->height + 1;
}

// Null, with the message, when n makes the tree too deep.
qnode* checked(qtree_parse_state* ps, qnode* n) {
    // The nodes need no cleanup here: they are still in the arena, which the failed parse
    // releases.
    if (n && n->height > TREE_HEIGHT_MAX) {
        qtree_message(ps, HEIGHT_MESSAGE);
        return nullptr;
    }
    return n;
}

bool is_flattened(int type) { return type == QNODE_PHRASE || type == QNODE_AND || type == QNODE_OR; }

void free_node(qnode* n) {
    // Depth is bounded by the parse; siblings are walked without recursion.
    while (n) {
        qnode* next = n->next;
        free_node(n->child);
        if (n->text) EFREE(n->text);
        EFREE(n);
        n = next;
    }
}

}  // namespace

qnode* qtree_new_node(qtree_parse_state* ps, int type) {
    qnode* n = static_cast<qnode*>(qtree_alloc(ps, sizeof(qnode)));
    std::memset(n, 0, sizeof(*n));
    n->type = type;
    n->distance = -1;
    n->height = 1;
    return n;
}

// Overwrites c->next, so a caller walking a sibling list must save the link first. Only the direct
// parent's height is raised, not that of its ancestors, so a tree has to be built from the leaves
// up.
void qtree_append_child(qnode* parent, qnode* c) {
    c->parent = parent;
    c->next = nullptr;
    if (parent->last_child) parent->last_child->next = c;
    else parent->child = c;
    parent->last_child = c;
    if (c->height + 1 > parent->height) parent->height = c->height + 1;
}

void qtree_message(qtree_parse_state* ps, const char* text) {
    // Set even without an error buffer, since qtree_parse rejects the tree on this flag.
    ps->failed = 1;
    if (!ps->error) return;
    size_t n = std::strlen(text);
    // room leaves out the terminator: a buffer of 100 bytes takes 99 characters over all messages,
    // and the rest is cut off.
    size_t left = ps->room > ps->length ? size_t(ps->room - ps->length) : 0;
    if (n > left) n = left;
    std::memcpy(ps->error + ps->length, text, n);
    ps->length += int(n);
    ps->error[ps->length] = '\0';
}

void* qtree_alloc(qtree_parse_state* ps, size_t size) {
    void* block = EMALLOC(size);
    arena_add(ps, block);
    return block;
}

char* qtree_strdup(qtree_parse_state* ps, const char* text, size_t length) {
    char* s = static_cast<char*>(qtree_alloc(ps, length + 1));
    std::memcpy(s, text, length);
    s[length] = '\0';
    return s;
}

// The block must come from this arena and not have been forgotten before; anything else, null
// included, aborts.
void qtree_forget(qtree_parse_state* ps, void* block) {
    if (block && ps->index_size) {
        size_t mask = size_t(ps->index_size) - 1;
        for (size_t i = pointer_hash(block) & mask; ps->index[i].block; i = (i + 1) & mask) {
            if (ps->index[i].block != block) continue;
            int slot = ps->index[i].slot;
            if (ps->blocks[slot] != block) break;
            // Clearing the slot keeps arena_release from freeing the block again. The table entry
            // stays, because emptying it would cut the probe chains that run through it.
            ps->blocks[slot] = nullptr;
            EFREE(block);
            return;
        }
    }
    HQ4_ABORT(HQ4_ABORT_INTERNAL, "qtree_forget");
}

// Takes a list of siblings linked by next. NOT (a OR b) becomes NOT a AND NOT b, and NOT (NOT a OR
// b) becomes a AND NOT b, since each child goes through this function again.
qnode* qtree_make_node(qtree_parse_state* ps, int type, qnode* children) {
    if (type == QNODE_NOT && children && children->type == QNODE_NOT) {
        qnode* inner = children->child;
        qtree_forget(ps, children);
        inner->parent = nullptr;
        inner->next = nullptr;
        return inner;
    }
    if (type == QNODE_NOT && children && children->type == QNODE_OR) {
        qnode* c = children->child;
        qtree_forget(ps, children);
        qnode* result = nullptr;
        while (c) {
            qnode* next = c->next;
            // Without this cut the recursive call would take the remaining siblings as children of
            // the same NOT.
            c->next = nullptr;
            qnode* negated = qtree_make_node(ps, QNODE_NOT, c);
            if (!negated) return nullptr;
            result = result ? qtree_combine(ps, QNODE_AND, result, negated) : negated;
            if (!result) return nullptr;
            c = next;
        }
        return result;
    }
    qnode* n = new_node(ps, type);
    while (children) {
        qnode* next = children->next;
        append_child(n, children);
        children = next;
    }
    return checked(ps, n);
}

// (a AND b) AND (c AND d) becomes one AND with a, b, c and d in that order; the order matters for
// phrases. Types that are not flattened get a new node with two children.
qnode* qtree_combine(qtree_parse_state* ps, int type, qnode* x, qnode* y) {
    if (is_flattened(type)) {
        if (x->type == type) {
            if (y->type == type) {
                for (qnode* c = y->child; c;) {
                    qnode* next = c->next;
                    append_child(x, c);
                    c = next;
                }
                // The children of y have moved to x, so only the emptied node is freed.
                qtree_forget(ps, y);
            } else {
                append_child(x, y);
            }
            return checked(ps, x);
        }
        if (y->type == type) {
            prepend_child(y, x);
            return checked(ps, y);
        }
    }
    qnode* n = new_node(ps, type);
    append_child(n, x);
    append_child(n, y);
    return checked(ps, n);
}

qnode* qtree_make_proximity(qtree_parse_state* ps, int type, qnode* x, qnode* y, int distance) {
    qnode* n = qtree_combine(ps, type, x, y);
    // NEAR and BEFORE are not flattened, so n is a new node and the distance of a nested operand
    // is not overwritten.
    if (n) n->distance = distance;
    return n;
}

qnode* qtree_make_word(qtree_parse_state* ps, char* text) {
    if (std::strchr(text, '*') || std::strchr(text, '?')) return qtree_expand_wildcard(ps, text);
    qnode* n = new_node(ps, QNODE_WORD);
    // The node takes the text over and free_node frees it later, so it must be a block of its own.
    n->text = text;
    return n;
}

qnode* qtree_make_keyword(qtree_parse_state* ps, char* name, qnode* child) {
    qnode* n = qtree_make_node(ps, QNODE_KEYWORD, child);
    if (n) n->text = name;
    return n;
}

qnode* qtree_make_separator(qtree_parse_state* ps) { return new_node(ps, QNODE_SEP); }

qnode* qtree_make_date_min(qtree_parse_state* ps) {
    qnode* n = new_node(ps, QNODE_DATE);
    n->time = 0;
    return n;
}

qnode* qtree_make_date_max(qtree_parse_state* ps) {
    qnode* n = new_node(ps, QNODE_DATE);
    // The largest value the field holds, so as the end of a range it passes the order check for
    // any start.
    n->time = INT32_MAX;
    return n;
}

qnode* qtree_make_range(qtree_parse_state* ps, qnode* start, qnode* end) {
    // Equal times are accepted and give a range with the same start and end.
    if (end->time < start->time) {
        qtree_message(ps, "end before start in date range\n");
        return nullptr;
    }
    start->next = end;
    end->next = nullptr;
    return qtree_make_node(ps, QNODE_RANGE, start);
}

long long qtree_leading_value(const char* text, long long cap) {
    long long v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps v from overflowing however long the number is. Text
        // without a leading digit gives 0.
        if (v > cap) return cap;
    }
    return v;
}

// Too large a distance is clamped, not refused: "99999999999" gives 2147483647.
int qtree_distance_value(const char* text) { return int(qtree_leading_value(text, INT32_MAX)); }

qnode* qtree_make_root(qtree_parse_state* ps, qnode* expr, char* limit) {
    if (limit) {
        // A limit beyond the signed 32-bit range is refused, never wrapped.
        long long v = qtree_leading_value(limit, (long long)INT32_MAX + 1);
        // The cap lies one above INT32_MAX, so 2147483647 is accepted while 2147483648 and
        // anything larger are refused.
        if (v > INT32_MAX) {
            qtree_message(ps, "Bad query result count limit\n");
            return nullptr;
        }
        ps->limit = int(v);
        // The limit text does not become part of the tree, so it has to be freed here.
        qtree_forget(ps, limit);
    }
    qnode* root = qtree_make_node(ps, QNODE_ROOT, expr);
    if (root) qtree_mark_scopes(root);
    return root;
}

// The root is always marked. An OR at the top, looked for through any keywords, is marked only if
// none of its children is simple: (a AND b) OR (c AND d) is marked, a OR (c AND d) is not.
void qtree_mark_scopes(qnode* root) {
    root->excl_deleted = 1;
    qnode* n = root->child;
    while (n && n->type == QNODE_KEYWORD) n = n->child;
    if (!n || n->type != QNODE_OR) return;
    n->excl_deleted = 1;
    for (qnode* c = n->child; c; c = c->next) {
        int t = c->type;
        bool simple = t == QNODE_WORD || t == QNODE_ALL || t == QNODE_DATE ||
                      (t == QNODE_NOT && c->child && (c->child->type == QNODE_WORD || c->child->type == QNODE_DATE));
        if (simple) n->excl_deleted = 0;
    }
}

qnode* qtree_parse(qtree_prefix_opener opener, void* context, const char* text, char* error, int size, int* limit) {
    qtree_parse_state ps;
    std::memset(&ps, 0, sizeof(ps));
    static const unsigned char empty[1] = {0};
    ps.text = text ? reinterpret_cast<const unsigned char*>(text) : empty;
    ps.pos = ps.text;
    ps.opener = opener;
    ps.opener_context = context;
    if (error && size > 0) {
        ps.error = error;
        ps.room = size - 1;
        error[0] = '\0';
    }
    if (limit) *limit = 0;

    int rc = qtree_yyparse(&ps);
    // A return of 0 is not enough, since a builder may have recorded a message during the parse.
    if (rc == 0 && ps.root && !ps.failed) {
        arena_release(&ps, false);
        if (limit) *limit = ps.limit;
        return ps.root;
    }
    if (!ps.failed) qtree_message(&ps, "(bad query)");
    arena_release(&ps, true);
    return nullptr;
}

// For trees that qtree_parse returned; their blocks no longer belong to an arena.
void qtree_free(qnode* root) { free_node(root); }

}  // namespace hq4
