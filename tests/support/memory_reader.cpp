/*
 * Implements the engine's reader interface over posting lists in memory, with options that imitate
 * awkward readers. The callbacks move two indexes, the key and the position in its list, and show
 * then derives the public fields from them. Closing a reader frees it.
 */
#include "memory_reader.h"

#include <algorithm>
#include <cstring>

using namespace hq4;

namespace zt {

namespace {

struct MemoryData {
    Postings lists;
    MemoryReaderOptions options;
    size_t k = 0;    // current key
    size_t pos = 0;  // current location within it
};

struct MemoryReader : isrp {
    MemoryData* d;
};

// Valid only for readers made by open_memory_reader, since the cast is unchecked.
MemoryReader* self(isr* r) { return static_cast<MemoryReader*>(r); }

// 0 stands for no previous location: at a key's first location, or past the last key.
uint32_t previous(const MemoryData* d) {
    if (d->k >= d->lists.size() || d->pos == 0) return 0;
    return d->lists[d->k].locs[d->pos - 1];
}

// Must follow every change of k or pos. An empty key marks the end of the stream, HQ4_NONE the end
// of one key's list.
void show(MemoryReader* m) {
    MemoryData* d = m->d;
    if (d->k >= d->lists.size()) {
        m->key[0] = '\0';
        m->loc = HQ4_NONE;
    } else {
        const PostingList& p = d->lists[d->k];
        isr_set_key(m, p.key.c_str());
        m->loc = d->pos < p.locs.size() ? p.locs[d->pos] : HQ4_NONE;
    }
    m->prev_loc = d->options.lazy_prev ? HQ4_NONE : previous(d);
}

void mem_next(isr* r) {
    MemoryReader* m = self(r);
    if (m->loc == HQ4_NONE) return;
    ++m->d->pos;
    show(m);
}

// Never moves backwards. With locations 5, 9, 20, standing on 5, target 10 and limit 15, the
// answer 20 exceeds the limit: a reader with gives_up returns ISR_SKIP_GAVE_UP and still stands on
// 5.
int mem_skip_to(isr* r, uint32_t target, uint32_t limit) {
    MemoryReader* m = self(r);
    if (m->loc >= target) return ISR_SKIP_DONE;
    MemoryData* d = m->d;
    const std::vector<uint32_t>& locs = d->lists[d->k].locs;
    size_t p = size_t(std::lower_bound(locs.begin() + long(d->pos), locs.end(), target) - locs.begin());
    uint32_t answer = p < locs.size() ? locs[p] : HQ4_NONE;
    if (d->options.gives_up && limit != HQ4_NONE && answer > limit) return ISR_SKIP_GAVE_UP;
    d->pos = p;
    show(m);
    return ISR_SKIP_DONE;
}

void mem_next_key(isr* r) {
    MemoryReader* m = self(r);
    if (m->d->k < m->d->lists.size()) ++m->d->k;
    m->d->pos = 0;
    show(m);
}

uint32_t mem_prev(isrp* r) { return previous(self(r)->d); }

int mem_close(isr* r) {
    MemoryReader* m = self(r);
    // Logged before the chain is closed, so an outer reader's name precedes those of the readers
    // it closes.
    if (m->d->options.close_log) m->d->options.close_log->push_back(m->d->options.name);
    int result = m->d->options.close_result;
    if (isr_close_chain(m) != HQ4_OK) result = HQ4_FAILED;
    delete m->d;
    delete m;
    return result;
}

}  // namespace

isrp* open_memory_reader(Postings lists, MemoryReaderOptions options) {
    MemoryReader* m = new MemoryReader();
    m->d = new MemoryData{std::move(lists), std::move(options)};
    m->chain = nullptr;
    m->next_key = mem_next_key;
    m->close = mem_close;
    m->skip_to = mem_skip_to;
    m->next = mem_next;
    m->prev = mem_prev;
    show(m);
    return m;
}

// Leaves the reader at its end and open; closing it remains the caller's task.
Postings read_all(isr* r) {
    Postings out;
    while (r->key[0]) {
        PostingList p{r->key, {}};
        for (; r->loc != HQ4_NONE; r->next(r)) p.locs.push_back(r->loc);
        out.push_back(std::move(p));
        r->next_key(r);
    }
    return out;
}

}  // namespace zt
