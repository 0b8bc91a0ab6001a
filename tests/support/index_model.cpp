/*
 * Generates random documents and workloads, drives the index engine with them, and compares what
 * the engine then holds with the plain maps of an IndexModel. A WorkOp goes through write_op,
 * which either commits queued deletions and additions or makes one compaction step; run_op adds
 * the wait on the locks and the reopen. model_after replays the same operations on the maps, which
 * gives check_index its expected state. Positions are read through cursors that end at 0xFFFFFFFF
 * and have to be closed.
 */
#include "index_model.h"

#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/index.h"
#include "indexlib/isr.h"
#include "indexlib/locks.h"
#include "indexlib/special_words.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

using namespace hq4;

namespace zt {

namespace {

const char* const kVocabulary[] = {
    "apple", "applesauce", "applet", "apply", "banana", "bandana", "band", "cherry", "cherries",
    "date", "elder", "elderberry", "fig", "grape", "grapefruit", "kiwi", "lemon", "lemonade",
    "mango", "melon", "nut", "olive", "peach", "pear", "plum", "\xe9t\xe9", "\xe9tude"};
constexpr size_t kWords = sizeof kVocabulary / sizeof kVocabulary[0];

bool is_marker(const std::string& w) {
    return w == HQ4_ENDDOC_WORD || w == HQ4_BEGBIG16_WORD || w == HQ4_BIGEND16_WORD;
}

using Occurrences = std::vector<std::pair<std::string, uint32_t>>;  // (docid, offset), sorted

std::string describe(const std::string& word, const Occurrences& o) {
    std::string s = "'" + word + "':";
    for (auto& [id, off] : o) s += " " + id + "@" + std::to_string(off);
    return s;
}

// The documents that hold the word's locations, in the cursor's order;
// the error text, or "".
std::string read_word(index_context* c, const std::string& word, Occurrences* out) {
    isrp* r = index_word_cursor(c, word.c_str());
    if (!r) return "no cursor for '" + word + "'";
    static std::vector<char> buf(70000);
    uint32_t prev = 0;
    std::string err;
    for (; r->loc != 0xFFFFFFFFu && err.empty(); r->next(r)) {
        // Since prev starts at 0, a first location of 0 is reported as well as a repeated or
        // falling one.
        if (r->loc <= prev) err = "locations of '" + word + "' do not ascend";
        prev = r->loc;
        uint32_t off;
        unsigned date;
        int n = index_get_docrecord(c, r->loc, &off, &date, nullptr, nullptr, buf.data(), buf.size());
        if (n < 0) {
            err = "no document holds location " + std::to_string(r->loc) + " of '" + word + "'";
            break;
        }
        // The record is the docid, a zero byte and arbitrary data, so the docid ends at the first
        // zero; the bound n covers a record without one.
        out->push_back({std::string(buf.data(), strnlen(buf.data(), size_t(n))), off});
    }
    // Reached after an error in the loop too, so the cursor does not leak; a failed close replaces
    // the earlier message.
    if (r->close(r) != 0) err = "close failed";
    // The cursor delivers by location, but check_index compares lists sorted by docid text, where
    // d10 comes before d2.
    std::sort(out->begin(), out->end());
    return err;
}

// Counts the documents with this docid whose end location carries no deleted marker. The docid
// locations ascend, so the other two cursors need only move forward. With the docid at 10 and the
// end word at 17, a marker at 17 means deleted, while a marker at 30 belongs to a later document.
// *first and *end describe the first live copy and stay unset when the result is 0.
int live_instances(index_context* c, const std::string& id, uint32_t* first, uint32_t* end) {
    isrp* docid = index_word_cursor(c, (" I" + id).c_str());
    isrp* ends = index_word_cursor(c, HQ4_ENDDOC_WORD);
    isrp* deleted = index_word_cursor(c, HQ4_DELETED_WORD);
    if (!docid || !ends || !deleted) throw std::runtime_error("a cursor failed");
    int n = 0;
    for (; docid->loc != 0xFFFFFFFFu; docid->next(docid)) {
        ends->skip_to(ends, docid->loc, 0xFFFFFFFFu);
        deleted->skip_to(deleted, ends->loc, 0xFFFFFFFFu);
        if (deleted->loc != ends->loc) {
            if (n++ == 0) {
                *first = docid->loc;
                *end = ends->loc;
            }
        }
    }
    docid->close(docid);
    ends->close(ends);
    deleted->close(deleted);
    return n;
}

}  // namespace

// The serial number makes the docid unique; everything else comes from rng, so adding, removing or
// reordering a draw changes every workload built from a given seed.
ModelDoc random_doc(std::mt19937& rng, int n) {
    ModelDoc d;
    d.id = "d" + std::to_string(n);
    d.days = 10000 + rng() % 300;
    // About one document in twenty gets a day far outside the usual 10000 to 10299.
    if (rng() % 20 == 0) d.days = rng() % 2 ? 0 : 30000;
    d.words.push_back({" I" + d.id, 0});
    char date[DATE_WORD_SIZE];
    date_day_word(d.days, 0, date);
    d.words.push_back({date, 0});
    uint32_t off = 0;
    int k = int(rng() % 12);
    for (int i = 0; i < k; ++i) {
        // Steps of 1 to 3 leave gaps but never repeat an offset, and they keep vocabulary words
        // off offset 0, where the docid and date words stand.
        off += 1 + rng() % 3;
        d.words.push_back({kVocabulary[rng() % kWords], off});
    }
    if (rng() % 25 == 0) {
        off += HQ4_BIG_DOCUMENT + rng() % 100;
        d.words.push_back({kVocabulary[rng() % kWords], off});
    }
    // The end word shares the last word's offset; a document without vocabulary words has it at 0.
    d.words.push_back({HQ4_ENDDOC_WORD, off});
    d.last = off;
    if (off >= HQ4_BIG_DOCUMENT) {
        d.words.push_back({HQ4_BEGBIG16_WORD, 0});
        d.words.push_back({HQ4_BIGEND16_WORD, off});
    }
    size_t size = rng() % 10 == 0 ? 480 + rng() % 300 : rng() % 40;
    // The data may contain zero bytes, so only the first zero in a record separates the docid from
    // it.
    for (size_t i = 0; i < size; ++i) d.data += char(rng() % 256);
    return d;
}

// Leaves out the end and big-document words, although check_index expects them in the index: the
// engine has to supply them itself when the document is finished.
void add_to_list(doclist* list, const ModelDoc& d) {
    uint32_t first = doclist_startdoc(list);
    for (auto& [w, off] : d.words)
        if (!is_marker(w)) doclist_addword(list, w.c_str(), first + off);
    std::string r = d.record();
    doclist_enddoc(list, d.days, r.data(), uint32_t(r.size()));
}

// Works from the model to the index first (words, deleted markers, records), then from the index
// to the model by walking all keys, so that both missing and surplus entries are found.
std::string check_index(index_context* c, const IndexModel& m, bool exact) {
    std::map<std::string, Occurrences> expect, allowed;
    for (auto& [id, d] : m.live)
        for (auto& [w, off] : d.words) expect[w].push_back({id, off});
    for (auto& [id, d] : m.deleted)
        for (auto& [w, off] : d.words) allowed[w].push_back({id, off});
    std::set<std::string> words;
    for (auto& [w, o] : expect) {
        std::sort(o.begin(), o.end());
        words.insert(w);
    }
    for (auto& [w, o] : allowed) {
        std::sort(o.begin(), o.end());
        words.insert(w);
    }

    for (const std::string& w : words) {
        Occurrences got;
        std::string err = read_word(c, w, &got);
        if (!err.empty()) return err;
        // The count covers locations of deleted documents that are still present, hence the
        // comparison with got and not with the live part.
        if (index_word_count(c, w.c_str()) != got.size()) return "count of " + describe(w, got);
        Occurrences live, extra;
        // A docid that the model doesn't know at all lands in extra too, and fails there because
        // allowed has no entry for it.
        for (auto& o : got) (m.live.count(o.first) ? live : extra).push_back(o);
        if (live != expect[w]) return "live " + describe(w, live) + " expected " + describe(w, expect[w]);
        const Occurrences& may = allowed[w];
        // A deleted document may be left in part, so a subset is enough. std::includes needs
        // sorted ranges; extra keeps the order of got.
        if (!extra.empty() && (exact || !std::includes(may.begin(), may.end(), extra.begin(), extra.end())))
            return "extra " + describe(w, extra);
    }

    // Deleted markers stand at the end of deleted documents only.
    Occurrences marks;
    std::string err = read_word(c, HQ4_DELETED_WORD, &marks);
    if (!err.empty()) return err;
    for (auto& [id, off] : marks) {
        auto d = m.deleted.find(id);
        // In exact mode a single marker is already an error, even one that belongs to a deleted
        // document.
        if (d == m.deleted.end() || exact) return "deleted marker in " + id;
        if (off != d->second.last) return "deleted marker inside " + id;
    }

    std::vector<char> buf(70000);
    for (auto& [id, d] : m.live) {
        uint32_t first = 0, end = 0;
        int n = live_instances(c, id, &first, &end);
        if (n != 1) return id + " is live " + std::to_string(n) + " times";
        uint32_t off;
        unsigned date;
        int len = index_get_docrecord(c, first, &off, &date, nullptr, nullptr, buf.data(), buf.size());
        if (len < 0 || off != 0 || date != d.days || std::string(buf.data(), size_t(len)) != d.record())
            return "record of " + id;
    }
    for (auto& [id, d] : m.deleted) {
        uint32_t first, end;
        if (live_instances(c, id, &first, &end) != 0) return "deleted " + id + " is live";
    }

    // Every key with its total count, ascending; short and long prefixes
    // give the keys that begin with them.
    std::vector<std::string> keys;
    // The empty prefix matches every key. On a prefix cursor loc holds the key's total count, not
    // a location.
    isrp* r = index_prefix_cursor(c, "");
    if (!r) return "no prefix cursor";
    for (; r->key[0]; r->next_key(r)) {
        if (!keys.empty() && !(keys.back() < std::string(r->key))) return "keys do not ascend";
        keys.push_back(r->key);
        if (r->loc == 0 || r->loc != index_word_count(c, r->key)) return std::string("prefix count of ") + r->key;
        // No model document lists the deleted word, so it is admitted by name; in exact mode it
        // fails like any other key without live occurrences.
        bool known = words.count(r->key) || r->key == std::string(HQ4_DELETED_WORD);
        if (!known || (exact && expect[r->key].empty())) return std::string("unexpected key ") + r->key;
    }
    r->close(r);
    // The lookups with expect[...] above leave empty entries for words that only deleted documents
    // hold; those keys need not exist.
    for (auto& [w, o] : expect)
        if (!o.empty() && !std::binary_search(keys.begin(), keys.end(), w)) return "key " + w + " missing";
    // The prefixes lie below, at and above five bytes, plus one high byte. With the whole
    // vocabulary present, "apple" gives apple, applesauce and applet, and "applesa" gives
    // applesauce alone.
    for (const char* prefix : {"ap", "apple", "applesa", "\xe9"}) {
        std::vector<std::string> want, got;
        for (auto& k : keys)
            if (k.compare(0, std::strlen(prefix), prefix) == 0) want.push_back(k);
        r = index_prefix_cursor(c, prefix);
        // The cursor can run on to keys past the prefix, so the test on the key ends the loop.
        for (; r->key[0] && cursor_key_has_prefix(r, prefix); r->next_key(r)) got.push_back(r->key);
        r->close(r);
        if (got != want) return std::string("prefix ") + prefix;
    }
    return "";
}

uint32_t find_live_end(index_context* c, const std::string& id) {
    uint32_t first, end;
    return live_instances(c, id, &first, &end) > 0 ? end : 0xFFFFFFFFu;
}

namespace {

// A failed wait prevents the reopen.
bool wait_and_reopen(index_object* ix, index_locks* locks) {
    return (!locks || index_locks_sync(locks) == 0) && index_reopen(ix) == 0;
}

}  // namespace

// A null list commits whatever was queued before, such as deletions. Otherwise the list is
// released here and the caller must not use it again.
bool commit_list(index_object* ix, doclist* list, index_locks* locks) {
    if (list) {
        index_queue_doclist(ix, list);
        doclist_release(list);
    }
    int version;
    return index_makestable(ix, &version) == 0 && wait_and_reopen(ix, locks);
}

bool compact_step(index_object* ix, int* more, index_locks* locks) {
    int version;
    *more = index_compact(ix, &version);
    // A negative result is a failure and skips the reopen; 0 means that nothing is left to
    // compact, and still reopens.
    return *more >= 0 && wait_and_reopen(ix, locks);
}

std::vector<WorkOp> make_workload(unsigned seed, int n) {
    std::mt19937 rng(seed);
    std::vector<std::string> live;
    std::vector<WorkOp> ops;
    int serial = 0;
    for (int i = 0; i < n; ++i) {
        WorkOp op;
        // The first operation is always a commit, so there is something to compact; later ones are
        // compactions two times in five.
        op.compact = i > 0 && rng() % 5 < 2;
        if (!op.compact) {
            int adds = 1 + int(rng() % 6);
            for (int k = 0; k < adds; ++k) op.adds.push_back(random_doc(rng, serial++));
            int deletes = live.empty() ? 0 : int(rng() % 3);
            for (int k = 0; k < deletes && !live.empty(); ++k) {
                size_t at = rng() % live.size();
                op.deletes.push_back(live[at]);
                // Erasing the pick keeps a docid from being deleted twice. New documents join live
                // only after this loop, so an operation never deletes its own additions.
                live.erase(live.begin() + long(at));
            }
            for (auto& d : op.adds) live.push_back(d.id);
        }
        ops.push_back(op);
    }
    return ops;
}

IndexModel model_after(const std::vector<WorkOp>& ops, int k) {
    IndexModel m;
    for (int i = 0; i < k && i < int(ops.size()); ++i) {
        for (auto& id : ops[size_t(i)].deletes) {
            // The docid must be live, as make_workload ensures; otherwise operator[] would create
            // an empty document here.
            m.deleted[id] = m.live[id];
            m.live.erase(id);
        }
        for (auto& d : ops[size_t(i)].adds) m.live[d.id] = d;
    }
    return m;
}

// Looks up deletions in ix->current, so the index must have been reopened since the commit that
// added those documents. Throws when a docid has no live copy.
int write_op(index_object* ix, const WorkOp& op) {
    int version;
    if (op.compact) return index_compact(ix, &version);
    for (auto& id : op.deletes) {
        uint32_t end = find_live_end(ix->current, id);
        if (end == 0xFFFFFFFFu) throw std::runtime_error("no live " + id);
        index_queue_deleted(ix, end);
    }
    doclist* list = doclist_new(ix);
    for (auto& d : op.adds) add_to_list(list, d);
    index_queue_doclist(ix, list);
    doclist_release(list);
    return index_makestable(ix, &version);
}

bool run_op(index_object* ix, const WorkOp& op, index_locks* locks) {
    // A compaction step returns a positive value while more work remains, so success is >= 0 and
    // not == 0.
    return write_op(ix, op) >= 0 && wait_and_reopen(ix, locks);
}

}  // namespace zt
