// Fuzzes the dataset reader with damaged text: reading must never crash or
// leave a buffer, the rules check must hold up, and writing what was read
// must give a file that reads and writes back to the same bytes.
#include "indexlib/dataset.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace hq4;

namespace {

const std::string& work_dir() {
    static std::string dir = [] {
        static char tmpl[] = "/tmp/znt-fuzz-dataset-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::atexit([] {
            for (const char* name : {"/dataset", "/dataset.old", "/dataset.tmp"})
                unlink((std::string(tmpl) + name).c_str());
            rmdir(tmpl);
        });
        return std::string(tmpl);
    }();
    return dir;
}

// Reads path and writes it back; false when it cannot be read.
bool rewrite(const std::string& path, bool touch) {
    int create = 0;
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    if (!ds) return false;
    int buckets, tiers;
    dataset_check(ds, &buckets, &tiers);
    dataset_param(ds, "version");
    if (touch) {
        dataset_set_param(ds, "maxloc", "$");
        dataset_set_bucket(ds, "ind_Aa", 0);
    }
    if (dataset_write(ds) != 0) std::abort();
    dataset_entries_free(ds);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = work_dir() + "/dataset";
    unlink((path + ".old").c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (!rewrite(path, size % 2 == 1)) return 0;
    std::string once = fuzz::slurp(path);
    if (!rewrite(path, false)) std::abort();
    if (fuzz::slurp(path) != once) std::abort();
    return 0;
}
