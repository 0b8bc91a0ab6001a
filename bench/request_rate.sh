#!/usr/bin/env bash
# Requests per second of the sample's /hello page through nginx with
# several dispatcher processes, against a minimal FastCGI application in C
# on the same libfcgi served the same way; prints the ratio.
# Settings: ZNT_BENCH_PROCESSES (4), ZNT_BENCH_SECONDS (5),
# ZNT_BENCH_CONNECTIONS (16), ZNT_BENCH_PORT (47480, uses four ports).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/site.sh
procs=${ZNT_BENCH_PROCESSES:-4}
secs=${ZNT_BENCH_SECONDS:-5}
conns=${ZNT_BENCH_CONNECTIONS:-16}
port=${ZNT_BENCH_PORT:-47480}

cmake -S . -B build >/dev/null
cmake --build build -j 8 --target ZNTDispatcher sample_package bench_request_rate >/dev/null
load=build/bench/bench_request_rate
work=$(mktemp -d)
trap 'site_stop "$work/zentara"; site_stop "$work/minimal"; rm -rf "$work"' EXIT
cc -O2 -o "$work/fcgi_minimal" bench/fcgi_minimal.c -lfcgi
mkdir -p "$work/zentara/logs" "$work/minimal"
cp build/ZNTDispatcher build/sample/zntbase.tpl "$work/zentara/"
site_start "$work/zentara" "$work/zentara/ZNTDispatcher" "$port" $((port + 1)) "$procs"
site_start "$work/minimal" "$work/fcgi_minimal" $((port + 2)) $((port + 3)) "$procs"

"$load" "$port" /hello 1 "$conns" >/dev/null
"$load" $((port + 2)) /hello 1 "$conns" >/dev/null
best_z=0 best_m=0
for round in 1 2; do
    z=$("$load" "$port" /hello "$secs" "$conns")
    m=$("$load" $((port + 2)) /hello "$secs" "$conns")
    [ "$z" -gt "$best_z" ] && best_z=$z
    [ "$m" -gt "$best_m" ] && best_m=$m
done
echo "ZNTDispatcher /hello:        $best_z requests/s ($procs processes, $conns connections)"
echo "minimal C FastCGI program:   $best_m requests/s"
awk -v z="$best_z" -v m="$best_m" 'BEGIN { printf "ratio: %.2f (aim: at least 0.70)\n", z / m }'
