#!/usr/bin/env bash
# Notifications: what `notify = yes` costs yotra, and what its own session-bus client costs
# beside one on libdbus-1 sending the same notification.
#
# A private session bus (dbus-daemon with a configuration of its own) and dunst on an Xvfb
# display. Two yotras side by side on that display, each with a Maildir account holding one
# unread message (made by yotra-account), one without and one with --notify. Once dunst shows
# the notification, resident (RSS), anonymous (RssAnon) and private (USS) memory of both.
#
# Then the clients alone, each holding its connection after the notification was shown: a C
# program that does nothing (the floor), the same with libdbus-1 sending Notify
# (bench/notify_libdbus.c, built here), and yotra's own client (bench/notify_direct.cpp).
#
# Not a test: the figures depend on the machine. Goal: notify = yes at most 512 kB more
# anonymous memory than the same account without it, after the first notification.
#
# Usage: bench/notify_memory.sh [DESKTOP_BUILD] [BENCH_BUILD]
#   DESKTOP_BUILD  a build with entry/yotra and entry/yotra-account (build/default)
#   BENCH_BUILD    a build with bench/bench_notify_direct (build/bench)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/lib.sh"

build=${1:-build/default}
bench_build=${2:-build/bench}
source_dir=$(realpath "$(dirname "$0")")
yotra=$build/entry/yotra
account=$build/entry/yotra-account
direct=$bench_build/bench/bench_notify_direct

for tool in Xvfb dbus-daemon dunst dunstctl cc pkg-config; do
    command -v "$tool" > /dev/null || die "$tool is not installed (Debian: xvfb dbus-daemon dunst gcc pkg-config)"
done
pkg-config --exists dbus-1 || die "libdbus-1 is not installed for building (Debian: libdbus-1-dev)"
for program in "$yotra" "$account" "$direct"; do
    [ -x "$program" ] || die "no $program (a desktop build and the bench build first)"
done
yotra=$(realpath "$yotra")
account=$(realpath "$account")
direct=$(realpath "$direct")

work=$(mktemp -d)
at_exit 'rm -rf "$work"'

start_xvfb "$work"

cat > "$work/bus.conf" << EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3> "$work/address" 2> "$work/bus.log" &
track_process $!
wait_until 20 test -s "$work/address" || die "dbus-daemon did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

printf '[urgency_low]\n timeout = 0\n[urgency_normal]\n timeout = 0\n' > "$work/dunstrc"
dunst -config "$work/dunstrc" > "$work/dunst.log" 2>&1 &
track_process $!
wait_until 20 dunstctl is-paused > /dev/null 2>&1 || die "dunst did not start: $(cat "$work/dunst.log")"

cc -O2 "$source_dir/notify_libdbus.c" -o "$work/notify_libdbus" $(pkg-config --cflags --libs dbus-1)
cc -O2 -DFLOOR "$source_dir/notify_libdbus.c" -o "$work/floor"

# kB of a process: resident, anonymous, private (USS).
memory() {
    local pid=$1
    local rss anon uss
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status")
    uss=$(awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n }' "/proc/$pid/smaps_rollup")
    printf '%8s %8s %8s' "$rss" "$anon" "$uss"
}

displayed() { [ "$(dunstctl count displayed)" -ge "$1" ]; }

say "yotra with a Maildir account of one unread message, without and with notify = yes"
declare -A pids
for mode in plain notify; do
    mkdir -p "$work/$mode/Maildir/new" "$work/$mode/Maildir/cur" "$work/$mode/Maildir/tmp"
    echo x > "$work/$mode/Maildir/new/1.bench"
    options=(--maildir Maildir)
    [ "$mode" = notify ] && options+=(--notify)
    (cd "$work/$mode" && "$account" "${options[@]}" > /dev/null)
    (cd "$work/$mode" && exec "$yotra" -t=600) &
    pids[$mode]=$!
    track_process "${pids[$mode]}"
done
wait_until 30 displayed 1 || die "no notification was shown"
# The window's first checks and repaints settle (the program waits 4 s at its start).
sleep 8
printf '%-22s %8s %8s %8s  (kB)\n' "" RSS anon USS
for mode in plain notify; do
    printf '%-22s %s\n' "yotra, $mode" "$(memory "${pids[$mode]}")"
done
plain_anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/${pids[plain]}/status")
notify_anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/${pids[notify]}/status")
echo "notify = yes costs $((notify_anon - plain_anon)) kB anonymous (goal: at most 512 kB)"

say "the clients alone, each holding its connection after Notify"
printf '%-22s %8s %8s %8s  (kB)\n' "" RSS anon USS
for client in floor notify_libdbus direct; do
    program=$work/$client
    [ "$client" = direct ] && program=$direct
    mkfifo "$work/$client.in"
    "$program" < "$work/$client.in" > "$work/$client.out" &
    pid=$!
    exec 5> "$work/$client.in"
    wait_until 10 test -s "$work/$client.out" || die "$client showed nothing"
    case $client in
        floor) name="C, nothing (floor)" ;;
        notify_libdbus) name="C with libdbus-1" ;;
        direct) name="yotra's own client" ;;
    esac
    printf '%-22s %s\n' "$name" "$(memory "$pid")"
    exec 5>&-
    wait "$pid"
done
