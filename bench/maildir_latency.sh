#!/usr/bin/env bash
# A new message in a local Maildir to yotra's window: the real yotra on an Xvfb display with a
# Maildir account (yotra-account --maildir into a folder of this run), then DELIVERIES messages
# written to tmp/ and renamed into new/, as a delivery agent does, each timed from the rename to
# the window's pixels changing (XGetImage), beside a plain inotify reader of new/ in the same
# run (the floor). bench/maildir_latency.cpp does the deliveries and the timing. Not a test: the
# figures depend on the machine. The goal: the window within 0.2 s.
#
# Usage: bench/maildir_latency.sh [DESKTOP_BUILD] [BENCH_BUILD] [DELIVERIES] [GAP_MS]
#   DESKTOP_BUILD  a build with entry/yotra and entry/yotra-account (default build/default)
#   BENCH_BUILD    the release build of the bench programs, configured and built here (build/bench)
#   DELIVERIES     how many messages (default 30), GAP_MS apart (default 1500: more than the fold)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}

build=${1:-build/default}
bench_build=$(realpath -m "${2:-${root}/build/bench}")
deliveries=${3:-30}
gap=${4:-1500}
yotra=$build/entry/yotra
account=$build/entry/yotra-account

command -v Xvfb >/dev/null || die "Xvfb is not installed (Debian: xvfb)"
for program in "$yotra" "$account"; do
  [ -x "$program" ] || die "no $program (build the project with -DYOTRA_DESKTOP=ON first)"
done
yotra=$(realpath "$yotra")
account=$(realpath "$account")

mkdir -p "${bench_build}"
cmake -S "${root}" --preset bench -B "${bench_build}" >"${bench_build}.configure.log" ||
  die "configure failed: ${bench_build}.configure.log"
cmake --build "${bench_build}" --target bench_maildir_latency -j"${jobs}" >"${bench_build}.build.log" ||
  die "build failed (Xlib headers: libx11-dev): ${bench_build}.build.log"
latency=${bench_build}/bench/bench_maildir_latency

work=$(mktemp -d "${TMPDIR:-/tmp}/yotra-maildir.XXXXXX")
at_exit 'rm -rf "${work}"'

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3>"$work/display" >"$work/xvfb.log" 2>&1 &
track_process $!
wait_until 20 test -s "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# The account: a Maildir of this run, empty, the user's own.
mkdir -m 700 "$work/Maildir" "$work/Maildir/new" "$work/Maildir/cur" "$work/Maildir/tmp" "$work/account"
(cd "$work/account" && "$account" --maildir "$work/Maildir") >"$work/account.log" 2>&1 ||
  die "yotra-account --maildir failed: $(cat "$work/account.log")"
(cd "$work/account" && exec "$yotra") >"$work/yotra.log" 2>&1 &
yotra_pid=$!
track_process "$yotra_pid"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), $(date -u +%Y-%m-%d), load average before: $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$deliveries deliveries, $gap ms apart"
out=$("$latency" "$work/Maildir" "$deliveries" "$gap" 2>"$work/deliveries.log") ||
  die "the bench program failed: $(cat "$work/deliveries.log") $(cat "$work/yotra.log")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
kill -0 "$yotra_pid" 2>/dev/null || die "yotra ended early: $(cat "$work/yotra.log")"
echo "$out"
median() { sed -n "s/^$1 .*median_ms=\([0-9.]*\).*/\1/p" <<<"$out"; }
worst() { sed -n "s/^$1 .*max_ms=\([0-9.]*\).*/\1/p" <<<"$out"; }
awk -v m="$(median yotra_window)" -v w="$(worst yotra_window)" -v f="$(median inotify_floor)" 'BEGIN {
  printf "goal: the window within 200 ms: median %.1f ms (%s), worst %.1f ms (%s); the floor'"'"'s median %.2f ms\n",
    m, (m < 200 ? "met" : "missed"), w, (w < 200 ? "met" : "missed"), f }'
