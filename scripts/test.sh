#!/usr/bin/env bash
# The whole test suite, three ways: a plain build (warnings are errors here), AddressSanitizer
# with UndefinedBehaviorSanitizer, and ThreadSanitizer. Installs what it needs first. The soak
# (label `soak`) runs in all three.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in ci asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j"${jobs}"
  # ThreadSanitizer needs the address space layout it expects.
  if [ "${preset}" = tsan ]; then
    setarch "$(uname -m)" -R ctest --preset "${preset}" -j"${jobs}"
  else
    ctest --preset "${preset}" -j"${jobs}"
  fi
  if [ "${preset}" = ci ]; then
    # The installed program, manual pages and desktop entry.
    scripts/package-check.sh build/ci
    # The Debian package: lintian, installed into a scratch root, run, removed.
    scripts/deb-check.sh build/ci
  fi
done

echo "=== fuzz ==="
scripts/fuzz.sh 45
