#!/usr/bin/env bash
# Push: what an IMAP account over TLS whose watcher sits in IDLE costs the desktop against the
# same account without TLS, and whether the watcher wakes while no mail comes.
#
# Two yotras on one Xvfb display, each with an IMAP account with push (made by yotra-account)
# on one Dovecot on 127.0.0.1 (bench_dovecot, made as the probe's tests make theirs): one over
# plain IMAP, one over IMAP on TLS with a certificate from an authority made here, given as
# cafile (the system's trust store is still read at each check). Both with -t=INTERVAL
# (default 600), so that no check of the interval falls into the quiet time.
#
# Memory is read once each watcher waits on its connection to the server, which it does in IDLE
# (bench/watcher_thread.py finds the thread), and at least three ticks of the window's timer after the
# first check; and again after the quiet time: resident (RSS), proportional (PSS), private (USS:
# Private_Clean + Private_Dirty) and anonymous memory. As in bench/idle_desktop.sh, GnuTLS and
# the libraries only it needs are loaded from private copies (LD_LIBRARY_PATH, both yotras),
# so that no other process holds their pages; YOTRA_BENCH_PRIVATE_LIBS=0 uses the system's.
#
# Wakes: every thread's voluntary and involuntary context switches over the quiet time
# (/proc/PID/task/TID/status): a thread blocked in poll that returns counts one. The watcher
# should have none; the window thread wakes once a second for its timer.
#
# Not a test: the figures depend on the machine. Goals: the TLS account at most 1,024 kB more
# anonymous memory and at most 1,536 kB more USS than the plain one; no wake of either watcher.
#
# Usage: bench/push_memory.sh [DESKTOP_BUILD] [BENCH_BUILD] [SECONDS]
#   DESKTOP_BUILD  a build with entry/yotra, entry/yotra-tls.so, entry/yotra-account (build/default)
#   BENCH_BUILD    a build with bench/bench_dovecot (build/bench)
#   SECONDS        the quiet time (default 60)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/lib.sh"

build=${1:-build/default}
bench_build=${2:-build/bench}
seconds=${3:-60}
interval=${YOTRA_BENCH_INTERVAL:-600}
yotra=$build/entry/yotra
account=$build/entry/yotra-account
dovecot=$bench_build/bench/bench_dovecot
finder=$(dirname "$0")/watcher_thread.py

for tool in Xvfb openssl python3; do
    command -v "$tool" > /dev/null || die "$tool is not installed (Debian: xvfb openssl python3)"
done
for program in "$yotra" "$account" "$dovecot"; do
    [ -x "$program" ] || die "no $program (a desktop build and the bench build first)"
done
yotra=$(realpath "$yotra")
account=$(realpath "$account")
dovecot=$(realpath "$dovecot")
finder=$(realpath "$finder")

work=$(mktemp -d)
at_exit 'rm -rf "$work"'

start_xvfb "$work"

# The authority and the server's certificate.
key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
openssl req -x509 -new $key -keyout "$work/ca.key" -out "$work/ca.pem" -subj "/CN=bench authority" 2> /dev/null
openssl req -x509 -new $key -keyout "$work/server.key" -out "$work/server.pem" -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost" -addext "basicConstraints=critical,CA:FALSE" \
    -CA "$work/ca.pem" -CAkey "$work/ca.key" 2> /dev/null

# Dovecot serves until its input closes; each line written to it asks for the logins so far.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkfifo "$work/dovecot.stdin"
BENCH_PASS=$password BENCH_IMAP=1 "$dovecot" alice "$work/server.pem" "$work/server.key" \
    < "$work/dovecot.stdin" > "$work/dovecot.out" 2> "$work/dovecot.log" &
dovecot_pid=$!
at_exit "wait $dovecot_pid 2>/dev/null"
exec 4> "$work/dovecot.stdin"
at_exit 'exec 4>&-'
four_ports() { [ "$(wc -l < "$work/dovecot.out")" -ge 4 ] || ! kill -0 "$dovecot_pid" 2> /dev/null; }
wait_until 30 four_ports || true
imap_port=$(sed -n 3p "$work/dovecot.out")
imaps_port=$(sed -n 4p "$work/dovecot.out")
[ -n "$imaps_port" ] || die "Dovecot did not start: $(cat "$work/dovecot.log")"
# "logins N tls M refused R", the server's figures now.
logins() {
    local lines
    lines=$(wc -l < "$work/dovecot.out")
    echo >&4
    wait_until 10 bash -c "[ \$(wc -l < '$work/dovecot.out') -gt $lines ]" || die "Dovecot did not answer"
    tail -n 1 "$work/dovecot.out"
}

if [ "${YOTRA_BENCH_PRIVATE_LIBS:-1}" != 0 ]; then
    module=$(dirname "$yotra")/yotra-tls.so
    libs() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort -u; }
    mkdir "$work/libs"
    for lib in $(comm -23 <(libs "$module") <(libs "$yotra")); do
        cp -L "$lib" "$work/libs/"
    done
    export LD_LIBRARY_PATH="$work/libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

mkdir "$work/plain" "$work/tls"
(cd "$work/plain" && printf '%s\n' "$password" | "$account" --imap --plain localhost "$imap_port" alice) \
    > /dev/null || die "yotra-account could not store the plain account"
(cd "$work/tls" && printf '%s\n' "$password" | "$account" --imap --tls --cafile "$work/ca.pem" localhost "$imaps_port" alice) \
    > /dev/null || die "yotra-account could not store the TLS account"
unset password

(cd "$work/plain" && exec "$yotra" -t="$interval") > "$work/plain/yotra.log" 2>&1 &
plain_pid=$!
track_process "$plain_pid"
(cd "$work/tls" && exec "$yotra" -t="$interval") > "$work/tls/yotra.log" 2>&1 &
tls_pid=$!
track_process "$tls_pid"

# Each yotra's first check and its watcher log in once each: four logins, two over TLS.
both_logged_in() { [[ "$(logins)" =~ ^logins\ ([0-9]+)\ tls\ ([0-9]+) ]] && ((BASH_REMATCH[1] >= 4 && BASH_REMATCH[2] >= 2)); }
wait_until 40 both_logged_in || die "the watchers did not log in: $(logins); $(cat "$work/plain/yotra.log" "$work/tls/yotra.log")"
watcher_of() { python3 "$finder" "$1" "$2"; }
both_waiting() { [ -n "$(watcher_of "$plain_pid" "$imap_port")" ] && [ -n "$(watcher_of "$tls_pid" "$imaps_port")" ]; }
wait_until 20 both_waiting || die "a watcher does not wait on its connection"
plain_watcher=$(watcher_of "$plain_pid" "$imap_port")
tls_watcher=$(watcher_of "$tls_pid" "$imaps_port")
# The window's one-second timer gives an ended check's memory back at its next tick.
sleep 3
logins_at_rest=$(logins)

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
anon_kb() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup"; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
uss_kb() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n }' "/proc/$1/smaps_rollup"; }
memory() { echo "$(rss_kb "$1") $(pss_kb "$1") $(uss_kb "$1") $(anon_kb "$1")"; }
tls_maps() { { grep -oE '[^/ ]*(yotra-tls|gnutls|nettle|hogweed|p11-kit|tasn1)[^/ ]*$' "/proc/$1/maps" || true; } | sort -u | tr '\n' ' '; }
# "tid voluntary involuntary" for every thread.
switches() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
            END { print tid, v, n }' "$task/status"
    done
}

plain_mem0=$(memory "$plain_pid") tls_mem0=$(memory "$tls_pid")
switches "$plain_pid" > "$work/plain.switches0"
switches "$tls_pid" > "$work/tls.switches0"
# The watchers' switches each second, beside the bytes the server sent on the watcher's
# connection (ss: bytes_received), so that a wake shows when it came and whether the server's
# data woke it. Dovecot sends "* OK Still here" in IDLE every 2 minutes
# (imap_idle_notify_interval), at the same moment to all clients from one address: a wake the
# server makes, not the watcher.
voluntary() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/task/$2/status"; }
received() {
    ss -tin state established "( dport = :$1 )" | grep -o 'bytes_received:[0-9]*' | cut -d: -f2 | awk '{ n += $1 } END { print n + 0 }'
}
plain_last=$(voluntary "$plain_pid" "$plain_watcher") tls_last=$(voluntary "$tls_pid" "$tls_watcher")
plain_bytes=$(received "$imap_port") tls_bytes=$(received "$imaps_port")
wakes_at="" plain_unexplained=0 tls_unexplained=0 plain_server=0 tls_server=0
for ((second = 1; second <= seconds; second++)); do
    sleep 1
    plain_now=$(voluntary "$plain_pid" "$plain_watcher") tls_now=$(voluntary "$tls_pid" "$tls_watcher")
    plain_bytes_now=$(received "$imap_port") tls_bytes_now=$(received "$imaps_port")
    if ((plain_now != plain_last)); then
        wakes_at+=" plain watcher $((plain_now - plain_last)) in second $second, the server sent $((plain_bytes_now - plain_bytes)) bytes;"
        if ((plain_bytes_now > plain_bytes)); then
            plain_server=$((plain_server + plain_now - plain_last))
        else
            plain_unexplained=$((plain_unexplained + plain_now - plain_last))
        fi
    fi
    if ((tls_now != tls_last)); then
        wakes_at+=" TLS watcher $((tls_now - tls_last)) in second $second, the server sent $((tls_bytes_now - tls_bytes)) bytes;"
        if ((tls_bytes_now > tls_bytes)); then
            tls_server=$((tls_server + tls_now - tls_last))
        else
            tls_unexplained=$((tls_unexplained + tls_now - tls_last))
        fi
    fi
    plain_last=$plain_now tls_last=$tls_now plain_bytes=$plain_bytes_now tls_bytes=$tls_bytes_now
done
switches "$plain_pid" > "$work/plain.switches1"
switches "$tls_pid" > "$work/tls.switches1"
plain_mem1=$(memory "$plain_pid") tls_mem1=$(memory "$tls_pid")
logins_after=$(logins)
for pid in "$plain_pid" "$tls_pid"; do
    kill -0 "$pid" 2> /dev/null || die "a yotra ended early"
done
[ "$(watcher_of "$plain_pid" "$imap_port")" = "$plain_watcher" ] || die "the plain watcher left its connection"
[ "$(watcher_of "$tls_pid" "$imaps_port")" = "$tls_watcher" ] || die "the TLS watcher left its connection"

echo "$(uname -sr), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), Dovecot $(dovecot --version 2> /dev/null || echo '?')," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg); TLS libraries from ${LD_LIBRARY_PATH:+private copies}${LD_LIBRARY_PATH:-the system}"
echo "server: at rest $logins_at_rest; after $seconds quiet seconds $logins_after"
awk -v p0="$plain_mem0" -v t0="$tls_mem0" -v p1="$plain_mem1" -v t1="$tls_mem1" -v s="$seconds" 'BEGIN {
    split(p0, a); split(t0, b); split(p1, c); split(t1, d)
    printf "%-44s %8s %8s %8s %10s\n", "memory (kB)", "rss", "pss", "uss", "anonymous"
    printf "%-44s %8d %8d %8d %10d\n", "plain IMAP, watcher in IDLE", a[1], a[2], a[3], a[4]
    printf "%-44s %8d %8d %8d %10d\n", "IMAP over TLS, watcher in IDLE", b[1], b[2], b[3], b[4]
    printf "%-44s %+8d %+8d %+8d %+10d\n", "difference", b[1] - a[1], b[2] - a[2], b[3] - a[3], b[4] - a[4]
    printf "%-44s %8d %8d %8d %10d\n", "plain IMAP, " s " s later", c[1], c[2], c[3], c[4]
    printf "%-44s %8d %8d %8d %10d\n", "IMAP over TLS, " s " s later", d[1], d[2], d[3], d[4]
    printf "%-44s %+8d %+8d %+8d %+10d\n", "difference", d[1] - c[1], d[2] - c[2], d[3] - c[3], d[4] - c[4]
    worst_anon = (b[4] - a[4] > d[4] - c[4]) ? b[4] - a[4] : d[4] - c[4]
    worst_uss = (b[3] - a[3] > d[3] - c[3]) ? b[3] - a[3] : d[3] - c[3]
    printf "goal: anonymous memory at most +1024 kB: %+d kB, %s\n", worst_anon, worst_anon <= 1024 ? "met" : "not met"
    printf "goal: USS at most +1536 kB: %+d kB, %s\n", worst_uss, worst_uss <= 1536 ? "met" : "not met"
}'
# Where the private and anonymous memory lies: per mapped file (the libraries by name), the heap,
# and the mappings without a name (thread stacks, large allocations), in kB.
breakdown() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; sub(".*/", "", name) }
        /^Private_(Clean|Dirty):/ { private[name] += $2 } /^Anonymous:/ { anon[name] += $2 }
        END { for (n in private) if (private[n] + anon[n] > 0) printf "%s %d %d\n", n, private[n], anon[n] }' "/proc/$1/smaps" | sort
}
breakdown "$plain_pid" > "$work/plain.breakdown"
breakdown "$tls_pid" > "$work/tls.breakdown"
echo "where it lies (kB, private / anonymous): plain yotra, TLS yotra, difference"
join -a 1 -a 2 -e 0 -o 0,1.2,1.3,2.2,2.3 "$work/plain.breakdown" "$work/tls.breakdown" |
    awk '{ printf "  %-28s %6d / %-6d %6d / %-6d %+6d / %+d\n", $1, $2, $3, $4, $5, $4 - $2, $5 - $3 }'
echo "plain yotra maps of TLS: $(tls_maps "$plain_pid")"
echo "TLS yotra maps of TLS: $(tls_maps "$tls_pid")"
echo "the watchers' wakes, by the second of the quiet time:${wakes_at:- none}"
for which in plain tls; do
    watcher=$plain_watcher pid=$plain_pid
    [ "$which" = tls ] && watcher=$tls_watcher pid=$tls_pid
    echo "$which yotra (pid $pid), wakes over $seconds s per thread (voluntary, involuntary context switches):"
    server=$plain_server unexplained=$plain_unexplained
    [ "$which" = tls ] && server=$tls_server unexplained=$tls_unexplained
    join "$work/$which.switches0" "$work/$which.switches1" | awk -v w="$watcher" -v main="$pid" -v server="$server" \
        -v unexplained="$unexplained" '{
        role = $1 == w ? "the watcher" : ($1 == main ? "the window thread" : "another thread")
        printf "  thread %s (%s): %d, %d\n", $1, role, $4 - $2, $5 - $3
        if ($1 == w) printf "goal: the watcher does not wake between renewals: %d wakes, %d of them in a second the server sent data, %d without: %s\n",
            $4 - $2 + $5 - $3, server, unexplained, unexplained == 0 ? "met" : "not met"
    }'
done
