#!/usr/bin/env bash
# Round trips of a remote check: a full-size so400m + text checkpoint in 4
# shards (F32, data sections holes) served by nginx on loopback behind
# bench/delay_proxy.py, which adds 50 ms to every response (a simulated round
# trip). `tolva check URL` (handing the URL to tolva-remote) must finish in
# at most 3 round trips plus transfer (target < 0.2 s) and the server must
# send no more than the configuration, the index and 256 KiB per weight file
# (nginx's access log counts the bytes and the requests). Prints the wall
# time (hyperfine -N and the median of its runs, or the median of timed runs
# without it), against the same check straight from nginx, the requests in
# the order the server answered them with their bytes, the round trips (runs
# of answers less than half a delay apart), the byte budget and the load.
#
#   bench/remote_round_trips.sh [BUILD_DIR]    (default build/bench)
#
# Environment: BENCH_ROUNDS (default 21), BENCH_DELAY_MS (default 50),
# BENCH_WORK_DIR where the checkpoint is written (default
# BUILD_DIR/checkpoints; sparse, little disk).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-21}
delay_ms=${BENCH_DELAY_MS:-50}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}
tolva=$build_dir/tolva-cli/tolva
remote=$build_dir/tolva-cli/tolva-remote
make_checkpoint=$build_dir/tools/tolva-make-checkpoint
for program in "$tolva" "$remote" "$make_checkpoint"; do
  if [ ! -x "$program" ]; then
    echo "remote_round_trips.sh: $program is missing; build tolva, tolva-remote and tolva-make-checkpoint" >&2
    exit 1
  fi
done
nginx=/usr/sbin/nginx
[ -x "$nginx" ] || { echo "remote_round_trips.sh: nginx is missing (scripts/install-deps)" >&2; exit 1; }

mkdir -p "$work"
checkpoint=$work/so400m-full-4-shards
[ -f "$checkpoint/model.safetensors.index.json" ] ||
  "$make_checkpoint" --geometry so400m --text-tower --dtype F32 --shards 4 "$checkpoint" >/dev/null

served=$(mktemp -d)
nginx_pid=
proxy_pid=
cleanup() {
  for pid in "$proxy_pid" "$nginx_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  done
  rm -rf "$served"
}
trap cleanup EXIT

ln -s "$(realpath "$checkpoint")" "$served/so400m"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$served/tmp"
# One line per answer: when it ended, the connection, the status, the range
# asked for, all bytes sent, the body's bytes, the path.
cat > "$served/nginx.conf" <<CONF
daemon off;
master_process off;
pid $served/nginx.pid;
error_log $served/error.log warn;
events { worker_connections 256; }
http {
  log_format counted '\$msec \$connection \$status \$http_range \$bytes_sent \$body_bytes_sent \$uri';
  access_log $served/access.log counted;
  disable_symlinks off;
  keepalive_requests 10000;
  client_body_temp_path $served/tmp/body; proxy_temp_path $served/tmp/proxy; fastcgi_temp_path $served/tmp/fastcgi;
  uwsgi_temp_path $served/tmp/uwsgi; scgi_temp_path $served/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $served;
  }
}
CONF
"$nginx" -p "$served" -c "$served/nginx.conf" -e "$served/error.log" &
nginx_pid=$!
exec {proxy_out}< <(exec python3 bench/delay_proxy.py "$port" "$delay_ms")
proxy_pid=$!
read -r -u "$proxy_out" proxy_port
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/so400m/config.json" && break
  sleep 0.05
done

url=http://127.0.0.1:$proxy_port/so400m/
export TOLVA_REMOTE_PROGRAM=$remote
unset TOLVA_TOKEN TOLVA_TOKEN_FILE http_proxy https_proxy HTTPS_PROXY ALL_PROXY all_proxy

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# One run, its answers alone in the log.
"$tolva" check --quiet "$url"
: >"$served/access.log"
"$tolva" check --quiet "$url" >/dev/null
sleep 0.2
log=$(cat "$served/access.log")

echo
echo "answers of one check, in the order they ended (ms after the first):"
awk -v delay="$delay_ms" '
  NR == 1 { first = $1 }
  { printf "  %6.1f  conn %-4s %s %-16s %8d bytes (body %8d)  %s\n", ($1 - first) * 1000, $2, $3, $4, $5, $6, $7 }' <<<"$log"
awk -v delay="$delay_ms" '
  { t = $1 * 1000; if (NR == 1 || t - last > delay / 2) trips++; last = t; n++; sent += $5; body += $6
    if (!($2 in seen)) { seen[$2] = 1; connections++ } }
  END { printf "requests %d over %d connections, round trips %d, bytes sent %d (bodies %d)\n", n, connections, trips, sent, body }' <<<"$log"

# What may be read: the configuration and the index whole, 256 KiB of each
# weight file (its header fits in it).
config=$(stat -c %s "$checkpoint/config.json")
index=$(stat -c %s "$checkpoint/model.safetensors.index.json")
shards=$(find "$checkpoint" -name 'model-*.safetensors' | wc -l)
headers=0
for shard in "$checkpoint"/model-*.safetensors; do
  headers=$((headers + 8 + $(od -An -t u8 -N 8 "$shard" | tr -d ' ')))
done
budget=$((config + index + shards * 262144))
found=$(awk '$3 == 200 || $3 == 206 { body += $6 } END { print body + 0 }' <<<"$log")
absent=$(awk '$3 == 404 { n++; body += $6 } END { printf "%d answers, %d bytes of pages", n, body }' <<<"$log")
echo "bodies of the files found: $found bytes; budget config $config + index $index + $shards x 262144 = $budget" \
  "(the headers themselves: $headers bytes); 404: $absent"
[ "$found" -le "$budget" ] && echo "within the budget" || echo "OVER the budget by $((found - budget)) bytes"

# The same check straight from nginx, without the delay: what the round trips add to.
direct=http://127.0.0.1:$port/so400m/
echo
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 --runs "$rounds" --export-json "$served/times.json" \
    "$tolva check --quiet $url" "$tolva check --quiet $direct"
  python3 -c 'import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("median %.1f ms  %s" % (statistics.median(r["times"]) * 1000, r["command"]))' "$served/times.json"
else
  for target in "$url" "$direct"; do
    for _ in $(seq "$rounds"); do
      start=$(date +%s%N)
      "$tolva" check --quiet "$target" >/dev/null
      echo $((($(date +%s%N) - start) / 1000))
    done | sort -n | awk -v t="$target" '{ v[NR] = $1 } END { printf "median of %d runs: %.1f ms  %s\n", NR, v[int((NR + 1) / 2)] / 1000, t }'
  done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
