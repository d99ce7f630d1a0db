#!/usr/bin/env bash
# Runs a command on a private X display, for desktop tests:
#   run-with-display.sh [--wm] [--tray] [--] command [args...]
# Starts Xvfb on a free display (1366 × 768), optionally a window manager (openbox, --wm) and a
# notification area (trayer, --tray) and a D-Bus session bus, runs the command with the X11
# GTK back-end, then ends what it started, by PID. Exits with the command's status.
set -uo pipefail

wm=0
tray=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --wm) wm=1; shift ;;
    --tray) tray=1; shift ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--wm] [--tray] [--] command..." >&2; exit 2; }

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -f "$fdfile"
}
fdfile=$(mktemp)
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Xvfb picks a free display number itself and writes it to the given descriptor.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1366x768x24 3>"$fdfile" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do
    [[ -s "$fdfile" ]] && break
    sleep 0.05
done
[[ -s "$fdfile" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# Sanitizer builds: the desktop libraries' own lifetime caches are no leaks of ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if [[ $wm == 1 ]]; then
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    # Ready once it has announced itself on the root window.
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
fi
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
    pids+=($!)
fi

# A session bus of our own (dbus-run-session would print its start-up notes into the output).
bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null) || {
    echo "dbus-daemon did not start" >&2
    exit 1
}
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")

# In the background, so that a signal to this script ends everything at once.
"$@" &
pids+=($!)
wait $!
