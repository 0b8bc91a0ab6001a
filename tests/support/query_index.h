// A small index held in memory for the query tests: documents laid out in
// the location space as the index lays them out (docid and date words at
// the first location, field markers, end, big and deleted markers), with
// the word and prefix openers that parse and execution take.
#pragma once

#include "indexlib/isr.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zt {

struct QueryField {
    std::string name;
    int first;  // word numbers [first, end)
    int end;
};

struct QueryDoc {
    std::string docid;
    int year = 2000, month = 1, day = 1;
    std::vector<std::string> words;
    std::vector<QueryField> fields;
    // Spare locations after word number gap_after (none when negative),
    // to make documents of 0x4000 locations or more.
    int gap_after = -1;
    uint32_t gap = 0;
};

struct PlacedDoc {
    QueryDoc doc;
    uint32_t first;  // docid and date words
    uint32_t last;   // end marker; also the last word's location
    uint32_t day;    // days since 1970
    bool deleted = false;
    std::vector<uint32_t> locs;  // of each word
    uint32_t loc(int k) const { return locs[size_t(k)]; }
};

class QueryIndex {
public:
    // Places the document after the highest location used.
    const PlacedDoc& add(const QueryDoc& doc);
    // Marks every live copy of docid deleted.
    void remove(const std::string& docid);

    std::map<std::string, std::vector<uint32_t>> words;
    std::vector<PlacedDoc> docs;
    std::set<std::string> failing;  // words whose reader cannot be opened
    bool prefix_fails = false;

    static hq4::isrp* word_opener(void* self, const char* word);
    static hq4::isr* prefix_opener(void* self, const char* prefix);

private:
    void put(const std::string& word, uint32_t loc);
    uint32_t top_ = 1;
};

}  // namespace zt
