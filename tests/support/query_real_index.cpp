/*
 * Builds an index in a directory that holds the same documents as a QueryIndex model, so that
 * queries can run against real storage. commit transfers what the model gained since the last
 * call, deletions first, and compact runs the engine's compaction to its end. committed_ and
 * deleted_ remember what has been transferred, so one RealIndex must follow one model whose docs
 * only grow. A failing engine call aborts the process.
 */
#include "query_real_index.h"

#include "indexlib/cursor.h"
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/hq4_result.h"
#include "indexlib/special_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace zt {

using namespace hq4;

namespace {

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "RealIndex: %s failed\n", what);
        std::abort();
    }
}

std::string lower(const std::string& w) {
    std::string s = w;
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) c = char(u | 0x20);
    }
    return s;
}

// One document as the programming interface builds it: docid and date
// words at the first location, the words, the field bounds, the record.
// The list's locations are the model's less shift.
void add_document(doclist* list, const PlacedDoc& p, uint32_t shift) {
    uint32_t first = doclist_startdoc(list);
    // The words below use the model's locations less shift, which is right only if the list places
    // the document at the same spot.
    must(first == p.first - shift, "placing a document as the model does");
    char buf[300];
    std::snprintf(buf, sizeof(buf), HQ4_DOCID_FORMAT, p.doc.docid.c_str());
    doclist_addword(list, buf, first);
    for (size_t k = 0; k < p.doc.words.size(); ++k) {
        doclist_addword(list, p.doc.words[k].c_str(), p.locs[k] - shift);
        std::string l = lower(p.doc.words[k]);
        // The lower-case form shares the word's location, as in QueryIndex::add; the two must fold
        // letters alike or the indexes differ.
        if (l != p.doc.words[k]) doclist_addword(list, l.c_str(), p.locs[k] - shift);
    }
    for (const QueryField& f : p.doc.fields) {
        if (f.end <= f.first) continue;
        std::snprintf(buf, sizeof(buf), HQ4_FIELD_START_FORMAT, f.name.c_str());
        doclist_addword(list, buf, p.loc(f.first) - shift);
        std::snprintf(buf, sizeof(buf), HQ4_FIELD_END_FORMAT, f.name.c_str());
        doclist_addword(list, buf, p.loc(f.end - 1) - shift);
    }
    int32_t time = date_make(p.doc.year, p.doc.month - 1, p.doc.day);
    char dates[DATE_LEVELS][DATE_WORD_SIZE];
    date_words(time, dates);
    for (auto& d : dates) doclist_addword(list, d, first);
    std::string record(3, '0');
    // Three digits give the length of the docid with its zero byte, so "abc" becomes "004abc" and
    // a zero. The terminator that snprintf writes falls on the string's own.
    std::snprintf(&record[0], 4, "%03d", int(p.doc.docid.size() + 1));
    record += p.doc.docid;
    record += '\0';
    doclist_enddoc(list, p.day, record.data(), uint32_t(record.size()));
}

// Queues every live copy of docid for deletion: the end of each document
// the docid word starts that no deleted marker ends.
void delete_docid(index_object* ix, const std::string& docid) {
    char buf[300];
    std::snprintf(buf, sizeof(buf), HQ4_DOCID_FORMAT, docid.c_str());
    isrp* starts = index_word_cursor(ix, buf);
    isrp* ends = index_word_cursor(ix, HQ4_ENDDOC_WORD);
    isrp* deleted = index_word_cursor(ix, HQ4_DELETED_WORD);
    must(starts && ends && deleted, "opening the docid's readers");
    for (; starts->loc != HQ4_NONE; starts->next(starts)) {
        ends->skip_to(ends, starts->loc, HQ4_NONE);
        deleted->skip_to(deleted, ends->loc, HQ4_NONE);
        // Marks are queued by end location; the test on deleted skips copies that an earlier
        // commit has already marked.
        if (ends->loc != HQ4_NONE && deleted->loc != ends->loc)
            must(index_queue_deleted(ix, ends->loc) == HQ4_OK, "index_queue_deleted");
    }
    starts->close(starts);
    ends->close(ends);
    deleted->close(deleted);
}

}  // namespace

RealIndex::RealIndex(const std::string& directory) {
    index_init();
    int version = -1;
    ix = index_open(directory.c_str(), &version);
    must(ix != nullptr, "index_open");
}

RealIndex::~RealIndex() {
    if (ix) index_close(ix);
}

// Works in up to two engine commits: the first applies deletions of older documents and adds the
// new ones, the second deletes new documents that the model had already removed. Each is followed
// by a reopen, since the cursors used next must see it.
void RealIndex::commit(const QueryIndex& model) {
    // Deletions of committed documents: the model deletes every live copy
    // of a docid, and so does the index.
    std::set<std::string> docids;
    for (size_t d = 0; d < committed_; ++d) {
        if (!model.docs[d].deleted || deleted_[d]) continue;
        // A set, because delete_docid handles all live copies in one call and a second call would
        // queue them again.
        docids.insert(model.docs[d].doc.docid);
        deleted_[d] = true;
    }
    // Runs while the index shows only older documents, so a new copy with the same docid is not
    // caught.
    for (const std::string& id : docids) delete_docid(ix, id);
    size_t first_new = committed_;
    uint32_t shift = 0;
    if (committed_ < model.docs.size()) {
        doclist* list = doclist_new(ix);
        // Makes the list's own locations start at 1: with the first new document at 41 in the
        // model, shift is 40.
        shift = model.docs[committed_].first - 1;
        for (size_t d = committed_; d < model.docs.size(); ++d) add_document(list, model.docs[d], shift);
        must(index_queue_doclist(ix, list) == HQ4_OK, "index_queue_doclist");
        doclist_release(list);
    }
    int version = -1;
    must(index_makestable(ix, &version) == HQ4_OK, "index_makestable");
    must(index_reopen(ix) == HQ4_OK, "index_reopen");
    for (size_t d = committed_; d < model.docs.size(); ++d) deleted_.push_back(false);
    committed_ = model.docs.size();

    // New documents the model deleted before they were committed, by their
    // place: the batch starts where the newest copy of its first docid does.
    bool more = false;
    // These documents get their final locations only through the commit above, so they could not
    // be marked earlier.
    for (size_t d = first_new; d < committed_; ++d) more |= model.docs[d].deleted;
    if (!more) return;
    char buf[300];
    std::snprintf(buf, sizeof(buf), HQ4_DOCID_FORMAT, model.docs[first_new].doc.docid.c_str());
    isrp* starts = index_word_cursor(ix, buf);
    must(starts != nullptr, "opening the docid's reader");
    uint32_t start = HQ4_NONE;
    // Locations ascend, so the last one belongs to the newest copy.
    for (; starts->loc != HQ4_NONE; starts->next(starts)) start = starts->loc;
    starts->close(starts);
    // Maps list locations to index locations. If the batch's first document is at 41 in the model
    // (shift 40) and at 101 in the index, base is 101 - 1 = 100, and a model end of 47 becomes 47
    // - 40 + 100 = 107.
    uint32_t base = start - (model.docs[first_new].first - shift);
    for (size_t d = first_new; d < committed_; ++d) {
        if (!model.docs[d].deleted) continue;
        must(index_queue_deleted(ix, model.docs[d].last - shift + base) == HQ4_OK, "index_queue_deleted");
        // Keeps the next commit from queueing the same deletion again.
        deleted_[d] = true;
    }
    must(index_makestable(ix, &version) == HQ4_OK, "index_makestable");
    must(index_reopen(ix) == HQ4_OK, "index_reopen");
}

void RealIndex::compact() {
    // The bound turns a compaction that never reports completion into an abort instead of an
    // endless loop.
    for (int step = 0; step < 1000; ++step) {
        int version = -1;
        int more = index_compact(ix, &version);
        must(more >= 0, "index_compact");
        // Reopens after every step, the last one included, so the index is current on return.
        must(index_reopen(ix) == HQ4_OK, "index_reopen");
        if (!more) return;
    }
    must(false, "compaction ending");
}

std::string RealIndex::docid_at(uint32_t loc) {
    char record[600];
    uint32_t offset;
    unsigned date;
    int n = index_get_docrecord(ix, loc, &offset, &date, nullptr, nullptr, record, sizeof(record));
    // A negative n, no document at loc, and a record too short to hold a docid behind its three
    // digits all give "".
    if (n < 4) return "";
    return std::string(record + 3, strnlen(record + 3, size_t(n) - 3));
}

}  // namespace zt
