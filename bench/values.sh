#!/usr/bin/env bash
# The value scan against its floor and against numpy, on dense full-size
# so400m vision towers (random finite values written by tolva-make-checkpoint
# --random): one in F32 (1.7 GB), one in BF16 and one in F16 (0.86 GB each).
# For each, in turns:
#   - tolva_bench_value_floor (value_floor.c): map the file, sum its 64-bit
#     words on all cores;
#   - tolva_bench_value_scan (value_scan.cpp): map, parse the header, scan every
#     tensor on all cores; also the scan's peak anonymous memory;
#   - values_numpy.py: per tensor isnan, isinf, min, max, mean, std (float64
#     accumulation, like the scanner), with Debian's python3-numpy.
# Every program times itself from its open of the file to its last result,
# and reports its CPU time too: on a machine that other work shares, the
# bytes per CPU second compare more steadily than the wall-clock rates.
# The files are read once beforehand, so every run reads them from the page
# cache. Prints medians and the ratios: scan / floor (goal >= 0.9) and
# scan / numpy (goal >= 5).
#
#   bench/values.sh [BUILD_DIR]      (default build/bench, as the bench preset builds it)
#
# Environment: BENCH_ROUNDS (default 11) runs of the floor and the scan,
# BENCH_NUMPY_ROUNDS (default 3), BENCH_DTYPES (default "F32 BF16 F16"),
# BENCH_WORK_DIR for the checkpoints (default BUILD_DIR/checkpoints; 3.4 GB of
# disk, removed at the end unless BENCH_KEEP=1), BENCH_STRICT=1 to exit with
# status 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-11}
numpy_rounds=${BENCH_NUMPY_ROUNDS:-3}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}

make_checkpoint=$build_dir/tools/tolva-make-checkpoint
floor=$build_dir/bench/tolva_bench_value_floor
scan=$build_dir/bench/tolva_bench_value_scan
for program in "$make_checkpoint" "$floor" "$scan"; do
  if [ ! -x "$program" ]; then
    echo "values.sh: $program is missing; build the bench preset first (make bench)" >&2
    exit 1
  fi
done
python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "values.sh: numpy is missing (apt-get install python3-numpy)" >&2
  exit 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
missed=0

for dtype in ${BENCH_DTYPES:-F32 BF16 F16}; do
  directory=$work/so400m-dense-$dtype
  file=$directory/model.safetensors
  if [ ! -f "$file" ]; then
    "$make_checkpoint" --geometry so400m --dtype "$dtype" --random 1 "$directory" >/dev/null
  fi
  # Dropped from the page cache and read back once, so that both files are
  # cached alike (read ahead in large folios) however they were written: how
  # the cache holds a file changes the cost of mapping it by up to half.
  dd if="$file" iflag=nocache count=0 status=none
  cat "$file" >/dev/null

  : >"$work/floor.txt"; : >"$work/scan.txt"; : >"$work/numpy.txt"
  for ((round = 0; round < rounds; ++round)); do
    "$floor" "$file" >>"$work/floor.txt"
    "$scan" "$file" >>"$work/scan.txt"
  done
  for ((round = 0; round < numpy_rounds; ++round)); do
    "$python" bench/values_numpy.py "$file" >>"$work/numpy.txt"
  done

  bytes=$(awk 'NR == 1 { print $2 }' "$work/scan.txt")
  floor_rate=$(awk '{ print $3 }' "$work/floor.txt" | median)
  scan_rate=$(awk '{ print $3 }' "$work/scan.txt" | median)
  scan_seconds=$(awk '{ print $1 }' "$work/scan.txt" | median)
  floor_cpu=$(awk '{ print $5 }' "$work/floor.txt" | median)
  scan_cpu=$(awk '{ print $6 }' "$work/scan.txt" | median)
  numpy_seconds=$(awk '{ print $1 }' "$work/numpy.txt" | median)
  numpy_cpu=$(awk '{ print $6 }' "$work/numpy.txt" | median)
  # The scan's own memory: peak anonymous memory during the scan, less what
  # the process held just before it (the index, the libraries).
  scan_memory=$(awk '{ print $4 - $5 }' "$work/scan.txt" | sort -g | tail -1)
  versus_floor=$(awk -v s="$scan_rate" -v f="$floor_rate" 'BEGIN { printf "%.2f", s / f }')
  cpu_versus_floor=$(awk -v s="$scan_cpu" -v f="$floor_cpu" 'BEGIN { printf "%.2f", f / s }')
  versus_numpy=$(awk -v s="$scan_seconds" -v n="$numpy_seconds" 'BEGIN { printf "%.1f", n / s }')
  printf '%s: %s data bytes\n' "$dtype" "$bytes"
  printf '  floor %s GB/s, scan %s GB/s (%s s): %s of the floor (goal >= 0.9)\n' \
    "$floor_rate" "$scan_rate" "$scan_seconds" "$versus_floor"
  printf '  CPU time (user + system, all threads): floor %s s, scan %s s: %s of the floor'"'"'s bytes per CPU second\n' \
    "$floor_cpu" "$scan_cpu" "$cpu_versus_floor"
  printf '  numpy %s s (CPU %s s): the scan is %sx faster (goal >= 5)\n' "$numpy_seconds" "$numpy_cpu" "$versus_numpy"
  printf '  scan memory: at most %s KiB of anonymous memory beyond the process (goal < 65536)\n' "$scan_memory"
  awk -v r="$versus_floor" -v n="$versus_numpy" -v m="$scan_memory" \
    'BEGIN { exit !(r >= 0.9 && n >= 5 && m < 65536) }' || missed=1
done

if [ "${BENCH_KEEP:-0}" != 1 ]; then
  rm -rf "$work/so400m-dense-F32" "$work/so400m-dense-BF16" "$work/so400m-dense-F16"
fi
rm -f "$work/floor.txt" "$work/scan.txt" "$work/numpy.txt"
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$missed" = 1 ]; then exit 1; fi
