# shellcheck shell=bash
# What the bench scripts share; sourced after scripts/lib.sh, never run:
#
#   . "$(dirname "$0")/../scripts/lib.sh"
#   . "$(dirname "$0")/lib.sh"
#
#   start_xvfb DIR   a display of the bench's own (the first free number, abstract socket only,
#                    stopped when the script ends); its log is DIR/xvfb.log; exports DISPLAY

start_xvfb() {
    local dir=$1
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
    track_process $!
    wait_until 20 test -s "$dir/display" || die "Xvfb did not start: $(cat "$dir/xvfb.log")"
    DISPLAY=":$(head -n 1 "$dir/display")"
    export DISPLAY
}
