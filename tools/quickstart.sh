#!/usr/bin/env bash
# Sets up this machine, builds, and serves the sample application through
# nginx on loopback, with several ZNTDispatcher processes behind it.
#   tools/quickstart.sh         (re)start and print the address to open
#   tools/quickstart.sh stop    stop it
# Settings: ZNT_PORT (default 47380), ZNT_FCGI_PORT (default ZNT_PORT+1),
# ZNT_PROCESSES (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/site.sh
site=$PWD/build/quickstart
port=${ZNT_PORT:-47380}
fcgi=${ZNT_FCGI_PORT:-$((port + 1))}
procs=${ZNT_PROCESSES:-4}

if [ "${1:-}" = stop ]; then
    site_stop "$site"
    echo "stopped"
    exit 0
fi

if [ "${ZNT_SKIP_SETUP:-}" != 1 ]; then bash tools/setup.sh; fi
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target ZNTDispatcher sample_package
site_stop "$site"
mkdir -p "$site/logs"
cp build/ZNTDispatcher build/sample/zntbase.tpl "$site/"
site_start "$site" "$site/ZNTDispatcher" "$port" "$fcgi" "$procs"
echo "Zentara sample: open http://127.0.0.1:$port/"
echo "($procs dispatcher processes; logs and uploads in $site; stop with: bash tools/quickstart.sh stop)"
