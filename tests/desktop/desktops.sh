#!/bin/bash
# Tries yotra on every window manager and compositor named below that is installed, each on a
# headless display of its own, and prints what docs/desktops.md tabulates: where the default
# corner lands against the work area, where a given place lands, the window's class, the size
# the desktop gives it, the keep-above resource, and whether a box takes the focus. A
# screenshot of each desktop goes to the output folder. Not a test: it tells, it asserts
# nothing, and it waits real seconds for the desktops.
#
#   tests/desktop/desktops.sh BUILD_DIR [OUTPUT_DIR [DESKTOP ...]]
#
# DESKTOP: openbox fluxbox icewm i3 xfwm4 kwin_x11 mutter sway weston (default: all of them).
set -u

build=$(cd "${1:?usage: desktops.sh BUILD_DIR [OUTPUT_DIR [DESKTOP ...]]}" && pwd)
out=${2:-$PWD/desktops-out}
shift $(($# < 2 ? $# : 2))
desktops=("$@")
[ ${#desktops[@]} -gt 0 ] || desktops=(openbox fluxbox icewm i3 xfwm4 kwin_x11 mutter sway weston)

yotra=$build/entry/yotra
account=$build/entry/yotra-account
[ -x "$yotra" ] && [ -x "$account" ] || { echo "build yotra and yotra-account in $build first" >&2; exit 2; }
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# An account whose server nobody serves: the window shows "Net down" and stays.
mkdir -p "$work/run"
(cd "$work/run" && echo secret | "$account" 127.0.0.1 9 alice >/dev/null) || exit 1

W=1024 H=768

start() { "$@" >>"$work/log" 2>&1 & pids+=($!); }
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
}

# The notifier's window: the one of class Yotra that is 110 x 42 (a box or dialog is larger).
notifier() {
    local id
    for _ in $(seq 50); do
        for id in $(xdotool search --class '^Yotra$' 2>/dev/null); do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 110' &&
                xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
                echo "$id"
                return
            fi
        done
        sleep 0.2
    done
}
geometry() { # x y w h of the window's client area in screen pixels
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}
run_yotra() { (cd "$work/run" && exec "$yotra" "$@") >>"$work/log" 2>&1 & pids+=($!); }
end_yotra() { kill "${pids[-1]}" 2>/dev/null; wait "${pids[-1]}" 2>/dev/null; unset 'pids[-1]'; sleep 0.5; }

# One desktop on the X display $DISPLAY, its window manager running.
measure() {
    local name=$1 rule=${2:-} id g wa box active states
    sleep 2
    wa=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | cut -d, -f1-4 | tr -d ' ')
    [ -n "$wa" ] || wa="none"
    run_yotra
    id=$(notifier)
    if [ -z "$id" ]; then
        echo "$name | no window | | | | |"
        return
    fi
    sleep 1
    g=$(geometry "$id")
    local class
    class=$(xprop -id "$id" WM_CLASS | sed -n 's/.*= //p')
    import -window root "$out/$name.png" 2>/dev/null || xwd -root -silent >"$out/$name.xwd"
    end_yotra
    run_yotra -x=100 -y=200
    id=$(notifier)
    local given
    given=$( [ -n "$id" ] && geometry "$id")
    end_yotra
    printf 'Yotra.keepAbove: true\n' | xrdb -merge 2>/dev/null
    run_yotra -x=0 -y=0
    id=$(notifier)
    sleep 1
    states=$( [ -n "$id" ] && xprop -id "$id" _NET_WM_STATE | sed -n 's/.*= //p')
    xrdb -remove 2>/dev/null
    # A box while the user works in the notifier's neighbour: the usage box of a second yotra.
    [ -n "$id" ] && xdotool windowactivate "$id" 2>/dev/null
    (cd "$work/run" && exec "$yotra" -q) >>"$work/log" 2>&1 & pids+=($!)
    box=""
    for _ in $(seq 40); do
        box=$(xdotool search --name '^Yotra 3\.5, 27\.3\.97$' 2>/dev/null | while read -r b; do
            xwininfo -id "$b" | grep -q 'Width: 110' || echo "$b"; done | head -1)
        [ -n "$box" ] && break
        sleep 0.25
    done
    sleep 1
    active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# //p')
    local focus="no box"
    if [ -n "$box" ]; then
        if { [ -n "$active" ] && [ $((active)) -eq $((box)) ]; } ||
            xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_FOCUSED; then focus="focused"; else
            focus="not focused ($(xprop -id "$box" _NET_WM_STATE | sed -n 's/.*= //p'))"; fi
    fi
    end_yotra
    end_yotra
    echo "$name | work area $wa | corner at $g | -x=100 -y=200 at ${given:-none} (want 100 526) | class $class | keepAbove: ${states:-no state} | box: $focus${rule:+ | rule: $rule}"
}

xserver() { # starts Xvfb, sets DISPLAY
    local fifo=$work/displayfd
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 ${W}x${H}x24 -nolisten tcp 3>"$fifo" >>"$work/log" 2>&1 &
    pids+=($!)
    local n
    read -r -t 20 n <"$fifo"
    export DISPLAY=:$n
}

for d in "${desktops[@]}"; do
    : >"$work/log"
    case $d in
    openbox | fluxbox | icewm | xfwm4 | kwin_x11 | mutter)
        command -v "$d" >/dev/null || { echo "$d | not installed"; continue; }
        xserver
        case $d in
        openbox) start openbox --sm-disable ;;
        fluxbox) start fluxbox ;;
        icewm) start icewm ;;
        xfwm4) start dbus-run-session -- xfwm4 --compositor=off ;; # its settings come over D-Bus
        kwin_x11) start dbus-run-session -- env QT_QPA_PLATFORM=xcb kwin_x11 --replace ;;
        mutter) start dbus-run-session -- mutter --x11 --replace --sm-disable ;;
        esac
        measure "$d"
        ;;
    i3)
        command -v i3 >/dev/null || { echo "i3 | not installed"; continue; }
        xserver
        # i3 places a floating window as if it had the default floating border, then takes the
        # border away as the window asks: without these two lines it stands 2 px right and
        # 18 px low, and 8 px taller (its smallest floating size).
        cat >"$work/i3.conf" <<'EOF'
# i3 config file (v4)
font pango:monospace 8
default_floating_border none
floating_minimum_size -1 x -1
bar {
    status_command true
}
EOF
        start i3 -c "$work/i3.conf"
        measure i3 'default_floating_border none; floating_minimum_size -1 x -1'
        ;;
    sway | weston)
        command -v "$d" >/dev/null || { echo "$d | not installed"; continue; }
        command -v Xwayland >/dev/null || { echo "$d | Xwayland not installed"; continue; }
        export XDG_RUNTIME_DIR=$work/xdg
        mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
        unset DISPLAY WAYLAND_DISPLAY
        if [ "$d" = sway ]; then
            # sway refuses to run as root: it runs as nobody, and lets root's clients in.
            chmod 755 "$work"
            chown 65534:65534 "$XDG_RUNTIME_DIR"
            cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution ${W}x${H}
xwayland enable
floating_minimum_size -1 x -1
for_window [class="^Yotra\$" window_type="normal"] move absolute position $((W - 110)) 0
exec sh -c 'xhost +si:localuser:root; echo \$DISPLAY > $work/sway-display'
EOF
            rm -f "$work/sway-display"
            chmod 644 "$work/sway.conf"
            chmod 777 "$work"
            start env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 HOME="$work" \
                setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$work/sway.conf"
            for _ in $(seq 50); do [ -s "$work/sway-display" ] && break; sleep 0.2; done
            DISPLAY=$(cat "$work/sway-display" 2>/dev/null)
        else
            start weston --backend=headless-backend.so --width=$W --height=$H --xwayland --socket=yotra-weston
            sleep 3
            DISPLAY=$(ls /tmp/.X11-unix 2>/dev/null | sed -n 's/^X/:/p' | sort -t: -k2 -n | tail -1)
        fi
        export DISPLAY
        if [ -z "$DISPLAY" ]; then
            echo "$d | did not start: $(tail -3 "$work/log" | tr '\n' ' ')"
            stop_all
            continue
        fi
        measure "$d" "$([ "$d" = sway ] && echo 'floating_minimum_size -1 x -1; for_window [class="^Yotra$" window_type="normal"] move absolute position 914 0')"
        ;;
    *) echo "$d | unknown desktop" ;;
    esac
    stop_all
done
