// A naive model of an index's documents for the engine tests: documents
// as words at offsets with a date and a record, the committed and the
// deleted ones, and a check of an index context against it through the
// cursors and the document fetch. Also the driver steps that the
// programming interface takes (commit or compaction step, then reopen).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hq4 {
struct doclist;
struct index_context;
struct index_locks;
struct index_object;
}  // namespace hq4

namespace zt {

struct ModelDoc {
    std::string id;
    unsigned days = 0;
    std::string data;
    // Every word with its offset from the document's first location: the
    // docid word and the date word at 0, the end word at the last offset,
    // the big-document words when the span reaches 0x4000.
    std::vector<std::pair<std::string, uint32_t>> words;
    uint32_t last = 0;  // offset of the end word
    std::string record() const { return id + std::string(1, '\0') + data; }
};

// A document with serial number n: a few words of a small vocabulary (with
// shared five-byte beginnings), now and then a big one or a long record.
ModelDoc random_doc(std::mt19937& rng, int n);
// Adds the document to a pending list.
void add_to_list(hq4::doclist* list, const ModelDoc& d);

struct IndexModel {
    std::map<std::string, ModelDoc> live;
    std::map<std::string, ModelDoc> deleted;  // may still be in the index
};

// "" when the context holds the model's live documents, each once and
// whole (words, record, date); locations of deleted documents may remain
// unless exact. Else the first difference found.
std::string check_index(hq4::index_context* c, const IndexModel& m, bool exact);

// The end location of the live document with the docid, as the
// programming interface finds it; 0xFFFFFFFF when there is none.
uint32_t find_live_end(hq4::index_context* c, const std::string& id);

// The interface's steps: hand the list over and commit, or one compaction
// step; then the wait for readers (when locks are given) and the reopen.
// False when a step, the wait or the reopen failed; *more gets the
// compaction result.
bool commit_list(hq4::index_object* ix, hq4::doclist* list, hq4::index_locks* locks = nullptr);
bool compact_step(hq4::index_object* ix, int* more, hq4::index_locks* locks = nullptr);

// A workload that a seed fixes: commits that add documents and delete
// earlier ones, and compaction steps. Each operation makes one version.
struct WorkOp {
    bool compact = false;
    std::vector<ModelDoc> adds;
    std::vector<std::string> deletes;
};
std::vector<WorkOp> make_workload(unsigned seed, int n);
// The documents after the first k operations.
IndexModel model_after(const std::vector<WorkOp>& ops, int k);
// The operation's step alone (no wait, no reopen): the commit's or the
// compaction step's result.
int write_op(hq4::index_object* ix, const WorkOp& op);
// The step, the wait and the reopen.
bool run_op(hq4::index_object* ix, const WorkOp& op, hq4::index_locks* locks);

}  // namespace zt
