#!/usr/bin/env bash
# Runs a command on a private X display, for desktop tests:
#   run-with-display.sh [--screen WIDTHxHEIGHT] [--wm] [--tray] [--] command [args...]
# Starts Xvfb on a free display (1366 × 768 unless --screen gives another size), optionally a
# window manager (openbox, --wm) and a notification area (trayer, --tray) and a D-Bus session
# bus, runs the command with the X11 GTK back-end, then ends what it started, by PID. Exits
# with the command's status.
#
# The command starts only once each of them is ready: a window manager that is still starting
# queues a new window for seconds, and one that is missing drops a minimise or a state change,
# so a busy machine would otherwise fail tests at random. A part that does not come up within
# the start-up time fails the run with a message instead.
set -uo pipefail

wm=0
tray=0
screen=1366x768
while [[ $# -gt 0 ]]; do
    case "$1" in
    --screen)
        [[ ${2:-} =~ ^[0-9]+x[0-9]+$ ]] || { echo "run-with-display: --screen takes WIDTHxHEIGHT" >&2; exit 2; }
        screen=$2
        shift 2
        ;;
    --wm) wm=1; shift ;;
    --tray) tray=1; shift ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--screen WIDTHxHEIGHT] [--wm] [--tray] [--] command..." >&2; exit 2; }

# Seconds that starting everything may take: generous, as 16 displays may start at once.
startup_limit=90

pids=()
work=$(mktemp -d)
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

started_at=$SECONDS
# Polls until the check succeeds; fails when the process with PID $2 ends or time runs out.
await() {
    local what=$1 pid=$2
    shift 2
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "run-with-display: $what ended while starting" >&2
            return 1
        fi
        if ((SECONDS - started_at >= startup_limit)); then
            echo "run-with-display: $what not ready after ${startup_limit} s" >&2
            return 1
        fi
        sleep 0.05
    done
}

# The display number is ours while we hold its lock. Xvfb's own choice (-displayfd alone)
# only sees servers of this network namespace, and would take over the socket file of a server
# in another one (a container or a test run in a namespace of its own). Xvfb writes the number
# to the given descriptor once it accepts connections.
locks=/tmp/.run-with-display
mkdir -p "$locks" && chmod 1777 "$locks" 2>/dev/null
number=
for ((n = 100; n < 1000; n++)); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    exec {lock_fd}>>"$locks/$n.lock" || continue
    if flock -n "$lock_fd"; then
        # A server that started between the check and the lock is not ours to share.
        [[ -e /tmp/.X11-unix/X$n ]] || { number=$n; break; }
    fi
    exec {lock_fd}>&-
done
[[ -n $number ]] || { echo "run-with-display: no free display" >&2; exit 1; }
Xvfb ":$number" -displayfd 3 -nolisten tcp -screen 0 "${screen}x24" 3>"$work/display" {lock_fd}>&- 2>/dev/null &
pids+=($!)
await Xvfb "${pids[-1]}" test -s "$work/display" || exit 1
export DISPLAY=":$(head -n1 "$work/display")"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# Sanitizer builds: the desktop libraries' own lifetime caches are no leaks of ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if [[ $wm == 1 ]]; then
    # openbox announces itself on the root window before it has read its settings and theme;
    # it runs the start-up command last, right before it begins handling windows.
    openbox --sm-disable --startup "touch $(printf '%q' "$work/wm-ready")" >/dev/null 2>&1 &
    pids+=($!)
    wm_pid=${pids[-1]}
    await openbox "$wm_pid" test -e "$work/wm-ready" || exit 1
fi
tray_shown() {
    xdotool search --onlyvisible --class trayer >/dev/null 2>&1
}
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
    pids+=($!)
    # trayer takes the notification area over before it shows its panel; with a window
    # manager, the panel shows once managed, so its place is off limits to windows by then.
    await trayer "${pids[-1]}" tray_shown || exit 1
fi

# A session bus of our own (dbus-run-session would print its start-up notes into the output).
bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null) || {
    echo "run-with-display: dbus-daemon did not start" >&2
    exit 1
}
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")

# In the background, so that a signal to this script ends everything at once.
"$@" &
pids+=($!)
wait $!
status=$?
# A window manager that went away mid-run explains failures that would otherwise puzzle.
if [[ $wm == 1 ]] && ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "run-with-display: openbox ended while the command ran" >&2
fi
exit $status
