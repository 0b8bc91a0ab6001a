#!/usr/bin/env bash
# Requests per second of the sample forum's pages on a forum of imported
# entries (the real-text corpus of ../shared/bench/make-corpus), through
# nginx with several dispatcher processes, against the /hello page of the
# same site in the same run; then each dispatcher's peak and current
# memory after 1,000 and after 10,000 requests (no growth means none kept
# per request).
# Settings: ZNT_BENCH_ENTRIES (10000), ZNT_BENCH_PROCESSES (4),
# ZNT_BENCH_SECONDS (5), ZNT_BENCH_CONNECTIONS (16), ZNT_BENCH_PORT (47580,
# uses two ports), ZNT_CORPUS_BUILDER (../shared/bench/make-corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/site.sh
entries=${ZNT_BENCH_ENTRIES:-10000}
procs=${ZNT_BENCH_PROCESSES:-4}
secs=${ZNT_BENCH_SECONDS:-5}
conns=${ZNT_BENCH_CONNECTIONS:-16}
port=${ZNT_BENCH_PORT:-47580}
builder=${ZNT_CORPUS_BUILDER:-$(cd .. && pwd)/shared/bench/make-corpus}

cmake -S . -B build >/dev/null
cmake --build build -j 8 --target ZNTDispatcher butler sample_package bench_request_rate >/dev/null
load=build/bench/bench_request_rate
work=$(mktemp -d)
site=$work/site
trap 'site_stop "$site"; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$site/bin" "$site/logs"
cp build/ZNTDispatcher build/butler/butler "$site/bin/"
echo "Vek_BaseDirectory $site" > "$site/bin/znt.rc"
cp build/sample/zntbase.tpl "$site/"

python3 "$builder" --out "$work/corpus" --only small --small-size "$entries" >/dev/null
(cd "$site" && bin/butler "$OLDPWD/sample/admin/create-forum.tcl" >/dev/null &&
    bin/butler "$OLDPWD/sample/admin/import.tcl" "$work/corpus/small.jsonl")
site_start "$site" "$site/bin/ZNTDispatcher" "$port" $((port + 1)) "$procs"

rate() {  # best of two runs
    local best=0 r
    for round in 1 2; do
        r=$("$load" "$port" "$1" "$secs" "$conns")
        [ "$r" -gt "$best" ] && best=$r
    done
    echo "$best"
}
memory() {
    local pid
    for pid in $(cat "$site/fcgi.pids"); do
        awk -v pid="$pid" '/^VmHWM/ {h=$2} /^VmRSS/ {r=$2} END {printf " %d: peak %d kB, now %d kB;", pid, h, r}' "/proc/$pid/status"
    done
}

"$load" "$port" /threads 1 "$conns" >/dev/null
hello=$(rate /hello)
list=$(rate /threads)
echo "forum of $entries imported entries, $procs dispatcher processes, $conns connections"
echo "/hello:                  $hello requests/s"
echo "thread list (/threads):  $list requests/s"
awk -v l="$list" -v h="$hello" 'BEGIN { printf "thread list / hello: %.2f\n", l / h }'
(cd "$site" && bin/butler "$OLDPWD/sample/admin/update-index.tcl" >/dev/null)
if ! curl -s "http://127.0.0.1:$port/search?q=fix+bug" | grep -q "<ol>"; then
    echo "the search page found nothing for q=fix bug" >&2
    exit 1
fi
search=$(rate "/search?q=fix+bug")
echo "search page (q=fix bug, 50 ranked results): $search requests/s"
awk -v s="$search" -v h="$hello" 'BEGIN { printf "search page / hello: %.2f\n", s / h }'

# Memory: the same page, 1,000 then 10,000 requests in all (over the processes).
pages=/threads
count_to() {  # sends GETs until about $1 requests were answered in all
    local n=0
    while [ "$n" -lt "$1" ]; do
        n=$((n + $("$load" "$port" "$pages" 0.5 "$procs") / 2))
    done
}
restart() { site_stop "$site"; site_start "$site" "$site/bin/ZNTDispatcher" "$port" $((port + 1)) "$procs"; }
restart
count_to 1000
echo "after about 1,000 requests:$(memory)"
count_to 9000
echo "after about 10,000 requests:$(memory)"
