#!/usr/bin/env bash
# Whole-process figures of the inspector against a floor program that only maps
# model.safetensors and reads its header bytes (bench/floor.c, plain C linked
# statically: the fastest process that does that work), run in turns on the
# same checkpoints:
#   - full-size F32 checkpoints of the base and so400m geometries, each with
#     its text tower, the data section a hole: median wall time, CPU time
#     (user and system) and peak memory of each, and the inspector's ratio to
#     the floor in wall time (target <= 1.2) and in CPU time, which other work
#     on the machine disturbs less;
#   - checkpoints whose header is close to the 10^8-byte limit, one of each
#     kind that tolva_bench_large_checkpoint writes (about a million small
#     tensors; about 1.5 million scalars; one tensor whose shape lists 5 x 10^7
#     ones): the inspector's median wall time and CPU time (target < 0.4 s)
#     and largest peak memory (target < 2 x the header length).
#
#   bench/inspect.sh [BUILD_DIR]      (default build/bench, as the bench preset builds it)
#
# Environment: BENCH_ROUNDS (default 41) runs of each program per geometry,
# BENCH_LARGE_ROUNDS (default 5) for the large header, BENCH_WORK_DIR where the
# checkpoints are written (default BUILD_DIR/checkpoints; they are sparse and
# take little disk), BENCH_STRICT=1 to exit with status 1 when a target is missed,
# BENCH_REALTIME=1 to run every measured process at real-time priority
# (chrt -f 50; needs root or CAP_SYS_NICE), so that other work on a shared
# machine cannot preempt it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-41}
large_rounds=${BENCH_LARGE_ROUNDS:-5}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}

inspect=$build_dir/tolva-models/tolva-siglip-inspect
make_checkpoint=$build_dir/tools/tolva-make-checkpoint
floor=$build_dir/bench/tolva_bench_floor
measure=$build_dir/bench/tolva_bench_measure
large_checkpoint=$build_dir/bench/tolva_bench_large_checkpoint
for program in "$inspect" "$make_checkpoint" "$floor" "$measure" "$large_checkpoint"; do
  if [ ! -x "$program" ]; then
    echo "inspect.sh: $program is missing; build the bench preset first (make bench)" >&2
    exit 1
  fi
done

measured=()
[ "${BENCH_REALTIME:-0}" != 1 ] || measured=(chrt -f 50)

# The inspector's defaults: no log filter, so a successful run writes nothing.
unset TOLVA_LOG NO_COLOR

missed=0
mkdir -p "$work"

# shellcheck source=bench/fresh_copy.sh
. bench/fresh_copy.sh
inspect=$(fresh_copy "$inspect")
floor=$(fresh_copy "$floor")

header_length() {
  od -A n -t u8 -N 8 "$1/model.safetensors" | tr -d ' '
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# run_pair DIRECTORY ROUNDS: runs the inspector and the floor in turns and
# leaves their figures in $work/inspector.txt and $work/floor.txt.
run_pair() {
  local dir=$1 count=$2 i line
  : >"$work/inspector.txt"
  : >"$work/floor.txt"
  # One unmeasured run of each brings the header pages into the page cache.
  "$inspect" "$dir" >/dev/null
  "$floor" "$dir" >/dev/null
  for ((i = 0; i < count; i++)); do
    line=$("${measured[@]}" "$measure" "$inspect" "$dir")
    [ "${line##* }" = 0 ] || { echo "inspect.sh: the inspector failed on $dir (status ${line##* })" >&2; exit 1; }
    echo "$line" >>"$work/inspector.txt"
    line=$("${measured[@]}" "$measure" "$floor" "$dir")
    [ "${line##* }" = 0 ] || { echo "inspect.sh: the floor program failed on $dir" >&2; exit 1; }
    echo "$line" >>"$work/floor.txt"
  done
}

column_median() {  # FILE COLUMN
  awk -v c="$2" '{ print $c }' "$1" | median
}

column_minimum() {  # FILE COLUMN
  awk -v c="$2" '{ print $c }' "$1" | sort -g | head -n 1
}

echo "rounds: $rounds per program and geometry, alternated; times are medians of wall and of CPU time, memory medians of peak RSS"
printf '%-8s %8s %10s %11s %8s %11s %9s %8s %11s %8s %9s %9s  %s\n' geometry tensors header_B \
  inspect_ms cpu_ms inspect_MiB floor_ms cpu_ms floor_MiB cpu_ratio ratio target
for geometry in base so400m; do
  dir=$work/$geometry
  if [ ! -f "$dir/model.safetensors" ]; then
    "$make_checkpoint" --geometry "$geometry" --text-tower --dtype F32 "$dir"
  fi
  run_pair "$dir" "$rounds"
  t_inspect=$(column_median "$work/inspector.txt" 1)
  m_inspect=$(column_median "$work/inspector.txt" 2)
  c_inspect=$(column_median "$work/inspector.txt" 3)
  t_floor=$(column_median "$work/floor.txt" 1)
  m_floor=$(column_median "$work/floor.txt" 2)
  c_floor=$(column_median "$work/floor.txt" 3)
  tensors=$(head -c $((8 + $(header_length "$dir"))) "$dir/model.safetensors" | tail -c +9 | grep -ao '"data_offsets"' | wc -l)
  ratio=$(awk -v a="$t_inspect" -v b="$t_floor" 'BEGIN { printf "%.2f", a / b }')
  cpu_ratio=$(awk -v a="$c_inspect" -v b="$c_floor" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.2) ? "met (<= 1.2)" : "MISSED (> 1.2)" }')
  [[ $verdict == met* ]] || missed=1
  printf '%-8s %8d %10d %11.3f %8.3f %11.1f %9.3f %8.3f %11.1f %9s %9s  %s\n' "$geometry" "$tensors" \
    "$(header_length "$dir")" \
    "$(awk -v t="$t_inspect" 'BEGIN { print t * 1000 }')" "$(awk -v t="$c_inspect" 'BEGIN { print t * 1000 }')" \
    "$(awk -v m="$m_inspect" 'BEGIN { print m / 1024 }')" \
    "$(awk -v t="$t_floor" 'BEGIN { print t * 1000 }')" "$(awk -v t="$c_floor" 'BEGIN { print t * 1000 }')" \
    "$(awk -v m="$m_floor" 'BEGIN { print m / 1024 }')" "$cpu_ratio" "$ratio" "$verdict"
  # On a machine that other work shares, the fastest runs are those that ran undisturbed.
  awk -v a="$(column_minimum "$work/inspector.txt" 1)" -v b="$(column_minimum "$work/floor.txt" 1)" -v g="$geometry" \
    'BEGIN { printf "  %s, fastest runs: inspector %.3f ms, floor %.3f ms, ratio %.2f\n", g, a * 1000, b * 1000, a / b }'
done

echo
echo "large headers: $large_rounds runs of each program; the inspector's median wall and CPU time, its largest peak memory"
printf '%-14s %9s %10s %9s %9s %11s %8s %10s %10s  %s\n' kind tensors header_B wall_s cpu_s peak_MiB x_header floor_s floor_MiB target
for kind in small-tensors scalars long-shape; do
  dir=$work/large-$kind
  if [ ! -f "$dir/model.safetensors" ]; then
    "$large_checkpoint" "$dir" "$kind" >"$dir.txt"
  fi
  header=$(header_length "$dir")
  tensors=$(awk '{ print $2 }' "$dir.txt" 2>/dev/null || echo 0)
  run_pair "$dir" "$large_rounds"
  t_inspect=$(column_median "$work/inspector.txt" 1)
  c_inspect=$(column_median "$work/inspector.txt" 3)
  m_inspect=$(awk '{ print $2 }' "$work/inspector.txt" | sort -g | tail -n 1)
  t_floor=$(column_median "$work/floor.txt" 1)
  m_floor=$(awk '{ print $2 }' "$work/floor.txt" | sort -g | tail -n 1)
  verdict=$(awk -v t="$t_inspect" -v m="$m_inspect" -v h="$header" 'BEGIN {
    print (t < 0.4 && m * 1024 < 2 * h) ? "met (< 0.4 s, < 2 x header)" : "MISSED (0.4 s, 2 x header)" }')
  [[ $verdict == met* ]] || missed=1
  awk -v k="$kind" -v n="$tensors" -v h="$header" -v t="$t_inspect" -v c="$c_inspect" -v m="$m_inspect" \
    -v tf="$t_floor" -v mf="$m_floor" -v v="$verdict" 'BEGIN {
    printf "%-14s %9d %10d %9.3f %9.3f %11.1f %8.2f %10.3f %10.1f  %s\n", k, n, h, t, c, m / 1024, m * 1024 / h, tf, mf / 1024, v }'
done

if [ "$missed" -ne 0 ] && [ "${BENCH_STRICT:-0}" = 1 ]; then
  echo "inspect.sh: a target was missed" >&2
  exit 1
fi
