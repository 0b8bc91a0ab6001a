// Results of the engine's routines. A routine that succeeds or fails
// answers HQ4_OK or HQ4_FAILED; the further codes of a routine are named
// beside its declaration.
#pragma once

namespace hq4 {

inline constexpr int HQ4_OK = 0;
inline constexpr int HQ4_FAILED = -1;

}  // namespace hq4
