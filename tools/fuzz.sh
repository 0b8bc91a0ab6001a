#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs
# them from a fixed seed (ZNT_FUZZ_SEED, default 1) so that a CI run can be
# repeated. ZNT_FUZZ_TOTAL seconds (default 240) are shared evenly among the
# targets, at least 10 s each; ZNT_FUZZ_SECONDS sets one time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZNT_FUZZ=ON -DZNT_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all
export ASAN_OPTIONS=detect_leaks=0
shopt -s nullglob
bins=(build-fuzz/tests/fuzz/fuzz_*)
if [ -n "${ZNT_FUZZ_SECONDS:-}" ]; then
    secs=$ZNT_FUZZ_SECONDS
else
    secs=$(( ${ZNT_FUZZ_TOTAL:-240} / (${#bins[@]} > 0 ? ${#bins[@]} : 1) ))
    [ "$secs" -ge 10 ] || secs=10
fi
for bin in "${bins[@]}"; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    corpus=tests/fuzz/corpus/$name
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for ${secs}s"
    "$bin" -seed="${ZNT_FUZZ_SEED:-1}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" \
        > "build-fuzz/$name.log" 2>&1 || { tail -40 "build-fuzz/$name.log"; exit 1; }
    rm -rf "$work"
done
echo "fuzzing done"
