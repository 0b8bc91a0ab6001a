// Checked allocation: these never return a null pointer; exhaustion ends
// the process through hq4_abort with HQ4_ABORT_MEMORY. The file and line
// are the caller's.
#pragma once

#include <cstddef>

namespace hq4 {

void* emalloc(size_t size, const char* file, int line);
void* erealloc(void* block, size_t size, const char* file, int line);
char* estrdup(const char* text, const char* file, int line);
void efree(void* block, const char* file, int line);

#define EMALLOC(n) ::hq4::emalloc((n), __FILE__, __LINE__)
#define EREALLOC(p, n) ::hq4::erealloc((p), (n), __FILE__, __LINE__)
#define ESTRDUP(s) ::hq4::estrdup((s), __FILE__, __LINE__)
#define EFREE(p) ::hq4::efree((p), __FILE__, __LINE__)

// Byte-wise comparison of zero-terminated strings as unsigned bytes: the
// difference of the first differing bytes, 0 when equal. This is the order
// of keys and words throughout the index.
int text_compare(const char* a, const char* b);

}  // namespace hq4
