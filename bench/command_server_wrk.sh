#!/usr/bin/env bash
# The command server's root query beside nginx serving the same reply from a file, in one run:
# wrk -t4 -c64 -d10s POSTs {"Cmd":1} to /root/ and GETs the file from nginx, the pair repeated
# (default 3 rounds), in a network namespace of its own so that the ports are free. Prints each
# round's requests/s and p99 and the ratio of medians (server / nginx).
# Usage: bench/command_server_wrk.sh [build folder, default build/normal] [rounds]
#        (needs root for the namespace; wrk, nginx-light)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/normal}" && pwd)
rounds=${2:-3}
if [[ "${COMMAND_SERVER_WRK_INSIDE:-}" != 1 ]]; then
  exec unshare -n env COMMAND_SERVER_WRK_INSIDE=1 bash "$0" "$build" "$rounds"
fi
ip link set lo up
work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The command server, from a copy beside which it logs (and finds no SetConfig.ini: port 8001).
cp "$build/bin/command_server_bench" "$work/"
"$work/command_server_bench" >"$work/server.out" &
server_pid=$!
for _ in $(seq 50); do grep -q "^port [1-9]" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$work/server.out")
reply=$(curl -s -X POST --data '{"Cmd":1}' "http://127.0.0.1:$port/root/" || true)
[[ -n "$reply" ]] || { echo "the command server did not answer on port ${port:-?}" >&2; exit 1; }

# nginx with the same body, one worker per processor, no access log (the server logs instead).
mkdir -p "$work/html" "$work/nginx"
printf '%s' "$reply" >"$work/html/root"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:8080;
    root $work/html;
    location / { default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
sleep 0.5

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"Cmd":1}'
wrk.headers["Content-Type"] = "application/json"
LUA
measure() {  # url [script]: "<requests/s> <p99>"
  local out
  out=$(wrk -t4 -c64 -d10s --latency ${2:+-s "$2"} "$1")
  echo "$(awk '/^Requests\/sec/ {print $2}' <<<"$out") $(awk '$1 == "99%" {print $2}' <<<"$out")"
}
echo "body: $(cat "$work/html/root") ($(wc -c <"$work/html/root") bytes); $(nproc) processors; $(uptime)"
servers=()
nginxes=()
for round in $(seq "$rounds"); do
  read -r s sp < <(measure "http://127.0.0.1:$port/root/" "$work/post.lua")
  read -r n np < <(measure "http://127.0.0.1:8080/root")
  echo "round $round: command server $s req/s (p99 $sp), nginx $n req/s (p99 $np)"
  servers+=("$s")
  nginxes+=("$n")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms=$(median "${servers[@]}")
mn=$(median "${nginxes[@]}")
awk -v s="$ms" -v n="$mn" 'BEGIN {printf "medians: command server %.0f, nginx %.0f req/s; ratio %.2f\n", s, n, s / n}'
