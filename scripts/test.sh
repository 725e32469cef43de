#!/usr/bin/env bash
# The whole test suite, three ways: a plain build, AddressSanitizer with
# UndefinedBehaviorSanitizer, and ThreadSanitizer. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j"${jobs}"
  # ThreadSanitizer needs the address space layout it expects.
  if [ "${preset}" = tsan ]; then
    setarch "$(uname -m)" -R ctest --preset "${preset}" -j"${jobs}"
  else
    ctest --preset "${preset}" -j"${jobs}"
  fi
  if [ "${preset}" = default ]; then
    # The installed program, manual pages and desktop entry.
    scripts/package-check.sh build/default
    # The Debian package: lintian, installed into a scratch root, run, removed.
    scripts/deb-check.sh build/default
  fi
done

echo "=== fuzz ==="
scripts/fuzz.sh 45
