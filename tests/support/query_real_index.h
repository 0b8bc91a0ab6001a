// The documents of a QueryIndex written into a real index directory
// through pending-document lists and commits, so that the same queries
// run over the index's own files and cursors.
#pragma once

#include "indexlib/index.h"
#include "query_index.h"

#include <string>
#include <vector>

namespace zt {

class RealIndex {
public:
    explicit RealIndex(const std::string& directory);
    ~RealIndex();
    RealIndex(const RealIndex&) = delete;
    RealIndex& operator=(const RealIndex&) = delete;

    // Commits what model gained since the last commit: its new documents
    // and the deletions of documents committed earlier. A new document
    // gets the location it has in the model.
    void commit(const QueryIndex& model);
    // Compacts until no work is left; documents may move.
    void compact();
    // The docid of the document that holds a location; "" for none.
    std::string docid_at(uint32_t loc);

    hq4::index_object* ix = nullptr;

private:
    size_t committed_ = 0;
    std::vector<bool> deleted_;
};

}  // namespace zt
