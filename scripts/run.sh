#!/usr/bin/env bash
# The demo, in one command on a fresh Debian 12 machine: installs what is missing, builds, starts
# the demo POP3 peer (tools/demo-peer) on 127.0.0.1, writes the account for it with yotra-account
# into the demo folder, and starts yotra there with -t=31.
#
# With a display ($DISPLAY set and reachable) yotra opens on the desktop and the demo lasts until
# it is closed. Without one (or with --headless) yotra runs on a virtual display (Xvfb with
# openbox) for at most about two minutes: at each change of the peer the window is double-clicked
# and a screenshot of it is saved, and the script says where.
#
#   scripts/run.sh [--headless]
#
# The demo folder is demo/ in the source tree (YOTRA_DEMO_DIR to change it); it holds the
# settings file, the logs and the screenshots. The build goes to build/default (YOTRA_BUILD_DIR)
# with as many jobs as there are processors (YOTRA_JOBS). YOTRA_BIN_DIR runs the yotra and
# yotra-account found there instead of the build's (scripts/deb-check.sh runs the package's).
# With YOTRA_PREBUILT=1 nothing is installed or built: the programs must already be in the
# build folder (the test suite runs it so).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# Absolute: the programs run from inside the demo folder.
build=$(realpath -m "${YOTRA_BUILD_DIR:-${here}/build/default}")
demo=$(realpath -m "${YOTRA_DEMO_DIR:-${here}/demo}")

headless=0
for arg in "$@"; do
  case "${arg}" in
    --headless) headless=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    *)
      echo "run.sh: unknown argument \"${arg}\" (try --help)" >&2
      exit 2
      ;;
  esac
done

# --- set-up and build ------------------------------------------------------------------------
if [ "${YOTRA_PREBUILT:-0}" = 1 ]; then
  say "using the programs already built in ${build}"
else
  "${here}/scripts/setup.sh"
  say "building in ${build}"
  cmake -S "${here}" -B "${build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "${build}" -j"${jobs}" --target yotra yotra-account yotra-demo-peer render_status >/dev/null
fi
yotra=${build}/entry/yotra
account=${build}/entry/yotra-account
# YOTRA_BIN_DIR: run the yotra and yotra-account installed there instead (a package's, say).
if [ -n "${YOTRA_BIN_DIR:-}" ]; then
  yotra=${YOTRA_BIN_DIR}/yotra
  account=${YOTRA_BIN_DIR}/yotra-account
  say "running the programs in ${YOTRA_BIN_DIR}"
fi
peer=${build}/tools/demo-peer/yotra-demo-peer
render=${build}/tools/render/render_status
for program in "${yotra}" "${account}" "${peer}" "${render}"; do
  [ -x "${program}" ] || die "${program} is not built"
done

# Everything started below is stopped on the way out (lib.sh), by its own process id.

# --- the demo folder, the peer and the account -------------------------------------------------
display_ok=0
if ((!headless)) && [ -n "${DISPLAY:-}" ]; then
  if xdpyinfo >/dev/null 2>&1; then
    display_ok=1
  else
    say "the display \"${DISPLAY}\" cannot be reached: running on a virtual display instead"
  fi
fi

mkdir -p "${demo}"
rm -f "${demo}/yotra33.ini" "${demo}/peer.log" "${demo}/yotra.log"
if ((display_ok)); then
  # The peer's own schedule: mail arrives, the box is emptied, the server goes away and hangs.
  start_demo_peer "${peer}" "${demo}/peer.log"
else
  # Each phase lasts until the script moves the peer on (SIGUSR1); --quit-after bounds it all.
  start_demo_peer "${peer}" "${demo}/peer.log" --quit-after 150 --schedule "mail=1,mail=5,empty,refuse,silent"
fi
port=${peer_port}
say "demo POP3 peer on 127.0.0.1:${port} (process ${peer_pid}, log ${demo}/peer.log)"

# The demo peer takes any password; this one only shows that the password goes in on standard input.
(cd "${demo}" && printf 'demo-password\n' | "${account}" 127.0.0.1 "${port}" alice >/dev/null) ||
  die "yotra-account could not write ${demo}/yotra33.ini"
say "account written to ${demo}/yotra33.ini by yotra-account"

# --- on the user's desktop -----------------------------------------------------------------------
if ((display_ok)); then
  say "yotra is in the top-right corner of your screen; it checks every 31 seconds."
  say "Double-click it to check at once. The peer's mailbox changes on its own: mail arrives,"
  say "the box is emptied, the server refuses and then hangs (\"Net\"/\"down\", \"time\"/\"out\")."
  say "Move the peer on at once with: kill -USR1 ${peer_pid}"
  say "Close yotra from the window list, or press Ctrl+C here, to end the demo."
  status=0
  (cd "${demo}" && exec "${yotra}" -t=31) || status=$?
  say "yotra ended (exit status ${status}); stopping the peer"
  exit "${status}"
fi

# --- on a virtual display ----------------------------------------------------------------------
shots=${demo}/screenshots
rm -rf "${shots}" "${demo}/expected"
mkdir -p "${shots}"
# What each state looks like when the program paints it: the screenshots are compared with it.
"${render}" "${demo}/expected" >/dev/null

display_file=${demo}/display
: >"${display_file}"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"${display_file}" 2>"${demo}/xvfb.log" &
track_process $!
wait_until 10 test -s "${display_file}" || die "Xvfb did not start: $(cat "${demo}/xvfb.log")"
DISPLAY=":$(cat "${display_file}")"
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
track_process $!
wait_until 10 wmctrl -m >/dev/null 2>&1 || die "openbox did not start on ${DISPLAY}"
say "virtual display ${DISPLAY} (Xvfb 1024x768 with openbox)"

(cd "${demo}" && exec "${yotra}" -t=31 >"${demo}/yotra.log" 2>&1) &
yotra_pid=$!
track_process "${yotra_pid}"
find_window() { window=$(xdotool search --onlyvisible --name '^Yotra 3\.5' 2>/dev/null | head -n 1) && [ -n "${window}" ]; }
# The window shows once its first check has run: at least four seconds after the start.
wait_until 30 find_window || die "the yotra window did not appear; its log: $(cat "${demo}/yotra.log")"
eval "$(xdotool getwindowgeometry --shell "${window}")"
say "yotra's window is at ${X},${Y}, ${WIDTH}x${HEIGHT}"

capture() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null; }
same_as() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }
results=()
# Saves the window once it looks like the program's own drawing of $2, or as it is after $3 seconds.
shoot() {
  local name=$1 state=$2 limit=$3 file="${shots}/$1.png" verdict
  local expected="${demo}/expected/status-${state}.png"
  local end=$((SECONDS + limit))
  while capture "${file}" && ! same_as "${file}" "${expected}" && ((SECONDS < end)); do
    sleep 0.5
  done
  if same_as "${file}" "${expected}"; then verdict="as the program draws \"${state}\""; else verdict="DIFFERS from \"${state}\""; fi
  convert "${file}" -filter point -resize 400% "${shots}/$1@4x.png"
  results+=("$(printf '%-16s %s' "$1.png" "${verdict}")")
}
double_click() { xdotool mousemove --window "${window}" 55 21 click --repeat 2 --delay 80 1; }
next_phase() {
  kill -USR1 "${peer_pid}"
  wait_until 5 grep -q "phase $1/5" "${demo}/peer.log" || die "the peer did not move on to phase $1"
}

# The first check ran while the window was made; each later one is a double-click after the
# peer has changed. A silent server holds its check until the watchdog stops it on the
# fifteenth tick, hence the longer wait for "time" / "out".
shoot 1-one-mail one-mail 8
for step in "2 2-five-mails 5-mails 8" "3 3-no-mail no-mail 8" "4 4-net-down net-down 8" "5 5-time-out time-out 25"; do
  read -r phase name state limit <<<"${step}"
  next_phase "${phase}"
  double_click
  shoot "${name}" "${state}" "${limit}"
done
import -window root "${shots}/desktop.png" 2>/dev/null

wmctrl -i -c "${window}" || true
# A child that has ended stays a zombie until it is waited for: that counts as ended.
ended() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || echo Z)" = Z ]; }
wait_until 10 ended "${yotra_pid}" || say "yotra did not end when its window was closed"

say "screenshots of the window (and 4x enlarged, *@4x.png) in ${shots}:"
printf '      %s\n' "${results[@]}"
say "the whole virtual screen: ${shots}/desktop.png; logs: ${demo}/peer.log, ${demo}/yotra.log"
if printf '%s\n' "${results[@]}" | grep -q DIFFERS; then
  say "some screenshots differ from the program's own drawing (the renderer's files are in ${demo}/expected)"
  exit 1
fi
