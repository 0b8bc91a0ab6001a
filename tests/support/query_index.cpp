/*
 * Lays documents out in one ascending location space and records each word's locations in a map.
 * add places a document behind the last one and remove adds deleted markers. The two openers turn
 * the map into memory readers, or return null where a test asks for a failure.
 */
#include "query_index.h"

#include "indexlib/datewords.h"
#include "indexlib/special_words.h"
#include "memory_reader.h"

#include <algorithm>
#include <cstdio>

namespace zt {

using namespace hq4;

void QueryIndex::put(const std::string& word, uint32_t loc) {
    std::vector<uint32_t>& v = words[word];
    auto at = std::lower_bound(v.begin(), v.end(), loc);
    // Keeps the list ascending and free of duplicates, as the readers require.
    if (at == v.end() || *at != loc) v.insert(at, loc);
}

const PlacedDoc& QueryIndex::add(const QueryDoc& doc) {
    PlacedDoc p;
    p.doc = doc;
    p.first = top_;
    // Words start one past the docid and date words. With first 1, three words, gap_after 0 and
    // gap 10, they stand at 2, 13 and 14, and the next document starts at 15.
    uint32_t at = p.first + 1;
    for (size_t k = 0; k < doc.words.size(); ++k) {
        p.locs.push_back(at++);
        if (int(k) == doc.gap_after) at += doc.gap;
    }
    p.last = p.locs.empty() ? p.first : p.locs.back();
    int32_t time = date_make(doc.year, doc.month - 1, doc.day);
    p.day = date_day(time);

    char buf[200];
    std::snprintf(buf, sizeof(buf), HQ4_DOCID_FORMAT, doc.docid.c_str());
    put(buf, p.first);
    char dates[DATE_LEVELS][DATE_WORD_SIZE];
    date_words(time, dates);
    for (auto& d : dates) put(d, p.first);
    for (size_t k = 0; k < doc.words.size(); ++k) {
        const std::string& w = doc.words[k];
        put(w, p.loc(int(k)));
        std::string lower = w;
        for (char& c : lower) {
            unsigned char u = static_cast<unsigned char>(c);
            // Latin-1 capitals differ from their small letters by bit 0x20, as 0xC9 and 0xE9 do;
            // 0xD7 is the multiplication sign and has no small form.
            if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) c = char(u | 0x20);
        }
        if (lower != w) put(lower, p.loc(int(k)));
    }
    for (const QueryField& f : doc.fields) {
        if (f.end <= f.first) continue;
        std::snprintf(buf, sizeof(buf), HQ4_FIELD_START_FORMAT, f.name.c_str());
        put(buf, p.loc(f.first));
        std::snprintf(buf, sizeof(buf), HQ4_FIELD_END_FORMAT, f.name.c_str());
        // end is exclusive, so the end marker stands on the field's last word: [0, 2) marks word
        // 1.
        put(buf, p.loc(f.end - 1));
    }
    if (p.first + HQ4_BIG_DOCUMENT <= p.last) {
        put(HQ4_BEGBIG16_WORD, p.first);
        put(HQ4_BIGEND16_WORD, p.last);
    }
    put(HQ4_ENDDOC_WORD, p.last);
    top_ = p.last + 1;
    docs.push_back(p);
    // The reference holds only until the next add, which may move the vector's elements.
    return docs.back();
}

void QueryIndex::remove(const std::string& docid) {
    for (PlacedDoc& p : docs) {
        if (p.doc.docid != docid || p.deleted) continue;
        p.deleted = true;
        put(HQ4_DELETED_WORD, p.last);
    }
}

hq4::isrp* QueryIndex::word_opener(void* self, const char* word) {
    QueryIndex* ix = static_cast<QueryIndex*>(self);
    if (ix->failing.count(word)) return nullptr;
    auto it = ix->words.find(word);
    // An unknown word is no failure: its reader has the key but stands at HQ4_NONE at once.
    Postings p{{word, it == ix->words.end() ? std::vector<uint32_t>{} : it->second}};
    return open_memory_reader(p);
}

hq4::isr* QueryIndex::prefix_opener(void* self, const char* prefix) {
    QueryIndex* ix = static_cast<QueryIndex*>(self);
    if (ix->prefix_fails) return nullptr;
    Postings p;
    // Runs on to the last key, beyond those that match, so the caller has to check the prefix.
    // Each key's single location is its count.
    for (auto it = ix->words.lower_bound(prefix); it != ix->words.end(); ++it)
        p.push_back({it->first, {uint32_t(it->second.size())}});
    return open_memory_reader(p);
}

}  // namespace zt
