#!/usr/bin/env bash
# The index engine on the large real-text corpus of make-corpus, against
# SQLite FTS5 on the same documents in the same run: a bulk build (a
# commit every 1,000 documents, each followed by compaction until no work
# remains, as the binding's update does; and once with compaction only at
# the end), index bytes per corpus token, peak memory, and the cost of one
# commit plus a whole compaction cycle after adding a single document at
# 10,000, 40,000 and all documents. Both engines sync to the work
# directory's disk; point ZNT_BENCH_DIR at /dev/shm to leave the disk out.
# The corpus needs the fortunes package.
# Settings: ZNT_BENCH_DIR (build/bench-index), ZNT_BENCH_DOCUMENTS (all),
# ZNT_CORPUS_BUILDER (../shared/bench/make-corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
builder=${ZNT_CORPUS_BUILDER:-$(cd .. && pwd)/shared/bench/make-corpus}
work=${ZNT_BENCH_DIR:-build/bench-index}

cmake -S . -B build >/dev/null
cmake --build build -j 8 --target bench_index_build >/dev/null
[ -s build/corpus/large.tsv ] || python3 "$builder" --out build/corpus --only large >/dev/null
mkdir -p "$work"
build/bench/bench_index_build build/corpus/large.tsv "$work" ${ZNT_BENCH_DOCUMENTS:-}
