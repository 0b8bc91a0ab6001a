#!/usr/bin/env bash
# Crash injection at length: the index writer killed with SIGKILL at random
# moments for ZNT_CRASH_ROUNDS rounds (100), each followed by the reopen
# and the checks of the test (version before or after the step, every
# committed document there once, recovery by two whole compaction cycles).
# ZNT_CRASH_SEED (7) picks the moments.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j 8 --target test_index_processes index_worker >/dev/null
ZNT_CRASH_ROUNDS=${ZNT_CRASH_ROUNDS:-100} build/tests/test_index_processes --gtest_filter='IndexCrash.*'
