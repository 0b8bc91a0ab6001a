#!/usr/bin/env bash
# Boolean query latency of the index engine against SQLite FTS5 and Xapian
# on the large real-text corpus of ../shared/bench/make-corpus (which reads
# the fortunes package's texts): per query class the p50 and p95 of the
# time to the full set of matching documents, and the ratio to the faster
# peer. Settings: ZNT_BENCH_QUERIES (queries a class, 40),
# ZNT_CORPUS_BUILDER (../shared/bench/make-corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
queries=${ZNT_BENCH_QUERIES:-40}
builder=${ZNT_CORPUS_BUILDER:-$(cd .. && pwd)/shared/bench/make-corpus}

if ! dpkg -s fortunes >/dev/null 2>&1; then
    echo "the large corpus reads the fortunes package: apt-get install fortunes" >&2
    exit 2
fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j 8 --target bench_query >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$builder" --out "$work/corpus" --only large >/dev/null
build-release/bench/bench_query "$work/corpus/large.tsv" "$work" "$queries"
