// A hash of a key's bytes (FNV-1a), for the in-memory tables kept with an
// index file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hq4 {

inline uint32_t key_hash(const char* key, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 16777619u;
    return h;
}

}  // namespace hq4
