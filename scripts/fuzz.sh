#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer, address and undefined sanitizers) in a build
# folder of their own and runs each for a bounded time, starting from the seeds in
# fuzz/corpus/<target>. New inputs go to the build folder, never into the repository; a
# finding is kept there as findings/<target>-crash-... and makes the script fail. A fuzzer keeps
# one processor busy: FUZZ_JOBS targets run at once, each for its whole time.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#   FUZZ_BUILD_DIR (default build/fuzz), FUZZ_MAX_LEN (default 4096),
#   FUZZ_JOBS (default YOTRA_JOBS, else one per processor: build jobs and targets at once)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root=${here}
seconds="${1:-${FUZZ_SECONDS:-60}}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(reply_reader probe_run settings_file command_line report pop3_run imap_reply connection_file bus_message)
fi
build="${FUZZ_BUILD_DIR:-${root}/build/fuzz}"
max_len="${FUZZ_MAX_LEN:-4096}"
jobs="${FUZZ_JOBS:-${jobs}}"

command -v clang++ >/dev/null || die "clang++ is needed (Debian: clang libclang-rt-14-dev)"

# The preset turns on the sanitizers and the fuzzer's coverage for the whole build, so that every
# library of the program is instrumented, not only the targets.
mkdir -p "${build}"
cmake -S "${root}" --preset fuzz -B "${build}" >"${build}/configure.log" 2>&1 ||
  die "configuring ${build} failed: $(tail -n 20 "${build}/configure.log")"
cmake --build "${build}" --target fuzz_targets -j"${jobs}"

mkdir -p "${build}/findings"
binaries=()
for target in "${targets[@]}"; do
  binary="$(find "${build}" -name "fuzz_${target}" -type f -perm -u+x | head -n1)"
  [ -n "${binary}" ] || die "no target ${target}"
  binaries+=("${binary}")
done

# The running fuzzers by process id; whatever still runs when the script is stopped goes with it.
declare -A target_of=() status_of=()
at_exit 'for pid in "${!target_of[@]}"; do stop_process "${pid}"; done'
# Waits for the next fuzzer to end and keeps its verdict.
collect() {
  local pid status=0
  wait -n -p pid "${!target_of[@]}" || status=$?
  status_of[${target_of[${pid}]}]=${status}
  unset "target_of[${pid}]"
}
for i in "${!targets[@]}"; do
  ((${#target_of[@]} < jobs)) || collect
  target=${targets[i]}
  corpus="${build}/corpus/${target}"
  mkdir -p "${corpus}"
  options=(-max_total_time="${seconds}" -max_len="${max_len}" -timeout=10 -print_final_stats=1
           -artifact_prefix="${build}/findings/${target}-")
  case "${target}" in
    reply_reader | probe_run) options+=(-dict="${root}/fuzz/dict/reply.dict") ;;
    command_line) options+=(-dict="${root}/fuzz/dict/command_line.dict") ;;
  esac
  echo "=== ${target}: ${seconds} s"
  "${binaries[i]}" "${options[@]}" "${corpus}" "${root}/fuzz/corpus/${target}" >"${build}/${target}.log" 2>&1 &
  target_of[$!]=${target}
done
while ((${#target_of[@]})); do
  collect
done

status=0
for target in "${targets[@]}"; do
  if [ "${status_of[${target}]}" != 0 ]; then
    echo "${script_name}: ${target} found a fault; see ${build}/${target}.log and ${build}/findings/" >&2
    tail -n 40 "${build}/${target}.log" >&2
    status=1
  fi
  echo "--- ${target}"
  grep -E '^(#[0-9]+ +DONE|stat::)' "${build}/${target}.log" || true
done
exit "${status}"
