#!/usr/bin/env bash
# Two builds of the value scan against each other and the floor, in turns on
# the same cached checkpoints, so that a change to the scan is measured
# under the same load and page cache as what it replaces:
#
#   bench/values_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR
#
# Each build dir needs bench/tolva_bench_value_scan; the floor and the
# checkpoints (written as bench/values.sh writes them) come from
# AFTER_BUILD_DIR. For each type, BENCH_ROUNDS (default 11) rounds of floor,
# before, after; prints the medians of wall-clock rate and CPU time, and each
# scan's share of the floor's rate (wall) and of its bytes per CPU second.
# BENCH_DTYPES (default "F32 BF16 F16"), BENCH_WORK_DIR (default
# AFTER_BUILD_DIR/checkpoints; kept, since values.sh may share it).
set -euo pipefail
cd "$(dirname "$0")/.."

before=${1:?usage: bench/values_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR}
after=${2:?usage: bench/values_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR}
rounds=${BENCH_ROUNDS:-11}
work=${BENCH_WORK_DIR:-$after/checkpoints}
floor=$after/bench/tolva_bench_value_floor
make_checkpoint=$after/tools/tolva-make-checkpoint
for program in "$floor" "$make_checkpoint" "$before/bench/tolva_bench_value_scan" "$after/bench/tolva_bench_value_scan"; do
  if [ ! -x "$program" ]; then
    echo "values_compare.sh: $program is missing" >&2
    exit 1
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf 'load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
for dtype in ${BENCH_DTYPES:-F32 BF16 F16}; do
  file=$work/so400m-dense-$dtype/model.safetensors
  if [ ! -f "$file" ]; then
    "$make_checkpoint" --geometry so400m --dtype "$dtype" --random 1 "$work/so400m-dense-$dtype" >/dev/null
  fi
  dd if="$file" iflag=nocache count=0 status=none
  cat "$file" >/dev/null
  : >"$work/floor.txt"; : >"$work/before.txt"; : >"$work/after.txt"
  for ((round = 0; round < rounds; ++round)); do
    "$floor" "$file" >>"$work/floor.txt"
    "$before/bench/tolva_bench_value_scan" "$file" >>"$work/before.txt"
    "$after/bench/tolva_bench_value_scan" "$file" >>"$work/after.txt"
  done
  floor_rate=$(awk '{ print $3 }' "$work/floor.txt" | median)
  floor_cpu=$(awk '{ print $5 }' "$work/floor.txt" | median)
  printf '%s: floor %s GB/s, CPU %s s\n' "$dtype" "$floor_rate" "$floor_cpu"
  for build in before after; do
    rate=$(awk '{ print $3 }' "$work/$build.txt" | median)
    cpu=$(awk '{ print $6 }' "$work/$build.txt" | median)
    awk -v b="$build" -v r="$rate" -v c="$cpu" -v fr="$floor_rate" -v fc="$floor_cpu" \
      'BEGIN { printf "  %-6s scan %s GB/s, CPU %s s: %.2f of the floor (wall), %.2f (per CPU second)\n", b, r, c, r / fr, fc / c }'
  done
done
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work/floor.txt" "$work/before.txt" "$work/after.txt"
