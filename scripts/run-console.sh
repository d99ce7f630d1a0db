#!/usr/bin/env bash
# Shows the sales console working against the test billing server, on this X display:
# installs what is missing, builds, prepares a demo program folder (build/demo-console), starts
# the test billing server on its demo ports and a private print server, runs vendrel, and stops
# both when vendrel ends. The demo folder's settings are written afresh at each run; its store,
# logs, voice files and report templates stay. What vendrel prints lands as one PDF a job in
# build/demo-console/printed/. With --with-client an ordering client (pultaro, folder build/demo-client) runs
# beside it, its calls relayed by the console, and ends with it.
# Usage: scripts/run-console.sh [--with-client]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
with_client=false
case "${1:-}" in
    "") ;;
    --with-client) with_client=true ;;
    *) echo "usage: $0 [--with-client]" >&2; exit 2 ;;
esac
[[ -n "${DISPLAY:-}" ]] || { echo "run-console.sh needs an X display (DISPLAY is not set)" >&2; exit 1; }

"$root/scripts/build.sh" normal
bin="$root/build/normal/bin"
demo="$root/build/demo-console"
web_port=8080  # the pages; the HTTP service (58760) and the message service (8885) are fixed
control_port=8090

# A program folder: the program, its web view engine and the demo keys.
install_program() {
    mkdir -p "$2"
    cp -f "$bin/$1" "$bin/libwke.so" "$2/"
    rm -rf "$2/wke-extensions"
    cp -r "$bin/wke-extensions" "$2/"
    cp -f "$root/tools/billing/demo-keys.ini" "$2/keys.ini"
}

# The console's settings and voice files; its command server keeps its default port (8001).
install_program vendrel "$demo"
printf '[con]\r\nhttpurl=http://127.0.0.1:%s/sales.html\r\njfserverip=127.0.0.1\r\n' "$web_port" \
    >"$demo/SetConfig.ini"
printf '[msg]\r\nmsgurl=127.0.0.1\r\n' >"$demo/dovad.ini"
[[ -d "$demo/swav" ]] || "$root/tools/make-voice-files.sh" "$demo/swav"

# Where WebKit's page sandbox cannot start (as root in a container without user namespaces),
# the pages run without it for this demonstration.
if ! bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid --unshare-ipc --unshare-net \
    --unshare-uts true >/dev/null 2>&1; then
    echo "note: WebKit's sandbox cannot start here; the pages run without it" >&2
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# The default report templates, where the demo folder has none yet (one edited in the designer
# stays).
for template in "$root"/report/templates/*.rmf; do
    [[ -e "$demo/$(basename "$template")" ]] || cp "$template" "$demo/"
done

# Every process started here ends with the script, by its PID; the print server's folder goes.
children=()
print_server=""
cleanup() {
    kill "${children[@]}" 2>/dev/null
    wait "${children[@]}" 2>/dev/null
    [[ -z "$print_server" ]] || rm -rf "$print_server"
}
trap cleanup EXIT

# Starts a helper server (its command after the two arguments) with its output in the file $2 and
# waits until it prints its ready line; $1 names it in messages.
start_server() {
    local name=$1 out=$2
    shift 2
    "$@" >"$out" &
    children+=($!)
    for _ in $(seq 150); do
        grep -q '"ready": true' "$out" 2>/dev/null && return 0
        kill -0 "${children[-1]}" 2>/dev/null || { echo "the $name did not start" >&2; exit 1; }
        sleep 0.1
    done
    echo "the $name did not get ready" >&2
    exit 1
}

start_server "billing server" "$demo/billing-server.out" /usr/bin/python3 \
    "$root/tools/billing/server.py" --keys "$demo/keys.ini" --web-port "$web_port" \
    --http-port 58760 --msg-port 8885 --control-port "$control_port"
echo "billing server ready: pages on http://127.0.0.1:$web_port/, control API on port $control_port"

# A print server of the demo's own with one PDF printer, the default: the sales page's receipt
# and handover samples (JsPrintReport) print there. Its folder lies in /tmp, where the print
# filters (another user) can reach it.
print_server=$(mktemp -d /tmp/vendrel-demo-cups-XXXXXX)
start_server "print server" "$demo/print-server.out" /usr/bin/python3 "$root/tools/print_server.py" \
    "$print_server" "$demo/printed"
export CUPS_SERVER="$print_server/cups.sock" CUPS_SERVERROOT="$print_server"
echo "print server ready: what vendrel prints lands in $demo/printed/"

if $with_client; then
    client="$root/build/demo-client"
    install_program pultaro "$client"
    printf '[con]\r\nhttpurl=http://127.0.0.1:%s/order.html\r\n[vrok]\r\nip=127.0.0.1\r\nport=8001\r\n' \
        "$web_port" >"$client/SetConfig.ini"
    GDK_BACKEND=x11 "$client/pultaro" &
    children+=($!)
fi

set +e
GDK_BACKEND=x11 "$demo/vendrel"
status=$?
set -e
echo "vendrel ended with exit code $status"
exit "$status"
