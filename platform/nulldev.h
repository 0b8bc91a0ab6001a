// The null device ("NUL:" and "nul" on the original platform).
#pragma once

inline constexpr const char* kNullDevice = "/dev/null";
