#!/usr/bin/env bash
# Shows the sales console working against the test billing server, on this X display:
# installs what is missing, builds, prepares a demo program folder (build/demo-console), starts
# the test billing server on its demo ports, runs vendrel, and stops the server when vendrel
# ends. The demo folder's settings are written afresh at each run; its store, logs and voice
# files stay. Usage: scripts/run-console.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -n "${DISPLAY:-}" ]] || { echo "run-console.sh needs an X display (DISPLAY is not set)" >&2; exit 1; }

"$root/scripts/build.sh" normal
bin="$root/build/normal/bin"
demo="$root/build/demo-console"
web_port=8080  # the pages; the HTTP service (58760) and the message service (8885) are fixed
control_port=8090

# The program folder: the program, its web view engine, settings, keys and voice files.
mkdir -p "$demo"
cp -f "$bin/vendrel" "$bin/libwke.so" "$demo/"
rm -rf "$demo/wke-extensions"
cp -r "$bin/wke-extensions" "$demo/"
cp -f "$root/tools/billing/demo-keys.ini" "$demo/keys.ini"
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

ready="$demo/billing-server.out"
/usr/bin/python3 "$root/tools/billing/server.py" --keys "$demo/keys.ini" --web-port "$web_port" \
    --http-port 58760 --msg-port 8885 --control-port "$control_port" >"$ready" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do
    grep -q '"ready": true' "$ready" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { echo "the billing server did not start" >&2; exit 1; }
    sleep 0.1
done
grep -q '"ready": true' "$ready" || { echo "the billing server did not get ready" >&2; exit 1; }
echo "billing server ready: pages on http://127.0.0.1:$web_port/, control API on port $control_port"

set +e
GDK_BACKEND=x11 "$demo/vendrel"
status=$?
set -e
echo "vendrel ended with exit code $status"
exit "$status"
