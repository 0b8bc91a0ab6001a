// A process that works on an index for the engine's process tests.
//   index_worker write <dir> <seed> <ops>
//     runs the seed's workload from a new index as the writing handle,
//     printing "v <version>" once each operation has its dataset.
//   index_worker read <dir> <seed> <ops> <ms>
//     opens the index as a reader and prints "open"; on a line of input,
//     checks its view against the workload's first <ops> operations,
//     prints "ok" or the difference, and keeps the index open <ms> more.
#include "indexlib/index.h"
#include "indexlib/locks.h"
#include "index_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace hq4;

namespace {

int write_workload(const char* dir, unsigned seed, int n) {
    std::vector<zt::WorkOp> ops = zt::make_workload(seed, n);
    index_locks locks{};
    if (index_locks_open(&locks, dir, "rw") != 0) return 2;
    int version;
    index_object* ix = index_open(dir, &version);
    if (!ix) return 3;
    index_attach_locks(ix, &locks);
    for (const zt::WorkOp& op : ops) {
        if (!zt::run_op(ix, op, &locks)) return 4;
        std::printf("v %d\n", index_version(ix));
        std::fflush(stdout);
    }
    index_close(ix);
    index_locks_close(&locks);
    return 0;
}

int read_view(const char* dir, unsigned seed, int n, int hold_ms) {
    index_locks locks{};
    if (index_locks_open(&locks, dir, "r") != 0) return 2;
    int version;
    index_object* ix = index_open_existing(dir, &version);
    if (!ix) return 3;
    std::printf("open\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 4;
    std::string err = version != n ? "version " + std::to_string(version)
                                   : zt::check_index(ix->current, zt::model_after(zt::make_workload(seed, n), n), false);
    std::printf("%s\n", err.empty() ? "ok" : err.c_str());
    std::fflush(stdout);
    usleep(useconds_t(hold_ms) * 1000);  // the writer's wait must outlast this
    index_close(ix);
    index_locks_close(&locks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: index_worker write|read dir seed ops [ms]\n");
        return 1;
    }
    index_init();
    unsigned seed = unsigned(std::strtoul(argv[3], nullptr, 10));
    int n = std::atoi(argv[4]);
    if (std::strcmp(argv[1], "write") == 0) return write_workload(argv[2], seed, n);
    if (std::strcmp(argv[1], "read") == 0) return read_view(argv[2], seed, n, argc > 5 ? std::atoi(argv[5]) : 0);
    return 1;
}
