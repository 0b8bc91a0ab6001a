#!/usr/bin/env bash
# Sets up this machine, builds, and serves the sample forum through nginx
# on loopback, with several ZNTDispatcher processes behind it.
#   tools/quickstart.sh                     (re)start and print the address
#   tools/quickstart.sh stop                stop the site (and the service)
#   tools/quickstart.sh background-install  install and start ZNTBackground
#   tools/quickstart.sh background-remove   stop and remove it
# Settings: ZNT_PORT (default 47380), ZNT_FCGI_PORT (default ZNT_PORT+1),
# ZNT_PROCESSES (default 4).
# The site is build/quickstart/: the programs and their znt.rc in bin/,
# the base directory (zntbase.tpl, admin/, forums/, logs/, uploads/) around
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/site.sh
site=$PWD/build/quickstart
bin=$site/bin
port=${ZNT_PORT:-47380}
fcgi=${ZNT_FCGI_PORT:-$((port + 1))}
procs=${ZNT_PROCESSES:-4}

case "${1:-start}" in
stop)
    site_stop "$site"
    if [ -x "$bin/ZNTBackground" ]; then "$bin/ZNTBackground" -u; fi
    echo "stopped"
    exit 0
    ;;
background-install)
    "$bin/ZNTBackground" -i
    echo "its work is logged in $site/logs/background.log, its events in the service state directory"
    exit 0
    ;;
background-remove)
    "$bin/ZNTBackground" -u
    exit 0
    ;;
start) ;;
*)
    echo "usage: $0 ?start|stop|background-install|background-remove?" >&2
    exit 2
    ;;
esac

case "$site" in *[[:space:]]*)
    echo "the site's path must hold no blanks (znt.rc cannot name it): $site" >&2
    exit 1
esac
if [ "${ZNT_SKIP_SETUP:-}" != 1 ]; then bash tools/setup.sh; fi
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target ZNTDispatcher butler ZNTBackground sample_package
site_stop "$site"
mkdir -p "$bin" "$site/logs" "$site/admin"
for prog in ZNTDispatcher butler/butler background/ZNTBackground; do
    # Replaced by rename, so that a running service keeps its program.
    cp "build/$prog" "$bin/.new" && mv -f "$bin/.new" "$bin/$(basename "$prog")"
done
site_write_rc "$bin/znt.rc" "$site"
cp build/sample/zntbase.tpl "$site/"
cp sample/admin/*.tcl "$site/admin/"
if [ ! -f "$site/forums/lounge/entries.db" ]; then
    (cd "$site" && bin/butler admin/create-forum.tcl)
fi
site_start "$site" "$bin/ZNTDispatcher" "$port" "$fcgi" "$procs"
echo "Zentara sample forum: open http://127.0.0.1:$port/"
echo "($procs dispatcher processes; logs in $site/logs; stop with: bash tools/quickstart.sh stop)"
echo "admin scripts: cd $site && bin/butler admin/import.tcl <file>  (see the README)"
