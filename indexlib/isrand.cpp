// Constraint AND reader. Each constraint value(a) + offset_a <= value(b) +
// offset_b gives b a lower bound whenever a moves; terms wait in a list
// ordered by the bound plus how far they tend to overshoot it, and the
// first one moves. An empty list means every constraint holds at the
// anchor's location. Bounds are worked out in 64 bits, so a bound beyond
// the location space is never met by wrapping round.
#include "indexlib/isrand.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/special_words.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace hq4 {

namespace {

constexpr int MAX_DERIVED = 6;
constexpr int MAX_CONFINED = 20;
constexpr int MAX_WINDOWED = 3;
constexpr int LOCAL_CONSTRAINTS = 64;
// Room beyond the given constraints: the derived ones, then a window
// between every two of the windowed terms and one link per windowed term.
constexpr int SPARE_CONSTRAINTS = 15;
static_assert(SPARE_CONSTRAINTS == MAX_DERIVED + MAX_WINDOWED * (MAX_WINDOWED - 1) + MAX_WINDOWED);

enum { NODE_ORDINARY = 0, NODE_LINK = 1, NODE_WINDOW = 2 };

struct and_node;

struct and_slot {
    isr* r;
    bool has_prev;  // an isrp reader
    and_slot* qnext;
    and_slot* qprev;
    and_node* loc_c;   // constraint that demands the largest location target
    and_node* prev_c;  // the same for the previous location
    uint64_t loc_target;
    uint64_t prev_target;
    and_node* alist;   // nodes whose a is this term
    and_node* wlist;   // window nodes re-evaluated when this term moves
    uint32_t mean;     // mean overshoot of its moves
    uint64_t priority; // 0 when not pending
    bool required;
};

struct and_node {
    and_node* next_a;
    and_node* next_w;
    and_slot* a;
    and_slot* b;
    uint8_t a_prev;
    uint8_t b_prev;
    uint64_t offset_a;
    uint64_t offset_b;
    uint64_t target;  // last target computed for b
    int link;
};

}  // namespace

struct isrand_state {
    and_slot* anchor;
    int n;
    int total;
    and_node* nodes;
    int node_count;
    and_slot* slots;
    and_slot queue;        // sentinel of the pending list, priority 0
    isrp* big_start;       // " - BEGBIG16 - "
};

namespace {

isrand_state* st(isr* r) { return static_cast<isrand*>(r)->state; }

uint32_t slot_prev(const and_slot* s) { return s->has_prev ? isrp_prev_of(static_cast<isrp*>(s->r)) : 0; }

// ---- pending list, descending priority

void unqueue(and_slot* s) {
    if (!s->qnext) return;
    s->qprev->qnext = s->qnext;
    s->qnext->qprev = s->qprev;
    s->qnext = s->qprev = nullptr;
}

void enqueue(isrand_state* S, and_slot* s, uint64_t priority) {
    unqueue(s);
    s->priority = priority;
    and_slot* at = S->queue.qnext;
    while (at != &S->queue && at->priority > priority) at = at->qnext;
    s->qnext = at;
    s->qprev = at->qprev;
    at->qprev->qnext = s;
    at->qprev = s;
}

// ---- evaluation

// The window holds only outside big documents: not for a term at or after
// the big start that precedes the big-end reader's location.
bool window_applies(const isrand_state* S, uint32_t x) { return x < isrp_prev_of(S->big_start); }

void evaluate(isrand_state* S, and_node* nd) {
    uint64_t value;
    if (nd->a_prev) {
        uint32_t p = slot_prev(nd->a);
        if (p == 0) return;
        if (nd->link == NODE_WINDOW && !window_applies(S, p)) return;
        value = uint64_t(p) + nd->offset_a;
    } else {
        uint32_t l = nd->a->r->loc;
        if (l == HQ4_NONE) return;  // a term that ran out demands nothing
        if (nd->link == NODE_WINDOW && !window_applies(S, l)) return;
        value = uint64_t(l) + nd->offset_a;
    }
    and_slot* b = nd->b;
    uint64_t target;
    if (nd->b_prev) {
        uint32_t p = slot_prev(b);
        if (p != 0 && uint64_t(p) + nd->offset_b >= value) return;
        target = value > nd->offset_b ? value - nd->offset_b : 1;
    } else {
        uint32_t l = b->r->loc;
        if (l == HQ4_NONE || uint64_t(l) + nd->offset_b >= value) return;
        target = value - nd->offset_b;
    }
    if (target > HQ4_NONE) target = HQ4_NONE;  // nothing can meet it
    nd->target = target;
    if (nd->b_prev) {
        if (!b->prev_c || target > b->prev_target) {
            b->prev_c = nd;
            b->prev_target = target;
        }
    } else if (!b->loc_c || target > b->loc_target) {
        b->loc_c = nd;
        b->loc_target = target;
    }
    uint64_t candidate = target + b->mean;
    if (candidate > b->priority) enqueue(S, b, candidate);
}

void propagate(isrand_state* S, and_slot* p) {
    for (and_node* nd = p->alist; nd; nd = nd->next_a) {
        HQ4_CHECK(nd->a == p, HQ4_ABORT_INTERNAL, nullptr);
        evaluate(S, nd);
    }
    for (and_node* nd = p->wlist; nd; nd = nd->next_w) evaluate(S, nd);
}

uint32_t new_mean(uint32_t mean, uint32_t reached, uint32_t target) {
    return uint32_t((uint64_t(mean) * 7 + (reached - target)) / 8);
}

// ---- reader operations

int and_skip_to(isr* r, uint32_t target, uint32_t limit) {
    if (r->loc >= target) return ISR_SKIP_DONE;
    isrand_state* S = st(r);
    isr* anchor = S->anchor->r;
    if (anchor->skip_to(anchor, target, limit) == ISR_SKIP_GAVE_UP) return ISR_SKIP_GAVE_UP;
    if (anchor->loc == HQ4_NONE || S->node_count == 0) {
        r->loc = anchor->loc;
        return ISR_SKIP_DONE;
    }
    and_slot* p = S->anchor;
    for (;;) {
        propagate(S, p);
        and_slot* t = S->queue.qnext;
        if (t == &S->queue) {
            r->loc = anchor->loc;
            return ISR_SKIP_DONE;
        }
        isr* tr = t->r;
        HQ4_CHECK(!t->loc_c || !t->loc_c->b_prev, HQ4_ABORT_INTERNAL, nullptr);
        HQ4_CHECK(!t->prev_c || t->prev_c->b_prev, HQ4_ABORT_INTERNAL, nullptr);
        if (t->loc_c && (!t->prev_c || t->prev_target < t->loc_target)) {
            uint32_t d = uint32_t(t->loc_target);
            if (tr->skip_to(tr, d, d) == ISR_SKIP_GAVE_UP) tr->skip_to(tr, d, HQ4_NONE);
            if (tr->loc == HQ4_NONE) {
                if (t->required) {
                    r->loc = HQ4_NONE;
                    return ISR_SKIP_DONE;
                }
                // Ran out: its location constrains nothing from now on.
            } else if (t == S->anchor && tr->loc > limit) {
                return ISR_SKIP_GAVE_UP;
            } else {
                t->mean = new_mean(t->mean, tr->loc, d);
            }
            if (t->loc_c->link == NODE_LINK && S->big_start)
                S->big_start->skip_to(S->big_start, tr->loc, HQ4_NONE);
        }
        if (t->prev_c && slot_prev(t) < t->prev_target) {
            uint32_t d = uint32_t(t->prev_target);
            tr->skip_to(tr, d, HQ4_NONE);
            uint32_t f = tr->loc;
            tr->next(tr);
            if (tr->loc == HQ4_NONE) {
                if (t->required || f == HQ4_NONE) {
                    r->loc = HQ4_NONE;
                    return ISR_SKIP_DONE;
                }
            } else if (t == S->anchor && tr->loc > limit) {
                return ISR_SKIP_GAVE_UP;
            } else {
                t->mean = new_mean(t->mean, f, d);
            }
        }
        t->loc_c = t->prev_c = nullptr;
        t->loc_target = t->prev_target = 0;
        t->priority = 0;
        unqueue(t);
        p = t;
    }
}

void and_next(isr* r) {
    if (r->loc != HQ4_NONE) and_skip_to(r, r->loc + 1, HQ4_NONE);
}

void and_next_key(isr* r) { isr_set_ended(r); }

int and_destroy(isrand* a) {
    isrand_state* S = a->state;
    int result = HQ4_OK;
    for (int i = 0; i < S->total; ++i) {
        isr* t = S->slots[i].r;
        S->slots[i].r = nullptr;
        if (t && t->close(t) < 0) result = HQ4_FAILED;
    }
    if (isr_close_chain(a) != HQ4_OK) result = HQ4_FAILED;
    EFREE(a);
    return result;
}

int and_close(isr* r) {
    isrand* a = static_cast<isrand*>(r);
    return a->destroy(a);
}

isr* and_as_isr(isrand* a) { return a; }

uint32_t and_term_loc(isrand* a, int i) {
    isrand_state* S = a->state;
    if (i < 0 || i >= S->total) return HQ4_NONE;
    return S->slots[i].r->loc;
}

uint32_t and_term_prev(isrand* a, int i) {
    isrand_state* S = a->state;
    if (i < 0 || i >= S->total) return 0;
    return slot_prev(&S->slots[i]);
}

const char* and_term_key(isrand* a, int i) {
    isrand_state* S = a->state;
    if (i < 0 || i >= S->total) return "";
    return S->slots[i].r->key;
}

// ---- creation

bool order_a(const isrand_constraint& x, const isrand_constraint& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.a_prev != y.a_prev) return x.a_prev < y.a_prev;
    if (x.b != y.b) return x.b < y.b;
    return x.b_prev < y.b_prev;
}

bool order_b(const isrand_constraint& x, const isrand_constraint& y) {
    if (x.b != y.b) return x.b < y.b;
    if (x.b_prev != y.b_prev) return x.b_prev < y.b_prev;
    if (x.a != y.a) return x.a < y.a;
    return x.a_prev < y.a_prev;
}

bool same_pair(const isrand_constraint& x, const isrand_constraint& y) {
    return x.a == y.a && x.a_prev == y.a_prev && x.b == y.b && x.b_prev == y.b_prev;
}

// A stable sort for the few constraints of a query, without the buffer
// that std::stable_sort allocates.
template <class T, class Less>
void stable_insertion_sort(T* a, int n, Less less) {
    for (int i = 1; i < n; ++i) {
        T x = a[i];
        int j = i;
        for (; j > 0 && less(x, a[j - 1]); --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

// The constraints of both orders: by_a[0 .. sorted) is sorted by order_a;
// entries after it were added since.
struct constraint_set {
    isrand_constraint* by_a;
    isrand_constraint* by_b;
    int count;
    int sorted;

    void sort() {
        stable_insertion_sort(by_a, count, order_a);
        stable_insertion_sort(by_b, count, order_b);
        sorted = count;
    }
    void add(const isrand_constraint& c) {
        by_a[count] = c;
        by_b[count] = c;
        ++count;
    }
    // Smallest diff of a constraint on the same pair and views; false when
    // there is none.
    bool smallest_diff(const isrand_constraint& key, int64_t* diff) const {
        bool found = false;
        const isrand_constraint* lo = std::lower_bound(by_a, by_a + sorted, key, order_a);
        for (; lo != by_a + sorted && same_pair(*lo, key); ++lo)
            if (!found || lo->diff < *diff) *diff = lo->diff, found = true;
        for (int i = sorted; i < count; ++i)
            if (same_pair(by_a[i], key) && (!found || by_a[i].diff < *diff)) *diff = by_a[i].diff, found = true;
        return found;
    }
};

int32_t clamp_diff(int64_t d) { return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, d))); }

// The middle term b is the weaker one towards t: a longer key, or ahead.
bool weaker_than(const isrand_state* S, int b, int t) {
    const isr* rb = S->slots[b].r;
    const isr* rt = S->slots[t].r;
    return std::strlen(rt->key) > std::strlen(rb->key) || rt->loc > rb->loc;
}

void derive_bounds(const isrand_state* S, constraint_set& cs) {
    int added = 0;
    bool more = true;
    while (more && added < MAX_DERIVED) {
        more = false;
        cs.sort();
        int n = cs.sorted;
        int i = 0, j = 0;  // i over by_b (s), j over by_a (t)
        while (i < n && j < n) {
            const isrand_constraint& s0 = cs.by_b[i];
            const isrand_constraint& t0 = cs.by_a[j];
            if (s0.b != t0.a || s0.b_prev != t0.a_prev) {
                if (s0.b < t0.a || (s0.b == t0.a && s0.b_prev < t0.a_prev)) ++i;
                else ++j;
                continue;
            }
            int i_end = i, j_end = j;
            while (i_end < n && cs.by_b[i_end].b == s0.b && cs.by_b[i_end].b_prev == s0.b_prev) ++i_end;
            while (j_end < n && cs.by_a[j_end].a == t0.a && cs.by_a[j_end].a_prev == t0.a_prev) ++j_end;
            for (int x = i; x < i_end; ++x) {
                for (int y = j; y < j_end; ++y) {
                    isrand_constraint s = cs.by_b[x], t = cs.by_a[y];
                    if (s.a == t.b) continue;
                    if (!weaker_than(S, s.b, s.a) || !weaker_than(S, s.b, t.b)) continue;
                    isrand_constraint c = {s.a, t.b, s.a_prev, t.b_prev, 0, 0,
                                           clamp_diff(int64_t(s.diff) + t.diff)};
                    int64_t existing = 0;
                    if (cs.smallest_diff(c, &existing) && existing <= int64_t(c.diff) + 2) continue;
                    cs.add(c);
                    more = true;
                    if (++added == MAX_DERIVED) return;
                }
            }
            i = i_end;
            j = j_end;
        }
    }
}

int find_special(const isrand_state* S, const char* word) {
    for (int i = S->n; i < S->total; ++i)
        if (std::strcmp(S->slots[i].r->key, word) == 0) return i;
    return -1;
}

// Terms confined to the current document of " - ENDDOC - " get a window of
// 0x4000 locations between them and a link to " - BIGEND16 - ".
void add_windows(const isrand_state* S, constraint_set& cs, int end, int big_end) {
    cs.sort();
    struct view {
        int term;
        uint8_t prev;
    } confined[MAX_CONFINED];
    int found = 0;
    for (int i = 0; i < cs.sorted && found < MAX_CONFINED; ++i) {
        const isrand_constraint& c1 = cs.by_a[i];  // prev(E) - value(X) <= c, c < 0
        if (c1.a != end || !c1.a_prev || c1.diff >= 0) continue;
        bool seen = false;
        for (int k = 0; k < found; ++k) seen |= confined[k].term == c1.b && confined[k].prev == c1.b_prev;
        if (seen) continue;
        for (int j = 0; j < cs.sorted; ++j) {  // value(X) - loc(E) <= e, e <= 0
            const isrand_constraint& c2 = cs.by_a[j];
            if (c2.a == c1.b && c2.a_prev == c1.b_prev && c2.b == end && !c2.b_prev && c2.diff <= 0) {
                confined[found++] = {c1.b, c1.b_prev};
                break;
            }
        }
    }
    if (found < 2) return;
    stable_insertion_sort(confined, found,
                          [S](const view& x, const view& y) { return S->slots[x.term].r->loc > S->slots[y.term].r->loc; });
    int chosen = std::min(found, MAX_WINDOWED);
    for (int k = 0; k < chosen; ++k) {
        bool any = false;
        for (int m = 0; m < chosen; ++m) {
            if (m == k) continue;
            isrand_constraint w = {confined[k].term, confined[m].term, confined[k].prev, confined[m].prev,
                                   ISRAND_WINDOW, 0, int32_t(HQ4_BIG_DOCUMENT)};
            int64_t existing = 0;
            if (cs.smallest_diff(w, &existing) && existing <= int64_t(HQ4_BIG_DOCUMENT)) continue;
            cs.add(w);
            any = true;
        }
        if (any) cs.add({confined[k].term, big_end, confined[k].prev, 0, ISRAND_LINK, 0, 0});
    }
}

bool primed_empty(isr* r) {
    isrp* p = static_cast<isrp*>(r);
    if (isrp_prev_of(p) == 0) p->next(p);
    return isrp_prev_of(p) == 0;
}

}  // namespace

isrand* isrand_open(int anchor, isr** plain, int n, isrp** with_prev, int m, const isrand_constraint* constraints,
                    int count) {
    HQ4_CHECK(n >= 0 && m >= 0 && count >= 0 && anchor >= 0 && anchor < n + m, HQ4_ABORT_INTERNAL, nullptr);
    int total = n + m;
    for (int i = 0; i < count; ++i) {
        const isrand_constraint& c = constraints[i];
        HQ4_CHECK(c.a >= 0 && c.a < total && c.b >= 0 && c.b < total, HQ4_ABORT_INTERNAL, nullptr);
        HQ4_CHECK(!(c.a_prev && c.a < n) && !(c.b_prev && c.b < n), HQ4_ABORT_INTERNAL, nullptr);
    }
    int room = count + SPARE_CONSTRAINTS;
    size_t bytes = sizeof(isrand) + sizeof(isrand_state) + sizeof(and_slot) * size_t(total) +
                   sizeof(and_node) * size_t(room);
    char* block = static_cast<char*>(EMALLOC(bytes));
    // The nodes are cleared as they are made: most of the room stays unused.
    std::memset(block, 0, sizeof(isrand) + sizeof(isrand_state) + sizeof(and_slot) * size_t(total));
    isrand* a = reinterpret_cast<isrand*>(block);
    isrand_state* S = reinterpret_cast<isrand_state*>(block + sizeof(isrand));
    and_slot* slots = reinterpret_cast<and_slot*>(block + sizeof(isrand) + sizeof(isrand_state));
    and_node* nodes = reinterpret_cast<and_node*>(reinterpret_cast<char*>(slots) + sizeof(and_slot) * size_t(total));

    a->state = S;
    a->chain = nullptr;
    a->next_key = and_next_key;
    a->close = and_close;
    a->skip_to = and_skip_to;
    a->next = and_next;
    a->as_isr = and_as_isr;
    a->term_loc = and_term_loc;
    a->term_prev = and_term_prev;
    a->term_key = and_term_key;
    a->destroy = and_destroy;
    S->n = n;
    S->total = total;
    S->slots = slots;
    S->nodes = nodes;
    S->anchor = &slots[anchor];
    S->queue.qnext = S->queue.qprev = &S->queue;
    for (int i = 0; i < total; ++i) {
        slots[i].r = i < n ? plain[i] : with_prev[i - n];
        slots[i].has_prev = i >= n;
        slots[i].mean = slots[i].r->loc;
    }

    // Both orders of the constraints, on the stack for a query of usual size.
    isrand_constraint local[2 * LOCAL_CONSTRAINTS];
    isrand_constraint* by_a = room <= LOCAL_CONSTRAINTS
                                  ? local
                                  : static_cast<isrand_constraint*>(EMALLOC(sizeof(isrand_constraint) * size_t(room) * 2));
    constraint_set cs = {by_a, by_a + room, 0, 0};
    for (int i = 0; i < count; ++i) {
        isrand_constraint c = constraints[i];
        c.a_kind = c.a_kind ? ISRAND_REQUIRED : 0;
        c.b_required = c.b_required ? 1 : 0;
        cs.add(c);
    }

    // A required term without locations leaves nothing to find. Terms used
    // by their previous location are primed first: that may move them on.
    bool empty = false;
    for (int i = 0; i < count && !empty; ++i) {
        const isrand_constraint& c = cs.by_a[i];
        if (c.a_kind && c.a_prev) empty = primed_empty(slots[c.a].r);
        if (!empty && c.b_required && c.b_prev) empty = primed_empty(slots[c.b].r);
    }
    for (int i = 0; i < count && !empty; ++i) {
        const isrand_constraint& c = cs.by_a[i];
        empty = (c.a_kind && !c.a_prev && slots[c.a].r->loc == HQ4_NONE) ||
                (c.b_required && !c.b_prev && slots[c.b].r->loc == HQ4_NONE);
    }
    if (empty) {
        if (by_a != local) EFREE(by_a);
        isr_set_ended(a);
        return a;
    }
    isr_set_key(a, S->anchor->r->key);
    a->loc = 0;

    derive_bounds(S, cs);
    int end = find_special(S, HQ4_ENDDOC_WORD);
    int big_start = find_special(S, HQ4_BEGBIG16_WORD);
    int big_end = find_special(S, HQ4_BIGEND16_WORD);
    if (end >= 0 && big_start >= 0 && big_end >= 0) {
        S->big_start = static_cast<isrp*>(slots[big_start].r);
        add_windows(S, cs, end, big_end);
    }
    cs.sort();

    for (int i = 0; i < cs.count; ++i) {
        const isrand_constraint& c = cs.by_b[i];
        and_node* nd = &nodes[i];
        *nd = and_node{};
        nd->a = &slots[c.a];
        nd->b = &slots[c.b];
        nd->a_prev = c.a_prev;
        nd->b_prev = c.b_prev;
        if (c.diff < 0) {
            nd->offset_a = uint64_t(-int64_t(c.diff));
        } else {
            nd->offset_b = uint64_t(c.diff);
        }
        nd->link = c.a_kind == ISRAND_LINK ? NODE_LINK : c.a_kind == ISRAND_WINDOW ? NODE_WINDOW : NODE_ORDINARY;
        nd->next_a = nd->a->alist;
        nd->a->alist = nd;
        if (nd->link == NODE_WINDOW) {
            nd->next_w = slots[big_end].wlist;
            slots[big_end].wlist = nd;
        }
        if (c.a_kind == ISRAND_REQUIRED && !c.a_prev) nd->a->required = true;
        if (c.b_required && !c.b_prev) nd->b->required = true;
    }
    S->node_count = cs.count;
    if (by_a != local) EFREE(by_a);
    for (int i = 0; i < S->node_count; ++i) evaluate(S, &nodes[i]);
    and_skip_to(a, 1, HQ4_NONE);
    return a;
}

}  // namespace hq4
