/*
 * Wraps the C allocator so that running out of memory aborts instead of returning null, and
 * compares strings as unsigned bytes.
 */
#include "indexlib/emalloc.h"

#include "indexlib/hq4_abort.h"

#include <cstdlib>
#include <cstring>

namespace hq4 {

void* emalloc(size_t size, const char*, int) {
    // malloc(0) may return null, which the check would take for exhaustion, so 0 becomes 1.
    void* p = std::malloc(size ? size : 1);
    HQ4_CHECK(p, HQ4_ABORT_MEMORY, nullptr);
    return p;
}

void* erealloc(void* block, size_t size, const char* file, int line) {
    if (!block) return emalloc(size, file, line);
    void* p = std::realloc(block, size ? size : 1);
    HQ4_CHECK(p, HQ4_ABORT_MEMORY, nullptr);
    return p;
}

char* estrdup(const char* text, const char* file, int line) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(emalloc(n, file, line));
    std::memcpy(p, text, n);
    return p;
}

void efree(void* block, const char*, int) { std::free(block); }

int text_compare(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    // Testing only a's NUL is enough: if b ends first, the bytes differ there.
    while (*p && *p == *q) {
        ++p;
        ++q;
    }
    return int(*p) - int(*q);
}

}  // namespace hq4
