#!/usr/bin/env bash
# Idle cost of the notifier on an X display, beside xbiff (x11-apps), which does the same kind of
# job: CPU time used over a quiet minute and resident memory, and the ratios of yotra to xbiff
# (the target: at most 1.0 for both). Not a test: the numbers depend on the machine.
#
# Where the openssl command is there, a second yotra runs beside them with an account over TLS
# (a connection file with security = tls), whose first check went through a whole handshake
# against "openssl s_server" with a certificate from an authority made here. Its figures are read
# once that check has ended and at least two ticks of the window's timer later (the tick after a
# check gives the check's memory back): the row "yotra+tls" is what TLS costs an account that
# uses it, as resident (RSS), proportional (PSS), private (USS: Private_Clean + Private_Dirty) and
# anonymous memory, against the yotra without TLS. The TLS library and the libraries only it
# needs are loaded from private copies (LD_LIBRARY_PATH, for both yotras), so that no other
# process on the machine holds their pages: the private memory is then what TLS costs where
# nothing else maps the library (a bare system); on a desktop whose other programs map it
# already its code is shared. YOTRA_BENCH_PRIVATE_LIBS=0 loads the system's
# files instead. YOTRA_BENCH_TLS=0 leaves the TLS yotra out: the kernel maps pages of the program
# file that are in memory already around each page a process touches, so the code that the
# second yotra read in also shows in the first one's resident size (not in its PSS or USS).
#
# With YOTRA_BASELINE set to another yotra binary (a build of an earlier commit, say), that one runs
# beside them too with the same account, as the row "baseline": the cost of a change, measured
# side by side.
#
# Usage: bench/idle_desktop.sh [BUILD_DIR] [SECONDS]
#   BUILD_DIR  a build with entry/yotra and tools/demo-peer/yotra-demo-peer (default: build/default)
#   SECONDS    how long the quiet time lasts (default: 60)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/lib.sh"

build=${1:-build/default}
seconds=${2:-60}
yotra=$build/entry/yotra
peer=$build/tools/demo-peer/yotra-demo-peer
account=$build/entry/yotra-account

for tool in Xvfb xbiff; do
    command -v "$tool" > /dev/null || die "$tool is not installed (Debian: xvfb x11-apps)"
done
[ -x "$yotra" ] || die "no $yotra (build the project with -DYOTRA_DESKTOP=ON first)"
[ -x "$peer" ] || die "no $peer"
yotra=$(realpath "$yotra")
peer=$(realpath "$peer")
account=$(realpath "$account")

work=$(mktemp -d)
at_exit 'rm -rf "$work"'

start_xvfb "$work"

# The mail server: a POP3 peer on 127.0.0.1 whose box is empty.
"$peer" -s empty 0 > "$work/peer.log" 2>&1 &
track_process $!
wait_until 10 grep -q "listening on 127.0.0.1:" "$work/peer.log" || die "the POP3 peer did not start"
port=$(grep -o "listening on 127.0.0.1:[0-9]*" "$work/peer.log" | head -n 1 | cut -d: -f2)

# yotra33.ini: the server's socket address (family 2 little-endian, port and address in network
# byte order, eight zero bytes), then the end marker of an empty user name and password.
octal() { printf '\\%03o' "$1"; }
printf "\\002\\000$(octal $((port >> 8)))$(octal $((port & 255)))\\177\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\377\\377" \
    > "$work/yotra33.ini"

# The TLS library and what only it needs, copied where only the yotras of this run find them.
if [ "${YOTRA_BENCH_TLS:-1}" != 0 ] && [ "${YOTRA_BENCH_PRIVATE_LIBS:-1}" != 0 ]; then
    module=$(dirname "$yotra")/yotra-tls.so
    libs() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort -u; }
    mkdir "$work/libs"
    for lib in $(comm -23 <(libs "$module") <(libs "$yotra")); do
        cp -L "$lib" "$work/libs/"
    done
    export LD_LIBRARY_PATH="$work/libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

(cd "$work" && exec "$yotra") > "$work/yotra.log" 2>&1 &
yotra_pid=$!
track_process "$yotra_pid"
base_pid=""
if [ -n "${YOTRA_BASELINE:-}" ]; then
    mkdir "$work/baseline"
    cp "$work/yotra33.ini" "$work/baseline/"
    (cd "$work/baseline" && exec "$YOTRA_BASELINE") > "$work/baseline/yotra.log" 2>&1 &
    base_pid=$!
    track_process "$base_pid"
fi
: > "$work/mailbox"
xbiff -update 1 -file "$work/mailbox" > "$work/xbiff.log" 2>&1 &
xbiff_pid=$!
track_process "$xbiff_pid"

# The same account over TLS, in a folder of its own, against a TLS server that plays the
# exchange once.
tls_pid=""
tls_unloaded=""
if [ "${YOTRA_BENCH_TLS:-1}" != 0 ] && command -v openssl > /dev/null; then
    mkdir "$work/tls"
    key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
    openssl req -x509 -new $key -keyout "$work/tls/ca.key" -out "$work/tls/ca.pem" -subj "/CN=bench authority" 2> /dev/null
    openssl req -x509 -new $key -keyout "$work/tls/server.key" -out "$work/tls/server.pem" -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost" -addext "basicConstraints=critical,CA:FALSE" \
        -CA "$work/tls/ca.pem" -CAkey "$work/tls/ca.key" 2> /dev/null
    tls_port=$((port + 1))
    printf '+OK ready\r\n+OK\r\n+OK Logged in.\r\n+OK 0 0\r\n+OK bye\r\n' > "$work/tls/exchange"
    openssl s_server -quiet -naccept 1 -accept "127.0.0.1:$tls_port" -cert "$work/tls/server.pem" \
        -key "$work/tls/server.key" < "$work/tls/exchange" > "$work/tls/server.log" 2>&1 &
    server_pid=$!
    track_process "$server_pid"
    (cd "$work/tls" && echo bench-password | "$account" --tls --cafile "$work/tls/ca.pem" localhost "$tls_port" bench) \
        > /dev/null || die "yotra-account could not store the TLS account"
    sleep 0.5
    (cd "$work/tls" && exec "$yotra") > "$work/tls/yotra.log" 2>&1 &
    tls_pid=$!
    track_process "$tls_pid"
fi

# Past start-up: the first check has been answered and closed (start-up waits 2 s twice).
wait_until 30 grep -q "closed by the client" "$work/peer.log" || die "yotra made no first check: $(cat "$work/yotra.log")"
sleep 2
if [ -n "$tls_pid" ]; then
    # s_server ends once the check over TLS has closed its connection.
    wait_until 30 bash -c "! kill -0 $server_pid 2> /dev/null" || die "yotra made no check over TLS: $(cat "$work/tls/yotra.log")"
    # The check has ended when its thread has let the module go (a build that keeps the module
    # loaded is measured all the same, a few seconds later). The window's one-second timer gives
    # the ended check's memory back at its next tick: the figures are read after at least two.
    if wait_until 10 bash -c "! grep -q yotra-tls /proc/$tls_pid/maps"; then
        tls_unloaded="the TLS module unloaded after the check"
    else
        tls_unloaded="the TLS module still mapped 10 s after the check"
    fi
    sleep 3
fi
if [ -n "$base_pid" ]; then
    two_checks() { [ "$(grep -c "closed by the client" "$work/peer.log")" -ge 2 ]; }
    wait_until 30 two_checks || die "the baseline made no first check"
    sleep 2
fi
for pid in "$yotra_pid" "$xbiff_pid" $tls_pid $base_pid; do
    kill -0 "$pid" 2> /dev/null || die "a program ended early: $(cat "$work/yotra.log" "$work/xbiff.log")"
done

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }      # utime + stime, clock ticks
ran_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }       # time on a CPU, nanoseconds
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Private memory of its own (heap, stacks, relocated and written data): unlike the resident size,
# it does not move with which pages of the program file happen to be read in around the touched
# ones.
anon_kb() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup"; }
# Proportional set size: shared pages counted by the share each process has of them, so that a
# statically linked program and one that shares its libraries with the desktop compare fairly.
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
# Unique set size: the pages no other process maps, what ending the process would give back.
uss_kb() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n }' "/proc/$1/smaps_rollup"; }
# What of TLS a process maps: the module and any TLS library.
tls_maps() { { grep -oE '[^/ ]*(yotra-tls|gnutls|mbed|libssl|p11-kit)[^/ ]*$' "/proc/$1/maps" || true; } | sort -u | tr '\n' ' '; }

y_ticks0=$(ticks "$yotra_pid") x_ticks0=$(ticks "$xbiff_pid")
y_ns0=$(ran_ns "$yotra_pid") x_ns0=$(ran_ns "$xbiff_pid")
sleep "$seconds"
y_ticks=$(($(ticks "$yotra_pid") - y_ticks0)) x_ticks=$(($(ticks "$xbiff_pid") - x_ticks0))
y_ns=$(($(ran_ns "$yotra_pid") - y_ns0)) x_ns=$(($(ran_ns "$xbiff_pid") - x_ns0))
y_rss=$(rss_kb "$yotra_pid") x_rss=$(rss_kb "$xbiff_pid")
y_pss=$(pss_kb "$yotra_pid") x_pss=$(pss_kb "$xbiff_pid")
y_anon=$(anon_kb "$yotra_pid")
y_uss=$(uss_kb "$yotra_pid")
t_rss=0 t_anon=0 t_pss=0 t_uss=0 b_rss=0 b_anon=0
if [ -n "$tls_pid" ]; then
    t_rss=$(rss_kb "$tls_pid") t_anon=$(anon_kb "$tls_pid") t_pss=$(pss_kb "$tls_pid") t_uss=$(uss_kb "$tls_pid")
fi
if [ -n "$base_pid" ]; then b_rss=$(rss_kb "$base_pid") b_anon=$(anon_kb "$base_pid"); fi
hz=$(getconf CLK_TCK)

awk -v s="$seconds" -v hz="$hz" -v yt="$y_ticks" -v xt="$x_ticks" -v yn="$y_ns" -v xn="$x_ns" \
    -v yr="$y_rss" -v xr="$x_rss" -v tr="$t_rss" -v br="$b_rss" \
    -v ya="$y_anon" -v ta="$t_anon" -v ba="$b_anon" -v yp="$y_pss" -v xp="$x_pss" 'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "n/a" }
BEGIN {
    printf "idle for %d s beside xbiff -update 1\n", s
    printf "%-6s %14s %16s %10s %10s\n", "", "cpu (stat, ms)", "cpu (sched, ms)", "rss (kB)", "pss (kB)"
    printf "%-6s %14.0f %16.1f %10d %10d\n", "yotra", yt * 1000 / hz, yn / 1e6, yr, yp
    printf "%-6s %14.0f %16.1f %10d %10d\n", "xbiff", xt * 1000 / hz, xn / 1e6, xr, xp
    printf "ratio yotra/xbiff: cpu %s (stat utime+stime), %s (schedstat); rss %s; pss %s\n",
        ratio(yt, xt), ratio(yn, xn), ratio(yr, xr), ratio(yp, xp)
    if (br > 0)
        printf "baseline: rss %d kB, anonymous %d kB with the same account; yotra %+d kB rss, %+d kB anonymous against it\n",
            br, ba, yr - br, ya - ba
    if (tr > 0)
        printf "yotra+tls: rss %d kB, anonymous %d kB after one check over TLS: %+d kB rss, %+d kB anonymous against yotra (anonymous %d kB); rss ratio to xbiff %s\n",
            tr, ta, tr - yr, ta - ya, ya, ratio(tr, xr)
}'
y_tls=$(tls_maps "$yotra_pid")
echo "yotra without TLS maps of TLS: ${y_tls:-nothing}"
if [ -n "$tls_pid" ]; then
    others=$(grep -lE 'libgnutls|libp11-kit' /proc/[0-9]*/maps 2> /dev/null | grep -cvE "^/proc/($tls_pid|$yotra_pid|self)/" || true)
    echo "yotra+tls: $tls_unloaded; the figures below read at least $((seconds + 3)) s (as many ticks) later"
    t_tls=$(tls_maps "$tls_pid")
    echo "yotra+tls maps: ${t_tls:-nothing of TLS }(TLS libraries from ${LD_LIBRARY_PATH:+private copies in }${LD_LIBRARY_PATH:-the system}; other processes mapping the system's GnuTLS or p11-kit: $others)"
    awk -v yr="$y_rss" -v yp="$y_pss" -v yu="$y_uss" -v ya="$y_anon" -v tr="$t_rss" -v tp="$t_pss" -v tu="$t_uss" \
        -v ta="$t_anon" -v none="${y_tls:-}" 'BEGIN {
        printf "%-22s %10s %10s %10s %10s\n", "memory (kB)", "rss", "pss", "uss", "anonymous"
        printf "%-22s %10d %10d %10d %10d\n", "yotra, no TLS", yr, yp, yu, ya
        printf "%-22s %10d %10d %10d %10d\n", "yotra after TLS check", tr, tp, tu, ta
        printf "%-22s %+10d %+10d %+10d %+10d\n", "difference", tr - yr, tp - yp, tu - yu, ta - ya
        printf "goal: an account without TLS maps nothing of it: %s\n", none == "" ? "met" : "not met"
        printf "goal: anonymous memory after the check at most +512 kB: %+d kB, %s\n", ta - ya, ta - ya <= 512 ? "met" : "not met"
        printf "goal: private memory (USS) at most +1024 kB: %+d kB, %s\n", tu - yu, tu - yu <= 1024 ? "met" : "not met"
    }'
fi
