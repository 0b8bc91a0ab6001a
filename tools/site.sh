# A site on loopback: nginx (configured from sample/nginx.conf.in) in front
# of FastCGI processes that spawn-fcgi starts on one port. Sourced by
# tools/quickstart.sh and bench/request_rate.sh.
site_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
site_nginx=$(command -v nginx || echo /usr/sbin/nginx)

# site_start DIR PROGRAM PORT FCGI_PORT PROCESSES
site_start() {
    local dir=$1 program=$2 port=$3 fcgi=$4 procs=$5
    mkdir -p "$dir/nginx"
    spawn-fcgi -a 127.0.0.1 -p "$fcgi" -F "$procs" -P "$dir/fcgi.pids" -d "$dir" -- "$program" >/dev/null
    sed -e "s|@PREFIX@|$dir/nginx|g" -e "s|@PORT@|$port|g" -e "s|@FCGI_PORT@|$fcgi|g" \
        "$site_root/sample/nginx.conf.in" > "$dir/nginx/nginx.conf"
    "$site_nginx" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log"
    local i
    for i in $(seq 100); do
        if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
        sleep 0.05
    done
    echo "the site in $dir did not start; see $dir/nginx/error.log" >&2
    return 1
}

# site_write_rc RC BASE: makes RC name BASE as the base directory and
# keeps every other setting already in it.
site_write_rc() {
    local rc=$1 base=$2
    {
        echo "# Boot settings of the programs in this directory: one global a line."
        echo "Vek_BaseDirectory $base"
        if [ -f "$rc" ]; then
            grep -v -e '^[[:space:]]*Vek_BaseDirectory\([[:space:]]\|$\)' \
                -e '^# Boot settings of the programs in this directory' "$rc" || true
        fi
    } > "$rc.new"
    mv -f "$rc.new" "$rc"
}

# site_stop DIR: stops what site_start started there.
site_stop() {
    local dir=$1 pid
    if [ -f "$dir/nginx/nginx.pid" ]; then
        kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
        rm -f "$dir/nginx/nginx.pid"
    fi
    if [ -f "$dir/fcgi.pids" ]; then
        for pid in $(cat "$dir/fcgi.pids"); do kill "$pid" 2>/dev/null || true; done
        rm -f "$dir/fcgi.pids"
    fi
}
