// Words collected per second by the pending-document list, against a
// standard hash map of vectors doing the same job, in one run.
//   bench_doclist [documents]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "indexlib/doclist.h"

using namespace hq4;

namespace {

using Clock = std::chrono::steady_clock;

// Times the gathering of word locations from generated documents, first in the pending-document
// list and then in an unordered_map of vectors. The documents are made before either clock starts,
// and both sides see the same words in the same order. Each timing includes freeing the structure.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Documents of 300 words from a skewed vocabulary of 20000 words.
std::vector<std::vector<std::string>> make_documents(int n) {
    // The fixed seed gives the same documents on each run.
    std::mt19937 rng(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 20000; ++i) vocabulary.push_back("word" + std::to_string(i * 7919 % 100003));
    std::vector<std::vector<std::string>> docs;
    docs.resize(size_t(n));
    for (auto& d : docs)
        for (int k = 0; k < 300; ++k) {
            unsigned r = rng() % 20000;
            // Squaring favours low indexes: a draw of 10000 picks word 5000, so half of the draws
            // fall in the first quarter of the vocabulary.
            d.push_back(vocabulary[r * r / 20000]);
        }
    return docs;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto docs = make_documents(n);
    size_t words = size_t(n) * 300;

    auto t0 = Clock::now();
    doclist* list = doclist_new(nullptr);
    for (const auto& d : docs) {
        uint32_t first = doclist_startdoc(list);
        // Words start one past the document's first location.
        for (size_t k = 0; k < d.size(); ++k) doclist_addword(list, d[k].c_str(), first + 1 + uint32_t(k));
        doclist_enddoc(list, 0, "002x", 5);
    }
    doclist_release(list);
    double ours = seconds_since(t0);

    t0 = Clock::now();
    {
        std::unordered_map<std::string, std::vector<uint32_t>> peer;
        uint32_t top = 1;
        for (const auto& d : docs) {
            for (size_t k = 0; k < d.size(); ++k) {
                auto& locs = peer[d[k]];
                uint32_t loc = top + 1 + uint32_t(k);
                // Keeps each word's locations strictly ascending.
                if (locs.empty() || locs.back() < loc) locs.push_back(loc);
            }
            // Leaves the same gap as above: 300 words move the start by 301.
            top += uint32_t(d.size()) + 1;
        }
    }
    double peer = seconds_since(t0);

    // The ratio is peer time over list time, so 1.0 s against 0.5 s prints 2.00 and means the list
    // is twice as fast.
    std::printf("pending list: %.0f words/s\nstd::unordered_map: %.0f words/s\nratio (ours/peer): %.2f\n",
                double(words) / ours, double(words) / peer, peer / ours);
    return 0;
}
