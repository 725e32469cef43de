#!/usr/bin/env bash
# The whole test suite, three ways: a plain build (warnings are errors here), AddressSanitizer
# with UndefinedBehaviorSanitizer, and ThreadSanitizer. Installs what it needs first (the test
# tools too: scripts/setup.sh --tests), and checks first that every C++ file is laid out as
# .clang-format says. The soak (label `soak`) runs in all three. Each step says how long it took.
#
#   scripts/test.sh [--layout]     (--layout: only the layout check, nothing installed or built)
#   YOTRA_JOBS: build jobs (one per processor); YOTRA_TEST_JOBS: tests at once (see below)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "${here}"

layout_only=0
case "${1:-}" in
  "") ;;
  --layout) layout_only=1 ;;
  *) die "unknown argument \"$1\" (scripts/test.sh [--layout])" ;;
esac
((layout_only)) || scripts/setup.sh --tests

# Every C++ source and header of the repository, as git knows them (else as found on disk).
cpp_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp'
  else
    find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0
  fi
}
echo "=== layout (clang-format $(clang-format --version | sed -n 's/.*version \([0-9.]*\).*/\1/p')) ==="
status=0
report=$(cpp_files | xargs -0 clang-format --style=file --dry-run -Werror 2>&1) || status=$?
if ((status)); then
  misfits=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"${report}" | sort -u)
  [ -n "${misfits}" ] || die "clang-format failed: ${report}"
  sed 's/^/  /' <<<"${misfits}"
  die "$(wc -l <<<"${misfits}") file(s) not laid out as .clang-format says; clang-format -i them"
fi
echo "every C++ file is laid out as .clang-format says"
scripts/include-check.sh
((!layout_only)) || exit 0

# Many tests spend their time waiting on another process (a server, the X server, a program
# under test) rather than computing: more of them at once than there are processors keeps the
# processors busy.
test_jobs=${YOTRA_TEST_JOBS:-$((jobs * 4))}

start=${SECONDS}
for preset in ci asan tsan; do
  echo "=== ${preset} ==="
  timed "${preset}: configure" cmake --preset "${preset}" >/dev/null
  timed "${preset}: build" cmake --build --preset "${preset}" -j"${jobs}"
  # ThreadSanitizer needs the address space layout it expects.
  if [ "${preset}" = tsan ]; then
    timed "${preset}: tests" setarch "$(uname -m)" -R ctest --preset "${preset}" -j"${test_jobs}"
  else
    timed "${preset}: tests" ctest --preset "${preset}" -j"${test_jobs}"
  fi
  if [ "${preset}" = ci ]; then
    # The installed program, manual pages and desktop entry.
    timed "package check" scripts/package-check.sh build/ci
    # The Debian package: lintian, installed into a scratch root, run, removed.
    timed "Debian package check" scripts/deb-check.sh build/ci
  fi
done

echo "=== fuzz ==="
timed "fuzz" scripts/fuzz.sh 45
say "the whole suite: $((SECONDS - start)) s"
