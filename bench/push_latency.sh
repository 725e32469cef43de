#!/usr/bin/env bash
# Push: the time from a message delivered into a Dovecot mailbox (tmp/, then new/, as a
# delivery agent does) to yotra's window showing the new count, with -t=600 so that no tick of
# the interval can be what counted, beside a minimal IMAP IDLE client (bench/idle_client.cpp)
# that counts on its own session, watching the same mailbox in the same run. yotra runs whole
# on the headless desktop; "shown" is the raster painted after the new count, handed to the
# desktop (bench/push_latency.cpp).
# Not a test: the figures depend on the machine and on the server. The goals: the median
# within 1.05 times the reference client's, and under 2 s.
#
#   bench/push_latency.sh [build folder] [deliveries]     (default build/bench, 30)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}
build=$(realpath -m "${1:-${root}/build/bench}")
deliveries=${2:-30}

mkdir -p "${build}"
cmake -S "${root}" --preset bench -B "${build}" >"${build}.configure.log" || die "configure failed: ${build}.configure.log"
cmake --build "${build}" --target bench_push_latency -j"${jobs}" >"${build}.build.log" || die "build failed: ${build}.build.log"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), $(date -u +%Y-%m-%d), Dovecot $(dovecot --version 2>/dev/null || echo '?')"
out=$("${build}/bench/bench_push_latency" "${deliveries}") || die "the bench program failed"
echo "${out}"
median() { sed -n "s/^$1 median_ms=\([0-9.]*\).*/\1/p" <<<"${out}"; }
reference=$(median reference_idle_client_saw)
shown=$(median yotra_window_showed)
awk -v r="${reference}" -v s="${shown}" 'BEGIN {
  printf "goal: median within 1.05x of the reference: %.3f (%s); under 2000 ms: %.1f ms (%s)\n",
    s / r, (s / r <= 1.05 ? "met" : "missed"), s, (s < 2000 ? "met" : "missed") }'
