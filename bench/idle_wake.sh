#!/usr/bin/env bash
# What one idle wake costs. yotra must wake every second for its timer; each wake is to cost at
# most 1.25 times a bare one-second ppoll loop (bench/bare_wait.c) measured beside it in the
# same run. A second bare loop ("bare-x") waits as yotra does, on an X connection and an
# eventfd beside the timeout: the difference between the two is what watching the descriptors
# costs in the kernel, the rest is the program's own. xbiff, xlassie and wmbiff, mail notifiers of the same kind, each set to look every
# second at an empty local mailbox, are measured beside them for comparison. CPU time is read
# from /proc/PID/schedstat (nanoseconds on a CPU), so that the small figures are exact. Not a
# test: the figures depend on the machine.
#
# Usage: bench/idle_wake.sh [BUILD_DIR] [SECONDS]
#   BUILD_DIR  a build with entry/yotra (default: build/default)
#   SECONDS    how long the quiet time lasts (default: 120)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

build=${1:-build/default}
seconds=${2:-120}
yotra=$build/entry/yotra

for tool in Xvfb cc; do
    command -v "$tool" > /dev/null || die "$tool is not installed (Debian: xvfb gcc)"
done
[ -x "$yotra" ] || die "no $yotra (build the project first)"
yotra=$(realpath "$yotra")

work=$(mktemp -d)
at_exit 'rm -rf "$work"'

cc -O2 -o "$work/bare_wait" "$here/bench/bare_wait.c" -lX11

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3> "$work/display" > "$work/xvfb.log" 2>&1 &
track_process $!
wait_until 20 test -s "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# yotra's account: a loopback port where nobody listens, so that its one check at the start
# ends at once ("Net" / "down"); -t puts the next check far beyond the measurement.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
octal() { printf '\\%03o' "$1"; }
printf "\\002\\000$(octal $((closed_port >> 8)))$(octal $((closed_port & 255)))\\177\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\377\\377" \
    > "$work/yotra33.ini"

declare -A pid_of
names=(yotra bare bare-x)
(cd "$work" && exec "$yotra" -t=100000) > "$work/yotra.log" 2>&1 &
pid_of[yotra]=$!
"$work/bare_wait" &
pid_of[bare]=$!
"$work/bare_wait" x &
pid_of[bare-x]=$!
: > "$work/mbox"
if command -v xbiff > /dev/null; then
    xbiff -update 1 -file "$work/mbox" > "$work/xbiff.log" 2>&1 &
    pid_of[xbiff]=$!
    names+=(xbiff)
else
    echo "(xbiff not installed: Debian x11-apps)"
fi
if command -v xlassie > /dev/null; then
    xlassie -update 1 -spool "$work/mbox" > "$work/xlassie.log" 2>&1 &
    pid_of[xlassie]=$!
    names+=(xlassie)
else
    echo "(xlassie not installed: Debian xlassie)"
fi
if command -v wmbiff > /dev/null; then
    printf 'label.0=mbox\npath.0=mbox:%s\ninterval.0=1\n' "$work/mbox" > "$work/wmbiffrc"
    chmod 600 "$work/wmbiffrc"
    wmbiff -c "$work/wmbiffrc" > "$work/wmbiff.log" 2>&1 &
    pid_of[wmbiff]=$!
    names+=(wmbiff)
else
    echo "(wmbiff not installed: Debian wmbiff)"
fi
for name in "${names[@]}"; do
    track_process "${pid_of[$name]}"
done

# Past yotra's start-up (two waits of 2 s and the first check) and everyone's first looks.
sleep 8
ran_ns() { # time on a CPU of all threads of a process, nanoseconds
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        sum=$((sum + $(awk '{ print $1 }' "$t")))
    done
    echo "$sum"
}
declare -A start
for name in "${names[@]}"; do
    kill -0 "${pid_of[$name]}" 2> /dev/null || die "$name ended early: $(cat "$work/$name.log" 2> /dev/null)"
    start[$name]=$(ran_ns "${pid_of[$name]}")
done
sleep "$seconds"
printf 'idle for %d s, every program waking once a second\n' "$seconds"
printf '%-8s %12s %14s %12s\n' "" "cpu (ms)" "per wake (us)" "to bare"
bare_ns=$(($(ran_ns "${pid_of[bare]}") - start[bare]))
for name in "${names[@]}"; do
    ns=$(($(ran_ns "${pid_of[$name]}") - start[$name]))
    awk -v n="$name" -v ns="$ns" -v s="$seconds" -v b="$bare_ns" \
        'BEGIN { printf "%-8s %12.2f %14.1f %12.2f\n", n, ns / 1e6, ns / 1e3 / s, (b > 0 ? ns / b : 0) }'
done
