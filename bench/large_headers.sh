#!/usr/bin/env bash
# `tolva check` and `tolva list` in every output form against the inspector,
# on checkpoints whose header lists a million tensors that are not SigLIP
# tensors (so a check reports a million unexpected-tensor warnings):
#   - million:        model.safetensors, base vision tower and 10^6 F32
#                     scalars "text_model.extra.N" (a header of about 97 MB);
#   - million-shards: the same in 4 shards, whose index lists every tensor
#                     (an index of about 60 MB).
# For each command form: the median wall time, the median CPU time (user +
# system) and the largest peak RSS of BENCH_LARGE_ROUNDS runs (default 3),
# from `/usr/bin/time -f '%e %U %S %M'`, output to /dev/null; then its ratios
# to the inspector's time and to the header's size (targets: at most 3 x the
# inspector's time, at most 3 x the header in memory). The time ratio is of
# CPU time: on a machine that other work shares, wall times stretch with the
# waits for a core, CPU time much less.
# The forms that read values (--values, --stats) also read the tower's
# 354 MiB of data, which the inspector never reads: the script measures that
# scan alone (`check -q --values` less `check -q`, on the tower without the
# million tensors) and gives those forms' ratio to the inspector's time plus
# that scan too.
#
#   bench/large_headers.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
#
# With BEFORE_BUILD_DIR (another build of tolva, an earlier commit for
# instance), each form also runs once there, and the script says whether the
# two outputs (stdout, stderr, exit status) are identical, with that build's
# time and memory.
# Environment: BENCH_LARGE_ROUNDS, BENCH_WORK_DIR (default BUILD_DIR/checkpoints),
# BENCH_TENSORS (default 1000000), BENCH_KINDS (default "million million-shards").
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
before_dir=${2:-}
rounds=${BENCH_LARGE_ROUNDS:-3}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}
tensors=${BENCH_TENSORS:-1000000}

inspect=$build_dir/tolva-models/tolva-siglip-inspect
tolva=$build_dir/tolva-cli/tolva
large_checkpoint=$build_dir/bench/tolva_bench_large_checkpoint
for program in "$inspect" "$tolva" "$large_checkpoint" /usr/bin/time; do
  if [ ! -x "$program" ]; then
    echo "large_headers.sh: $program is missing; build the bench preset first (make bench)" >&2
    exit 1
  fi
done
before=
if [ -n "$before_dir" ]; then
  before=$before_dir/tolva-cli/tolva
  [ -x "$before" ] || { echo "large_headers.sh: $before is missing" >&2; exit 1; }
fi
unset TOLVA_LOG
export NO_COLOR=1
mkdir -p "$work"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "WALL_SECONDS CPU_SECONDS KIB" of one run of the command, its output to /dev/null.
timed() {
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$scratch/time" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

# "MEDIAN_WALL MEDIAN_CPU MAX_KIB" of $rounds runs.
measured() {
  local i
  for ((i = 0; i < rounds; i++)); do timed "$@"; done >"$scratch/runs"
  echo "$(cut -d' ' -f1 "$scratch/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(cut -d' ' -f2 "$scratch/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(cut -d' ' -f3 "$scratch/runs" | sort -n | tail -n 1)"
}

# "12.3" MiB of KiB.
mib() { echo "scale=1; $1 / 1024" | bc; }

# Whether two builds give the same stdout, stderr and exit status.
same_output() {
  local status
  status=0; "$tolva" "$@" >"$scratch/out.new" 2>"$scratch/err.new" || status=$?
  echo "$status" >>"$scratch/err.new"
  status=0; "$before" "$@" >"$scratch/out.old" 2>"$scratch/err.old" || status=$?
  echo "$status" >>"$scratch/err.old"
  if cmp -s "$scratch/out.new" "$scratch/out.old" && cmp -s "$scratch/err.new" "$scratch/err.old"; then
    echo "identical ($(wc -c <"$scratch/out.new") bytes)"
  else
    echo "DIFFERENT"
  fi
}

# Each weight file dropped from the page cache and read back once, so that
# every file is cached alike (in large folios) however it was written: how
# the cache holds a file changes the cost of mapping its data two to four
# times, and the value forms map the tower's 354 MiB.
recache() {
  local file
  for file in "$1"/*.safetensors; do
    dd if="$file" iflag=nocache count=0 status=none
    cat "$file" >/dev/null
  done
}

# The tower alone: its value scan, in CPU seconds.
tower_dir=$work/large-million-0
if [ ! -f "$tower_dir.txt" ]; then
  rm -rf "$tower_dir"
  "$large_checkpoint" "$tower_dir" million 0 >"$tower_dir.txt"
fi
recache "$tower_dir"
read -r _ tower_check_cpu _ < <(measured "$tolva" check -q "$tower_dir")
read -r _ tower_values_cpu _ < <(measured "$tolva" check -q --values "$tower_dir")
tower_scan_cpu=$(echo "scale=2; $tower_values_cpu - $tower_check_cpu" | bc)
echo "value scan of the tower alone (354 MiB, no million tensors): $tower_scan_cpu s CPU"

for kind in ${BENCH_KINDS:-million million-shards}; do
  dir=$work/large-$kind-$tensors
  if [ ! -f "$dir.txt" ]; then
    rm -rf "$dir"
    "$large_checkpoint" "$dir" "$kind" "$tensors" >"$dir.txt"
  fi
  read -r header_bytes count <"$dir.txt"
  recache "$dir"
  echo "$kind: $count tensors, header bytes $header_bytes (all files together)"
  [ "$kind" = million ] || echo "  index: $(stat -c %s "$dir/model.safetensors.index.json") bytes"
  # The inspector reads one model.safetensors: a sharded set is compared
  # with its run on the single file of the same tensors (written first).
  inspect_dir=$work/large-million-$tensors
  read -r inspect_wall inspect_cpu inspect_kib < <(measured "$inspect" "$inspect_dir")
  printf '  %-28s %8s %8s %10s\n' "program" "wall_s" "cpu_s" "peak_MiB"
  printf '  %-28s %8s %8s %10s\n' "tolva-siglip-inspect (1 file)" "$inspect_wall" "$inspect_cpu" "$(mib "$inspect_kib")"
  forms=("check" "check -q" "check --json" "check --values" "check --json --values"
         "list" "list --json" "list --pattern" "list --stats" "list --json --stats")
  for form in "${forms[@]}"; do
    # shellcheck disable=SC2206
    words=($form)
    read -r wall cpu kib < <(measured "$tolva" "${words[@]}" "$dir")
    time_ratio=$(echo "scale=2; $cpu / $inspect_cpu" | bc)
    memory_ratio=$(echo "scale=2; $kib * 1024 / $header_bytes" | bc)
    verdict=met
    if (($(echo "$time_ratio > 3 || $memory_ratio > 3" | bc))); then verdict=missed; fi
    scan_ratio=
    case "$form" in
      *--values* | *--stats*)
        scan_ratio=", x (inspector + tower scan) $(echo "scale=2; $cpu / ($inspect_cpu + $tower_scan_cpu)" | bc)" ;;
    esac
    printf '  %-28s %8s %8s %10s  x inspector cpu %5s, x header %5s: %s%s\n' "tolva $form" "$wall" "$cpu" "$(mib "$kib")" \
      "$time_ratio" "$memory_ratio" "$verdict" "$scan_ratio"
    if [ -n "$before" ]; then
      read -r old_wall old_cpu old_kib < <(timed "$before" "${words[@]}" "$dir")
      printf '  %-28s %8s %8s %10s  output %s\n' "  before" "$old_wall" "$old_cpu" "$(mib "$old_kib")" \
        "$(same_output "${words[@]}" "$dir")"
    fi
  done
done
