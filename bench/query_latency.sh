#!/usr/bin/env bash
# The index engine against SQLite FTS5 and Xapian in one run on the large
# real-text corpus of ../shared/bench/make-corpus (which reads the fortunes
# package's texts): the indexing rate and index bytes per token of each;
# per boolean query class the p50 and p95 of the time to the full set of
# matching documents; per ranked class (one to four words, top 10) the
# same for the engine through qdx_search and through the index object's
# search in butler, and for the peers; the peak memory of a searching
# process; each with its ratio to the peers.
# ZNT_BENCH_CHECK=1 runs the correctness mode instead: every boolean
# document set and every ranked search's hit count against FTS5.
# Settings: ZNT_BENCH_QUERIES (queries a class, 40; 200 when checking),
# ZNT_CORPUS_BUILDER (../shared/bench/make-corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
check=${ZNT_BENCH_CHECK:+--check}
queries=${ZNT_BENCH_QUERIES:-$([ -n "$check" ] && echo 200 || echo 40)}
builder=${ZNT_CORPUS_BUILDER:-$(cd .. && pwd)/shared/bench/make-corpus}

if ! dpkg -s fortunes >/dev/null 2>&1; then
    echo "the large corpus reads the fortunes package: apt-get install fortunes" >&2
    exit 2
fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j 8 --target bench_query butler sample_package >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$builder" --out "$work/corpus" --only large >/dev/null
build-release/bench/bench_query $check "$work/corpus/large.tsv" "$work" "$queries" \
    build-release/butler/butler build-release/sample/zntbase.tpl
