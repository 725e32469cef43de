# What the scripts share; sourced, never run:
#
#   . "$(dirname "$0")/lib.sh"
#
# It sets `here` (the source tree) and `jobs` (YOTRA_JOBS, else one per processor), and gives:
#   say TEXT                 a progress line
#   timed WHAT COMMAND...    runs COMMAND (a program: errexit does not reach into a function run
#                            so) and says on standard error how long WHAT took; COMMAND's status
#   die TEXT                 the reason on standard error, prefixed with the script's name; exit 1
#   check WHAT COMMAND...    runs COMMAND, prints "ok" or "FAIL" with WHAT; checks_verdict NAME
#                            ends the script with the count of failed checks
#   have WHAT PATH           true when PATH is an executable; otherwise WHAT fails as a check in CI
#                            (CI=true) and is skipped with a "skip" line elsewhere
#   at_exit COMMAND          run when the script ends, the last registered first
#   track_process PID        stopped (and waited for) when the script ends
#   stop_process_group PID   ends the process group PID leads (a server and its children) at once
#   wait_until SECONDS COMMAND...   retries COMMAND until it succeeds or the time is up
#   wait_for_port LOG SECONDS       the port of a "listening on 127.0.0.1:<port>" line in LOG
#   start_demo_peer PEER LOG OPTION...   starts the demo POP3 peer; sets peer_pid and peer_port

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${YOTRA_JOBS:-$(nproc)}
script_name=$(basename "$0")

say() { printf '==> %s\n' "$*"; }

# The time of each step goes into the log, so that a slow run shows where it was slow; on
# standard error, so that it shows when the step's own output is sent away.
timed() {
  local what=$1 start=${SECONDS} status=0
  shift
  "$@" || status=$?
  say "${what}: $((SECONDS - start)) s$( ((status == 0)) || printf ' (failed, status %s)' "${status}")" >&2
  return "${status}"
}

die() {
  printf '%s: %s\n' "${script_name}" "$*" >&2
  exit 1
}

# --- checks with a verdict at the end ------------------------------------------------------------
failures=0
pass() { printf '  ok    %s\n' "$*"; }
fail() {
  printf '  FAIL  %s\n' "$*"
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}
checks_verdict() {
  if ((failures)); then
    echo "$1: ${failures} check(s) failed"
    exit 1
  fi
  echo "$1 passed"
}
# A tool a check needs: CI must not stay green because a machine lacks it.
have() {
  local what=$1 path=$2
  if [ -n "${path}" ] && [ -x "${path}" ]; then return 0; fi
  if [ "${CI:-}" = true ]; then
    fail "${what} is installed"
  else
    printf '  skip  %s\n' "${what} is not installed"
  fi
  return 1
}

# --- the way out: whatever the script started is stopped, by its own process id -------------------
exit_steps=()
at_exit() { exit_steps+=("$1"); }
run_exit_steps() {
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${exit_steps[i]}" || true
  done
}
trap run_exit_steps EXIT

stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
track_process() { at_exit "stop_process $1"; }
# A server started with setsid whose workers would outlive their master's end.
stop_process_group() {
  kill -KILL -- "-$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# --- waiting -------------------------------------------------------------------------------------
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

wait_for_port() {
  local log=$1 limit=$2
  wait_until "${limit}" grep -q 'listening on 127\.0\.0\.1:[0-9]' "${log}" || return 1
  sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "${log}" | head -n 1
}

# The demo peer (tools/demo-peer) on a free port of 127.0.0.1.
start_demo_peer() {
  local binary=$1 log=$2
  shift 2
  "${binary}" "$@" 0 >"${log}" 2>&1 &
  peer_pid=$!
  track_process "${peer_pid}"
  peer_port=$(wait_for_port "${log}" 5) || die "the demo peer did not start: $(cat "${log}")"
}
