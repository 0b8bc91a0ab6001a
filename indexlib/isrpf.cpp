// File reader over one location or count stream of a bucket.
#include "indexlib/bucket_read.h"
#include "indexlib/counts.h"
#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/isrpf.h"
#include "indexlib/locmap_file.h"
#include "indexlib/xstdio.h"

#include <cstring>

namespace hq4 {

namespace {

const char WHO[] = "isrpf";
// Sub-index entries a skip reads one by one before it bisects.
constexpr int SUB_WALK = 4;
// Points not looked up yet: no file's blob.
const void* const POINTS_UNKNOWN = &POINTS_UNKNOWN;
// What a bisection of the sub-index counts for, in bytes decoded.
constexpr uint32_t BISECTION_WEIGHT = 1024;
// Bytes of a list that skips decode before it gets skip points.
constexpr uint32_t POINTS_AFTER = 8192;
// A point search gallops from the last point when the target lies at most
// this many points further.
constexpr uint32_t GALLOP_NEAR = 8;

isrpf* as_file(isr* r) { return static_cast<isrpf*>(r); }

// A new list at offset start with its first location: no bytes passed,
// its skip points not looked up.
void start_list(isrpf* f, long start, uint32_t first) {
    f->list_start = start;
    f->list_first = first;
    f->list_passed = 0;
    f->points = skip_points{POINTS_UNKNOWN, nullptr, 0};
    f->point_at = 0;
}

// A value; 0 for a 00 byte or the end of the stream.
uint32_t get_value(isrpf* f) {
    uint32_t v;
    return bucket_get_varint(f->stream, &v, WHO) ? v : 0;
}

// loc + d, which must stay below HQ4_NONE.
uint32_t add(uint32_t loc, uint32_t d) {
    if (d >= HQ4_NONE - loc) bucket_damaged(WHO);
    return loc + d;
}

void seek_to(isrpf* f, uint32_t offset) {
    HQ4_CHECK(xs_seek_to(f->stream, long(offset)) == HQ4_OK, HQ4_ABORT_SEEK, WHO);
}

// After subisrf_next: an entry that kept the key of one on the reader's
// key is on it too.
int entry_state(isrpf* f) {
    if (f->sub->L == HQ4_NONE) return 1;
    if (f->sub_state == 0 && f->sub->same_key) return 0;
    return text_compare(f->sub->key, f->key);
}

uint32_t mapped(isrpf* f, uint32_t raw) { return f->map && raw != HQ4_NONE ? f->map->map(f->map, raw) : raw; }

void file_next_key(isr* r) {
    isrpf* f = as_file(r);
    xstream* s = f->stream;
    f->prev_loc = 0;
    if (f->loc != HQ4_NONE) bucket_skip_past_zero(s);
    uint32_t p1 = get_value(f);
    if (p1 == 0) {
        isr_set_ended(f);
        f->raw_loc = HQ4_NONE;
        return;
    }
    size_t n = p1 - 1;
    if (n > std::strlen(f->key)) bucket_damaged(WHO);
    for (;;) {
        int c = xs_getc(s);
        if (c <= 0) break;
        if (n == size_t(SUBISRF_MAX_KEY)) {
            f->key[n] = '\0';
            bucket_damaged(WHO);
        }
        f->key[n++] = char(c);
    }
    f->key[n] = '\0';
    uint32_t v = get_value(f);
    if (v == 0) v = HQ4_NONE;
    f->raw_loc = v;
    f->loc = mapped(f, v);
    start_list(f, xs_pos(s), v);
    if (f->sub_state >= 0 && f->sub && f->sub->L != HQ4_NONE) f->sub_state = text_compare(f->sub->key, f->key);
}

// The reader ends; a concatenated reader reads one key only.
void ended_next_key(isr* r) {
    isrpf* f = as_file(r);
    f->prev_loc = 0;
    isr_set_ended(f);
    f->raw_loc = HQ4_NONE;
}

// Moves on to the continuations while the list is exhausted: the records
// exchange their state but keep their chain links, so both are closed
// with the reader.
void take_over(isrpf* f) {
    while (f->loc == HQ4_NONE && f->cont) {
        isrpf* c = f->cont;
        isrpf saved = *f;
        isr* f_chain = f->chain;
        isr* c_chain = c->chain;
        *f = *c;
        *c = saved;
        f->chain = f_chain;
        c->chain = c_chain;
        c->cont = nullptr;
        if (c->prev_loc > f->prev_loc) f->prev_loc = c->prev_loc;
    }
}

void plain_next(isr* r) {
    isrpf* f = as_file(r);
    if (f->loc == HQ4_NONE) return;
    f->prev_loc = f->loc;
    uint32_t d = get_value(f);
    if (d) {
        f->loc = add(f->loc, d);
    } else {
        f->loc = HQ4_NONE;
        take_over(f);
    }
}

void map_next(isr* r) {
    isrpf* f = as_file(r);
    if (f->loc == HQ4_NONE) return;
    f->prev_loc = f->loc;
    uint32_t d = get_value(f);
    if (d) {
        f->raw_loc = add(f->raw_loc, d);
        f->loc = mapped(f, f->raw_loc);
    } else {
        f->loc = f->raw_loc = HQ4_NONE;
        take_over(f);
    }
}

// How many points past point at the target lies, at the spacing of the
// points up to there (of all points for the first few).
uint32_t points_ahead(isrpf* f, uint32_t at, uint32_t target) {
    const uint32_t* p = f->points.pairs;
    const uint32_t n = f->points.count;
    uint64_t ahead;
    if (at >= GALLOP_NEAR && p[2 * at] > p[0]) {
        ahead = uint64_t(target - p[2 * at]) * at / (p[2 * at] - p[0]);
    } else {
        uint32_t first = p[0], span = p[2 * (n - 1)] - first + 1;
        uint64_t i = target <= first ? 0 : uint64_t(target - first) * (n - 1) / span;
        ahead = i > at ? i - at : 0;
    }
    return ahead < n - 1 - at ? uint32_t(ahead) : n - 1 - at;
}

// To the last skip point below target, when it lies beyond location *c.
// Skips mostly go a few points on: the search gallops from the last one,
// or, for a longer skip, from where the spacing of the points puts the
// target, forwards or back.
void jump_to_point(isrpf* f, uint32_t target, uint32_t* c) {
    const uint32_t* p = f->points.pairs;
    const uint32_t n = f->points.count;
    uint32_t at = f->point_at < n ? f->point_at : 0;
    // Most skips stop before the next point.
    if (p[2 * at] < target && (at + 1 == n || p[2 * (at + 1)] >= target)) {
        if (p[2 * at] > *c) {
            *c = f->loc = p[2 * at];
            seek_to(f, p[2 * at + 1]);
        }
        return;
    }
    uint32_t lo = 0, hi = at;  // the first point not below target is in [lo, hi]
    if (p[2 * at] < target) {
        uint32_t from = at;
        uint32_t ahead = points_ahead(f, at, target);
        if (ahead > GALLOP_NEAR) {
            uint32_t guess = at + ahead;
            if (p[2 * guess] < target) {
                from = guess;
            } else {
                // Back from the guess; point at lies below the target.
                hi = guess;
                for (uint32_t step = 1;; step *= 2) {
                    if (hi - at <= step) {
                        lo = at + 1;
                        break;
                    }
                    uint32_t h = hi - step;
                    if (p[2 * h] < target) {
                        lo = h + 1;
                        break;
                    }
                    hi = h;
                }
                from = HQ4_NONE;
            }
        }
        if (from != HQ4_NONE) {
            uint32_t step = 1;
            while (from + step < n && p[2 * (from + step)] < target) {
                from += step;
                step *= 2;
            }
            lo = from + 1;
            hi = from + step < n ? from + step : n;
        }
    }
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (p[2 * mid] < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0) f->point_at = lo - 1;
    if (lo == 0 || p[2 * (lo - 1)] <= *c) return;
    *c = f->loc = p[2 * (lo - 1)];
    seek_to(f, p[2 * (lo - 1) + 1]);
}

// Bytes decoded in the list since from; a list that skips keep decoding
// through gets its skip points.
void note_passed(isrpf* f, long from) {
    long n = xs_pos(f->stream) - from;
    if (f->points.pairs) return;
    if (n > 0) f->list_passed += uint32_t(n);
    if (f->list_passed < POINTS_AFTER || f->list_first == HQ4_NONE) return;
    f->list_passed = 0;
    if (!skip_points_build(f->stream, f->key, std::strlen(f->key), f->list_first, f->list_start, &f->points))
        f->points.pairs = nullptr;
}

int plain_skip_to(isr* r, uint32_t target, uint32_t limit) {
    isrpf* f = as_file(r);
    if (f->loc >= target) return ISR_SKIP_DONE;
    // Many skips end at the very next location: taken straight from the
    // buffer. The end of the list and damage take the long way.
    xstream* s = f->stream;
    if (s->end - s->cur >= BUCKET_DECODE_IN_PLACE) {
        uint32_t d;
        int n = varint_decode_in_place(s->cur, &d);
        if (n != VARINT_DAMAGED && d != 0 && d < HQ4_NONE - f->loc && f->loc + d >= target) {
            s->cur += n;
            f->prev_loc = f->loc;
            f->loc += d;
            if (!f->points.pairs) note_passed(f, xs_pos(s) - n);
            return ISR_SKIP_DONE;
        }
    }
    uint32_t c = f->loc;
    // A list with skip points jumps by them alone. The points are looked
    // up again whenever the file's table is not the one they were in.
    if (!skip_points_current(f->stream, &f->points) &&
        !skip_points_find(f->stream, f->key, std::strlen(f->key), &f->points)) {
        f->points.blob = f->stream->file->blob;
        f->points.pairs = nullptr;
    }
    if (f->points.pairs) {
        jump_to_point(f, target, &c);
    } else if (f->sub_state <= 0) {
        // Jump through the sub-index entries of this key below target.
        subisrf* sub = f->sub;
        while (f->sub_state < 0) {
            subisrf_next(sub);
            f->sub_state = entry_state(f);
        }
        bool jump = false;
        uint32_t offset = 0;
        for (int walked = 0; f->sub_state == 0 && sub->L < target; ++walked) {
            // Far ahead: the last entry of this key below target by bisection
            // (a list searched so often gets skip points).
            if (walked == SUB_WALK) {
                subisrf_seek_forward(sub, f->key, target);
                f->list_passed += BISECTION_WEIGHT;
            }
            if (sub->L > c) {
                jump = true;
                offset = sub->O;
                c = f->loc = sub->L;
            }
            subisrf_next(sub);
            f->sub_state = entry_state(f);
        }
        if (jump) seek_to(f, offset);
    }
    long from = xs_pos(f->stream);
    uint32_t d;
    for (;;) {
        if (bucket_pass_below(f->stream, &c, target, &d, WHO)) break;
        d = get_value(f);
        if (d == 0) break;
        uint32_t next = add(c, d);
        if (next >= target) break;
        c = next;
    }
    f->prev_loc = c;
    note_passed(f, from);
    if (d) {
        f->loc = c + d;
        return ISR_SKIP_DONE;
    }
    f->loc = HQ4_NONE;
    if (f->cont) {
        take_over(f);
        return f->skip_to(f, target, limit);
    }
    return ISR_SKIP_DONE;
}

int map_skip_to(isr* r, uint32_t target, uint32_t limit) {
    isrpf* f = as_file(r);
    if (f->loc >= target) return ISR_SKIP_DONE;
    uint32_t raw_target = target;
    if (target != HQ4_NONE) {
        uint32_t from = 0, to = target;
        long i = f->map->find_to(f->map, &from, &to);
        raw_target = target - (to - from);
        uint32_t next_from, next_to;
        if (f->map->entry(f->map, i + 1, &next_from, &next_to) && next_from < raw_target) raw_target = next_from;
    }
    if (f->raw_loc >= raw_target) return ISR_SKIP_DONE;  // nothing below the raw target to pass
    f->loc = f->raw_loc;
    isrpf* cont = f->cont;
    f->cont = nullptr;
    plain_skip_to(f, raw_target, HQ4_NONE);
    f->cont = cont;
    f->prev_loc = mapped(f, f->prev_loc);
    f->raw_loc = f->loc;
    if (f->raw_loc != HQ4_NONE) {
        f->loc = mapped(f, f->raw_loc);
        return ISR_SKIP_DONE;
    }
    if (f->cont) {
        take_over(f);
        return f->skip_to(f, target, limit);
    }
    return ISR_SKIP_DONE;
}

uint32_t file_prev(isrp* r) { return r->prev_loc; }

int file_close(isr* r) {
    isrpf* f = as_file(r);
    int failed = (f->stream->flags & XS_ERROR) != 0;
    HQ4_CHECK(f->stream->ops->close(f->stream) == HQ4_OK || failed, HQ4_ABORT_CLOSE, WHO);
    if (f->sub && f->sub->close(f->sub) < 0) failed = 1;
    if (f->map && f->map->release(f->map) < 0) failed = 1;
    if (isr_close_chain(f) != HQ4_OK) failed = 1;
    EFREE(f);
    return failed ? HQ4_FAILED : HQ4_OK;
}

}  // namespace

isrpf* isrpf_open(xstream* stream) { return isrpf_open_full(stream, nullptr, "", nullptr); }

isrpf* isrpf_open_full(xstream* stream, subisrf* sub, const char* start_key, hq4_locmap* map) {
    isrpf* f = static_cast<isrpf*>(EMALLOC(sizeof(isrpf)));
    f->key[0] = '\0';
    f->chain = nullptr;
    f->next_key = file_next_key;
    f->close = file_close;
    f->skip_to = map ? map_skip_to : plain_skip_to;
    f->next = map ? map_next : plain_next;
    f->loc = HQ4_NONE;
    f->prev = file_prev;
    f->prev_loc = 0;
    f->stream = stream;
    f->sub = sub;
    f->cont = nullptr;
    f->map = map;
    f->raw_loc = HQ4_NONE;
    f->sub_state = 1;
    f->append = isrpf_append;
    f->tell = isrpf_tell;
    start_list(f, 0, HQ4_NONE);
    if (!sub) {
        file_next_key(f);
        return f;
    }
    char start[ISR_KEY_SIZE];
    std::strncpy(start, start_key, sizeof start - 1);
    start[sizeof start - 1] = '\0';
    subisrf_seek(sub, start, 0);
    isr_set_key(f, sub->key);
    f->raw_loc = sub->L;
    f->loc = mapped(f, sub->L);
    seek_to(f, sub->O);
    if (sub->O == 0) f->loc = f->raw_loc = HQ4_NONE;
    subisrf_next(sub);
    // The entry found lies below the start key: read on to it.
    do
        file_next_key(f);
    while (f->key[0] && text_compare(f->key, start) < 0);
    return f;
}

void isrpf_append(isrpf* r, isrpf* other) {
    isr* last = r;
    while (last->chain) last = last->chain;
    last->chain = other;
    isrpf* c = r;
    while (c->cont) c = c->cont;
    c->cont = other;
    r->next_key = ended_next_key;
    other->next_key = ended_next_key;
    if (r->loc == HQ4_NONE) take_over(r);
}

long isrpf_tell(isrpf* r) { return r->stream->ops->tell(r->stream); }

}  // namespace hq4
