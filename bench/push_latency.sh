#!/usr/bin/env bash
# Push: the time from a message delivered into a Dovecot mailbox (tmp/, then new/, as a
# delivery agent does) to yotra's window showing the new count, with -t=600 so that no tick of
# the interval can be what counted, beside a minimal IMAP IDLE client (bench/idle_client.cpp)
# that counts on its own session, watching the same mailbox in the same run. yotra runs whole
# on the headless desktop; "shown" is the raster painted after the new count, handed to the
# desktop (bench/push_latency.cpp). Then the logins that Dovecot logged: those the deliveries
# cost, and those of a mailbox that changes every 100 ms for a minute (burst seconds), beside
# a check per change (one login each).
# Not a test: the figures depend on the machine and on the server. The goals: the median
# within 1.05 times the reference client's, and under 2 s; no login for a delivery nor for the
# burst beyond the first check's and the watcher's.
#
#   bench/push_latency.sh [build folder] [deliveries] [burst seconds]   (default build/bench, 30, 60)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}
build=$(realpath -m "${1:-${root}/build/bench}")
deliveries=${2:-30}
burst=${3:-60}

mkdir -p "${build}"
cmake -S "${root}" --preset bench -B "${build}" >"${build}.configure.log" || die "configure failed: ${build}.configure.log"
cmake --build "${build}" --target bench_push_latency -j"${jobs}" >"${build}.build.log" || die "build failed: ${build}.build.log"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), $(date -u +%Y-%m-%d), Dovecot $(dovecot --version 2>/dev/null || echo '?')," \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$("${build}/bench/bench_push_latency" "${deliveries}" "${burst}") || die "the bench program failed"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "${out}"
median() { sed -n "s/^$1 median_ms=\([0-9.]*\).*/\1/p" <<<"${out}"; }
reference=$(median reference_idle_client_saw)
shown=$(median yotra_window_showed)
awk -v r="${reference}" -v s="${shown}" 'BEGIN {
  printf "goal: median within 1.05x of the reference: %.3f (%s); under 2000 ms: %.1f ms (%s)\n",
    s / r, (s / r <= 1.05 ? "met" : "missed"), s, (s < 2000 ? "met" : "missed") }'
delivery_logins=$(sed -n 's/.*logins_the_[0-9]*_deliveries_cost=\([0-9]*\).*/\1/p' <<<"${out}")
echo "goal: a delivery costs no login: ${delivery_logins} for ${deliveries} deliveries" \
  "($( ((delivery_logins == 0)) && echo met || echo missed))"
if ((burst > 0)); then
  burst_logins=$(sed -n 's/^burst: .*; logins \([0-9]*\) .*/\1/p' <<<"${out}")
  echo "goal: the burst costs no login beyond the first check's and the watcher's: ${burst_logins}" \
    "($( ((burst_logins == 0)) && echo met || echo missed))"
fi
