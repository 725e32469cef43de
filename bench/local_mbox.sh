#!/usr/bin/env bash
# A local mbox of about 1 GB with 100,000 messages (a third of them unread): yotra's count of
# it from the disk and unchanged, beside `grep -c '^Status: RO'`-style counting (what mutt -Z
# and frm-like tools amount to) over the same file in the same run. The file is evicted from
# the page cache (posix_fadvise) before each cold count. Not a test: the figures depend on the
# machine's disk. The goals: under 2 s from the disk, under 10 ms unchanged.
#
#   bench/local_mbox.sh [build folder] [messages]     (default build/bench, 100000)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}
build=$(realpath -m "${1:-${root}/build/bench}")
messages=${2:-100000}

mkdir -p "${build}"
cmake -S "${root}" --preset bench -B "${build}" >"${build}.configure.log" || die "configure failed: ${build}.configure.log"
cmake --build "${build}" --target bench_mbox_count -j"${jobs}" >"${build}.build.log" || die "build failed: ${build}.build.log"

work=$(mktemp -d "${TMPDIR:-/tmp}/yotra-mbox.XXXXXX")
trap 'rm -rf "${work}"' EXIT
mbox=${work}/mbox
python3 - "${mbox}" "${messages}" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
body = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n" * 128)
with open(path, "w") as f:
    for i in range(n):
        status = "" if i % 3 == 0 else "Status: RO\n"
        f.write(f"From sender{i}@example.org Mon Jan  1 00:00:00 2024\nFrom: sender{i}@example.org\n"
                f"Subject: message {i}\n{status}\n{body}\n")
PY
chmod 600 "${mbox}"
evict() { python3 -c 'import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED)' "$1"; }
ms() { python3 -c 'import time; print(int(time.monotonic()*1000))'; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), $(date -u +%Y-%m-%d); mbox $(du -h "${mbox}" | cut -f1), ${messages} messages"
evict "${mbox}"
out=$("${build}/bench/bench_mbox_count" "${mbox}") || die "the bench program failed"
echo "yotra ${out//$'\n'/$'\n'yotra }"
for pass in cold warm; do
  [[ ${pass} == cold ]] && evict "${mbox}"
  start=$(ms)
  read_ones=$(grep -c '^Status: RO' "${mbox}" || true)
  echo "grep_status_ro ${pass} read=${read_ones} ms=$(($(ms) - start))"
done
first=$(sed -n 's/.* ms=\([0-9.]*\)$/\1/p' <<<"${out}" | head -1)
unchanged=$(sed -n 's/^unchanged median_us=\([0-9.]*\).*/\1/p' <<<"${out}")
awk -v f="${first}" -v u="${unchanged}" 'BEGIN {
  printf "goal: from the disk under 2000 ms: %.1f ms (%s); unchanged under 10 ms: %.3f ms (%s)\n",
    f, (f < 2000 ? "met" : "missed"), u / 1000, (u < 10000 ? "met" : "missed") }'
