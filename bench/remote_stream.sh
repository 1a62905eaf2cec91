#!/usr/bin/env bash
# The HTTP source's streaming rate against curl's: nginx on loopback serves a
# sparse file (the data a hole, so the disk plays no part) over HTTP and
# HTTPS, and `curl -o /dev/null` and tolva_bench_remote_stream (which hands
# every byte to a consumer that counts them) fetch it in turns. Prints the
# median rate of each, their ratio (target >= 0.9, what `--values` over HTTP
# needs) and the program's peak memory.
#
# Then `tolva check --values URL` against curl on weight files of the same
# size (zeros, a sparse file, and normal weights) over HTTP: the whole value
# scan while the bytes stream past, its rate and peak memory.
#
#   bench/remote_stream.sh [BUILD_DIR]    (default build/bench)
#
# Either part runs when its programs are in BUILD_DIR: bench/tolva_bench_remote_stream,
# tolva-cli/tolva and tolva-cli/tolva-remote.
# Environment: BENCH_ROUNDS (default 5), BENCH_STREAM_MIB (default 2048).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-5}
mib=${BENCH_STREAM_MIB:-2048}
stream=$build_dir/bench/tolva_bench_remote_stream
tolva=$build_dir/tolva-cli/tolva
tolva_remote=$build_dir/tolva-cli/tolva-remote
if [ ! -x "$stream" ] && [ ! -x "$tolva_remote" ]; then
  echo "remote_stream.sh: neither $stream nor $tolva_remote is built (make bench)" >&2
  exit 1
fi
nginx=/usr/sbin/nginx
[ -x "$nginx" ] || { echo "remote_stream.sh: nginx is missing (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s "${mib}M" "$work/file.bin"
# Weight files of the same size, a BF16 and an F32 tensor: all zeros (a hole,
# the scan's all-zero path) and weights drawn from a normal distribution (a
# block of 1 Mi values repeated; the scan's common path).
mkdir -p "$work/zeros" "$work/weights"
python3 - "$work" "$mib" <<'PY'
import json, random, struct, sys
work, data = sys.argv[1], int(sys.argv[2]) << 20
half = data // 2
header = json.dumps({
    "vision_model.a.weight": {"dtype": "BF16", "shape": [half // 2], "data_offsets": [0, half]},
    "vision_model.b.weight": {"dtype": "F32", "shape": [(data - half) // 4], "data_offsets": [half, data]},
}).encode()
header += b" " * (-len(header) % 8)
head = struct.pack("<Q", len(header)) + header
with open(work + "/zeros/model.safetensors", "wb") as f:
    f.write(head)
    f.truncate(len(head) + data)
rng = random.Random(7)
f32 = struct.pack("<1048576f", *(rng.gauss(0.0, 0.02) for _ in range(1 << 20)))
bf16 = b"".join(f32[i + 2:i + 4] for i in range(0, len(f32), 4))
with open(work + "/weights/model.safetensors", "wb") as f:
    f.write(head)
    for _ in range(half // len(bf16)):
        f.write(bf16)
    for _ in range((data - half) // len(f32)):
        f.write(f32)
PY
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
http_port=$(port)
https_port=$(port)
mkdir -p "$work/tmp"
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body; proxy_temp_path $work/tmp/proxy; fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi; scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work;
  }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/file.bin" --range 0-0 && break
  sleep 0.05
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

rate_mib() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1048576 }'; }

for scheme in http https; do
  [ -x "$stream" ] || break
  [ "$scheme" = http ] && url="http://127.0.0.1:$http_port/file.bin" || url="https://127.0.0.1:$https_port/file.bin"
  curl_rates=()
  tolva_rates=()
  peaks=()
  for _ in $(seq "$rounds"); do
    speed=$(curl -s -o /dev/null --cacert "$work/cert.pem" -w '%{speed_download}' "$url")
    curl_rates+=("$(awk -v s="$speed" 'BEGIN { printf "%.1f", s / 1048576 }')")
    out=$(/usr/bin/time -f 'peak %M' "$stream" "$url" "$work/cert.pem" 2>&1)
    tolva_rates+=("$(sed -n 's/.*s: \([0-9.]*\) MiB\/s/\1/p' <<<"$out")")
    peaks+=("$(sed -n 's/^peak //p' <<<"$out")")
  done
  c=$(printf '%s\n' "${curl_rates[@]}" | median)
  t=$(printf '%s\n' "${tolva_rates[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | median)
  printf '%-5s %d MiB: curl %s MiB/s, HTTP source %s MiB/s, ratio %s, peak memory %s KiB\n' "$scheme" "$mib" "$c" "$t" \
    "$(awk -v a="$t" -v b="$c" 'BEGIN { printf "%.2f", a / b }')" "$p"
done

if [ -x "$tolva_remote" ]; then
  for data in zeros weights; do
    url="http://127.0.0.1:$http_port/$data/"
    file_url="${url}model.safetensors"
    bytes=$(stat -c %s "$work/$data/model.safetensors")
    curl_rates=()
    tolva_rates=()
    peaks=()
    for _ in $(seq "$rounds"); do
      speed=$(curl -s -o /dev/null -w '%{speed_download}' "$file_url")
      curl_rates+=("$(awk -v s="$speed" 'BEGIN { printf "%.1f", s / 1048576 }')")
      # tolva hands the URL to tolva-remote in its place: the time and memory are the scan's.
      out=$(TOLVA_REMOTE_PROGRAM=$tolva_remote /usr/bin/time -f 'took %e peak %M' "$tolva" check --values --json \
        "$url" 2>&1 >"$work/report.json" || true)
      grep -q '"scanned_bytes":' "$work/report.json" || { echo "remote_stream.sh: no values in the report" >&2; exit 1; }
      seconds=$(sed -n 's/^took \([0-9.]*\) .*/\1/p' <<<"$out")
      tolva_rates+=("$(rate_mib "$bytes" "$seconds")")
      peaks+=("$(sed -n 's/.* peak //p' <<<"$out")")
    done
    c=$(printf '%s\n' "${curl_rates[@]}" | median)
    t=$(printf '%s\n' "${tolva_rates[@]}" | median)
    p=$(printf '%s\n' "${peaks[@]}" | median)
    printf 'check --values over http, %d MiB of %s: curl %s MiB/s, tolva %s MiB/s, ratio %s, peak memory %s KiB\n' \
      "$mib" "$data" "$c" "$t" "$(awk -v a="$t" -v b="$c" 'BEGIN { printf "%.2f", a / b }')" "$p"
  done
fi
