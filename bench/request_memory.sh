#!/usr/bin/env bash
# Memory of a dispatcher that parses one hostile form body: the growth of
# its peak and of its resident size after the request, in bytes per byte
# of body, against tclsh building the same fields into an array from the
# same body (the peer, measured in the same run).
# Settings: ZNT_BENCH_FIELDS (1200000), ZNT_BENCH_PARTS (100000),
# ZNT_BENCH_PORT (47490).
set -euo pipefail
cd "$(dirname "$0")/.."
fields=${ZNT_BENCH_FIELDS:-1200000}
parts=${ZNT_BENCH_PARTS:-100000}
port=${ZNT_BENCH_PORT:-47490}
tclsh=$(command -v tclsh8.6 || command -v tclsh)

cmake -S . -B build >/dev/null
cmake --build build -j 8 --target ZNTDispatcher >/dev/null
work=$(mktemp -d)
pidfile=$work/fcgi.pid
stop() {
    if [ -f "$pidfile" ]; then
        kill "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
    fi
}
trap 'stop; rm -rf "$work"' EXIT

# A site whose request loop parses every POST in a procedure, as an
# application does, and answers the number of fields.
mkdir -p "$work/members" "$work/site/logs"
for m in version.dat forum.tcl olm.tcl userprop.tcl html-mgr.tcl platform-nt.tcl toolbox.tcl \
    text-index.tcl acl-mgr.tcl init.tcl background.tcl userprofile.tcl web.tcl \
    butler-i18n.tcl vek-butler.tcl archive.tcl broker.tcl; do
    : > "$work/members/$m"
done
cat > "$work/members/vek-dispatcher.tcl" <<'EOF'
web_tx_stream create S
proc parse {} {
    S parse_contents
    return [array size Vek_UnmappedFields]
}
while 1 {
    if {[catch {S accept} m]} {
        if {[string match "*accept error" $m]} break
        S finish
        continue
    }
    set n 0
    if {[S env get REQUEST_METHOD] eq "POST"} {catch parse n}
    S puts "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n$n\n"
    S finish
}
EOF
"$tclsh" tools/mkpkg.tcl "$work/members" "$work/site/zntbase.tpl"
cp build/ZNTDispatcher "$work/site/"

# Bodies: unique names with one value, unique names with values that
# change from field to field, one name repeated, many small parts.
cat > "$work/bodies.tcl" <<'EOF'
lassign $argv work fields parts
proc save {name text} {
    set f [open $name w]
    fconfigure $f -translation binary
    puts -nonewline $f $text
    close $f
}
set b {}
for {set i 0} {$i < $fields} {incr i} { append b [format "f%06d=x&" $i] }
save $work/unique.body [string range $b 0 end-1]
set b {}
for {set i 0} {$i < $fields} {incr i} { append b [format "%06d=%03d&" $i [expr {$i % 1000}]] }
save $work/distinct.body [string range $b 0 end-1]
save $work/repeated.body [string range [string repeat "field=x&" $fields] 0 end-1]
set b {}
for {set i 0} {$i < $parts} {incr i} {
    append b "--BB\r\nContent-Disposition: form-data; name=\"f$i\"\r\n\r\nx\r\n"
}
append b "--BB--\r\n"
save $work/multipart.body $b
EOF
"$tclsh" "$work/bodies.tcl" "$work" "$fields" "$parts"

kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
get() {
    env -i REQUEST_METHOD=GET SCRIPT_NAME=/ SERVER_PROTOCOL=HTTP/1.1 \
        cgi-fcgi -bind -connect "127.0.0.1:$port" >/dev/null
}
post() {
    env -i REQUEST_METHOD=POST SCRIPT_NAME=/ SERVER_PROTOCOL=HTTP/1.1 CONTENT_TYPE="$1" \
        CONTENT_LENGTH="$(stat -c %s "$2")" \
        cgi-fcgi -bind -connect "127.0.0.1:$port" < "$2" | tail -n 1
}

# The peer: the same fields into an array by tclsh, from the same body.
cat > "$work/peer.tcl" <<'EOF'
proc kb {key} {
    set f [open /proc/self/status]
    set t [read $f]
    close $f
    regexp "$key:\\s+(\\d+)" $t -> v
    return $v
}
proc parse {body} {
    foreach pair [split $body &] {
        set eq [string first = $pair]
        set name [string range $pair 0 [expr {$eq - 1}]]
        set value [string range $pair [expr {$eq + 1}] end]
        if {[info exists a($name)]} {lappend a($name) $value} else {set a($name) $value}
    }
    return [array size a]
}
set base [kb VmRSS]
set f [open [lindex $argv 0]]
fconfigure $f -translation binary
set body [read $f]
close $f
parse $body
puts [expr {[kb VmHWM] - $base}]
EOF
peer() { "$tclsh" "$work/peer.tcl" "$1"; }

printf "%-10s %10s %12s %14s %12s %10s\n" body bytes "peak B/B" "retained B/B" "peer B/B" ratio
for case in unique distinct repeated multipart; do
    body=$work/$case.body
    type=application/x-www-form-urlencoded
    [ "$case" = multipart ] && type="multipart/form-data; boundary=BB"
    spawn-fcgi -a 127.0.0.1 -p "$port" -F 1 -P "$pidfile" -d "$work/site" -- "$work/site/ZNTDispatcher" >/dev/null
    for i in $(seq 100); do get 2>/dev/null && break; sleep 0.05; done
    pid=$(cat "$pidfile")
    get
    base=$(kb "$pid" VmRSS)
    n=$(post "$type" "$body")
    peak=$(kb "$pid" VmHWM)
    get
    after=$(kb "$pid" VmRSS)
    stop
    size=$(stat -c %s "$body")
    line=$(awk -v s="$size" -v b="$base" -v p="$peak" -v a="$after" \
        'BEGIN { printf "%12.1f %14.1f", (p - b) * 1024 / s, (a - b) * 1024 / s }')
    if [ "$case" = multipart ]; then
        printf "%-10s %10d %s %12s %10s   (%s fields)\n" "$case" "$size" "$line" - - "$n"
    else
        peer_kb=$(peer "$body")
        ratio=$(awk -v s="$size" -v b="$base" -v p="$peak" -v q="$peer_kb" \
            'BEGIN { printf "%12.1f %10.2f", q * 1024 / s, (p - b) / q }')
        printf "%-10s %10d %s %s   (%s fields)\n" "$case" "$size" "$line" "$ratio" "$n"
    fi
done
echo "peak and retained: growth of the dispatcher's VmHWM and VmRSS over its size before the request;"
echo "peer: tclsh holding the same body and fields; ratio: dispatcher peak / peer peak"
