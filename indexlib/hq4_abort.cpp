/*
 * Ends the process on a fatal error: the hook runs first, then the line is printed and flushed,
 * since abort need not flush.
 */
#include "indexlib/hq4_abort.h"

#include <cstdio>
#include <cstdlib>

namespace hq4 {

namespace {
hq4_abort_hook g_hook = nullptr;
}

void hq4_set_abort_hook(hq4_abort_hook hook) { g_hook = hook; }

void hq4_abort(int kind, const char* name, const char* file, int line) {
    if (g_hook) g_hook(kind, name, file, line);
    std::fprintf(stderr, "hq4_abort (%d, \"%s\", \"%s\", %d)\n", kind, name ? name : "",
                 file ? file : "", line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace hq4
