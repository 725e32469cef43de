#!/usr/bin/env bash
# Prints the notifier's figures beside their floors: the time of one whole check against a
# local scripted peer and against a local Dovecot, each next to a minimal client doing the same
# exchange; the start-up time without the program's 4 s of waits; memory after 10 and after
# 10,000 checks. Builds the bench programs in a release build folder first.
#
#   bench/run.sh [build folder]   (default build/bench)
#   BENCH_CHECKS (default 2000 per round), BENCH_ROUNDS (default 5), BENCH_MEMORY_CHECKS (10000)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}
build="${1:-${root}/build/bench}"
checks="${BENCH_CHECKS:-2000}"
rounds="${BENCH_ROUNDS:-5}"
memory_checks="${BENCH_MEMORY_CHECKS:-10000}"
export BENCH_PASS="bench-pw"  # the peers' own account; nothing real

cmake -S "${root}" --preset bench -B "${build}" >"${build}.configure.log"
cmake --build "${build}" --target benches -j"${jobs}" >"${build}.build.log"
bin() { find "${build}" -name "$1" -type f -perm -u+x | head -n1; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), $(date -u +%Y-%m-%d)"

median() { sed -n 's/.*median_us=\([0-9.]*\).*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Runs every client on the same server, round after round, alternating, and prints the median
# of the round medians for each with its ratio to the floor.
compare() {
  local port="$1" label="$2"
  local floor=() probe=() thread=()
  for ((r = 0; r < rounds; r++)); do
    floor+=("$("$(bin bench_minimal_client)" "${port}" "${checks}" alice | tee /dev/stderr | median)")
    probe+=("$("$(bin bench_check_time)" probe "${port}" "${checks}" alice | tee /dev/stderr | median)")
    thread+=("$("$(bin bench_check_time)" thread "${port}" "${checks}" alice | tee /dev/stderr | median)")
  done 2>"${build}/${label}.rounds.log"
  local f p t
  f="$(printf '%s\n' "${floor[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")"
  p="$(printf '%s\n' "${probe[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")"
  t="$(printf '%s\n' "${thread[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")"
  echo "${label}: minimal client ${f} us, yotra probe ${p} us (x$(ratio "${p}" "${f}"))," \
    "yotra check with its thread and repaint ${t} us (x$(ratio "${t}" "${f}"))"
}

# Waits (at most 30 s) for a server started in the background to write its port into a file.
port_of() { wait_until 30 test -s "$1" && head -n1 "$1"; }

rm -f "${build}/peer.port"
"$(bin bench_peer)" >"${build}/peer.port" &
track_process $!
peer_port="$(port_of "${build}/peer.port")" || die "the scripted peer did not start"
compare "${peer_port}" "scripted peer"

# Dovecot serves until its standard input closes: a sleeping writer keeps it open.
rm -f "${build}/dovecot.port" "${build}/dovecot.stdin"
mkfifo "${build}/dovecot.stdin"
"$(bin bench_dovecot)" alice <"${build}/dovecot.stdin" >"${build}/dovecot.port" 2>"${build}/dovecot.log" &
dovecot_pid=$!
# Stopped by closing its input (the keeper goes first), so that it takes its Dovecot down itself.
at_exit "wait ${dovecot_pid} 2>/dev/null"
sleep infinity >"${build}/dovecot.stdin" &
keeper_pid=$!
track_process "${keeper_pid}"
if dovecot_port="$(port_of "${build}/dovecot.port")"; then
  checks="${BENCH_DOVECOT_CHECKS:-300}" compare "${dovecot_port}" "dovecot"
else
  echo "dovecot: not measured ($(cat "${build}/dovecot.log"))"
fi
kill "${keeper_pid}" 2>/dev/null || true
wait "${dovecot_pid}" 2>/dev/null || true

"$(bin bench_program)" start 20 "${peer_port}" | sed 's/^/start: /'
"$(bin bench_program)" memory "${memory_checks}" "${peer_port}" | sed 's/^/memory: /'

if [ -x "${root}/bench/idle_desktop.sh" ]; then
  echo "idle on the desktop (bench/idle_desktop.sh):"
  "${root}/bench/idle_desktop.sh" || echo "idle_desktop.sh failed"
fi
