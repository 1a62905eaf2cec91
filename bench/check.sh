#!/usr/bin/env bash
# Whole-process figures of `tolva check`:
#   - a full-size so400m full model (F32, text tower, data section a hole), as
#     one model.safetensors, split into 4 shards with an index, and in the
#     open_clip layout (ViT-SO400M-14-SigLIP-384: open_clip_config.json,
#     open_clip_model.safetensors, against the floor on that file), each against
#     the floor program (bench/floor.*: map model.safetensors and read its
#     header bytes) on the single file, run in turns; target <= 1.5x. The floor
#     of the single file is also the yardstick of the sharded set, which opens,
#     maps and parses four headers and the index: that comparison is the harder one.
#   - 1000 small model directories checked in one call (-j 2) against 1000
#     separate runs of the inspector on the same directories, from a shell
#     loop as a user would write it; target >= 10x faster.
#
#   bench/check.sh [BUILD_DIR]      (default build/bench, as the bench preset builds it)
#
# Environment: BENCH_ROUNDS (default 21) runs of each program, BENCH_BATCH_ROUNDS
# (default 5) runs of the 1000-directory comparison, BENCH_WORK_DIR where the
# checkpoints are written (default BUILD_DIR/checkpoints; sparse, little disk),
# BENCH_STRICT=1 to exit with status 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-21}
batch_rounds=${BENCH_BATCH_ROUNDS:-5}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}

tolva=$build_dir/tolva-cli/tolva
inspect=$build_dir/tolva-models/tolva-siglip-inspect
make_checkpoint=$build_dir/tools/tolva-make-checkpoint
floor=$build_dir/bench/tolva_bench_floor
measure=$build_dir/bench/tolva_bench_measure
for program in "$tolva" "$inspect" "$make_checkpoint" "$floor" "$measure"; do
  if [ ! -x "$program" ]; then
    echo "check.sh: $program is missing; build the bench preset first (make bench)" >&2
    exit 1
  fi
done
unset TOLVA_LOG NO_COLOR
missed=0
mkdir -p "$work"

# shellcheck source=bench/fresh_copy.sh
. bench/fresh_copy.sh
tolva=$(fresh_copy "$tolva")
inspect=$(fresh_copy "$inspect")
floor=$(fresh_copy "$floor")

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure_into FILE COMMAND...: one measured run appended to FILE; the run must succeed.
measure_into() {
  local file=$1 line
  shift
  line=$("$measure" "$@")
  [ "${line##* }" = 0 ] || { echo "check.sh: failed (status ${line##* }): $*" >&2; exit 1; }
  echo "$line" >>"$file"
}

# "<median seconds> <median peak KiB>" of a measurement file.
medians() {
  echo "$(awk '{ print $1 }' "$1" | median) $(awk '{ print $2 }' "$1" | median)"
}

single=$work/so400m-full
sharded=$work/so400m-full-4-shards
[ -f "$single/model.safetensors" ] ||
  "$make_checkpoint" --geometry so400m --text-tower --dtype F32 "$single" >/dev/null
[ -f "$sharded/model.safetensors.index.json" ] ||
  "$make_checkpoint" --geometry so400m --text-tower --dtype F32 --shards 4 "$sharded" >/dev/null
open_clip=$work/so400m-open-clip
[ -f "$open_clip/open_clip_model.safetensors" ] ||
  "$make_checkpoint" --layout open_clip --architecture vit_so400m_patch14_siglip_384 --dtype F32 \
    --vocab-size 32000 --text-positions 64 "$open_clip" >/dev/null
# The floor reads DIR/model.safetensors: the open_clip weights under that name.
open_clip_floor=$work/so400m-open-clip-floor
mkdir -p "$open_clip_floor"
ln -sf "$(realpath "$open_clip/open_clip_model.safetensors")" "$open_clip_floor/model.safetensors"

echo "tolva check against the floor: $rounds runs of each, alternated; medians of wall time and peak RSS"
printf '%-26s %10s %10s %10s %10s %7s  %s\n' checkpoint check_ms check_MiB floor_ms floor_MiB ratio target
for pair in "$single:$single" "$sharded:$single" "$open_clip:$open_clip_floor"; do
  dir=${pair%%:*}
  floor_dir=${pair#*:}
  : >"$work/check.txt"
  : >"$work/floor.txt"
  # One unmeasured run of each brings the headers into the page cache.
  "$tolva" check -q "$dir" >/dev/null
  "$floor" "$floor_dir" >/dev/null
  for ((i = 0; i < rounds; i++)); do
    measure_into "$work/check.txt" "$tolva" check "$dir"
    measure_into "$work/floor.txt" "$floor" "$floor_dir"
  done
  read -r t_check m_check <<<"$(medians "$work/check.txt")"
  read -r t_floor m_floor <<<"$(medians "$work/floor.txt")"
  ratio=$(awk -v a="$t_check" -v b="$t_floor" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? "met (<= 1.5)" : "MISSED (> 1.5)" }')
  [[ $verdict == met* ]] || missed=1
  printf '%-26s %10.3f %10.1f %10.3f %10.1f %7s  %s\n' "$(basename "$dir")" \
    "$(awk -v t="$t_check" 'BEGIN { print t * 1000 }')" "$(awk -v m="$m_check" 'BEGIN { print m / 1024 }')" \
    "$(awk -v t="$t_floor" 'BEGIN { print t * 1000 }')" "$(awk -v m="$m_floor" 'BEGIN { print m / 1024 }')" \
    "$ratio" "$verdict"
done

# 1000 small directories: one tiny full model (every vision key written, so
# that the inspector accepts it too), copied.
batch=$work/tiny-1000
if [ ! -f "$batch/0999/model.safetensors" ]; then
  rm -rf "$batch"
  mkdir -p "$batch"
  "$make_checkpoint" --geometry tiny --text-tower --dtype F32 "$batch/0000" >/dev/null
  for ((i = 1; i < 1000; i++)); do cp -r "$batch/0000" "$batch/$(printf '%04d' "$i")"; done
fi
directories=("$batch"/*)
: >"$work/batch-check.txt"
: >"$work/batch-inspect.txt"
"$tolva" check -q -j 2 "${directories[@]}" >/dev/null
for ((i = 0; i < batch_rounds; i++)); do
  measure_into "$work/batch-check.txt" "$tolva" check -q -j 2 "${directories[@]}"
  measure_into "$work/batch-inspect.txt" bash -c 'inspect=$1; shift; for d; do "$inspect" "$d" || exit; done' \
    loop "$inspect" "${directories[@]}"
done
read -r t_check m_check <<<"$(medians "$work/batch-check.txt")"
read -r t_inspect m_inspect <<<"$(medians "$work/batch-inspect.txt")"
speedup=$(awk -v a="$t_inspect" -v b="$t_check" 'BEGIN { printf "%.1f", a / b }')
verdict=$(awk -v s="$speedup" 'BEGIN { print (s >= 10) ? "met (>= 10)" : "MISSED (< 10)" }')
[[ $verdict == met* ]] || missed=1
echo
echo "${#directories[@]} small directories, $batch_rounds runs of each, alternated; medians"
printf '  tolva check -q -j 2 (one call): %.3f s, peak %.1f MiB\n' "$t_check" "$(awk -v m="$m_check" 'BEGIN { print m / 1024 }')"
printf '  tolva-siglip-inspect, one run per directory from a shell loop: %.3f s\n' "$t_inspect"
echo "  speed-up: $speedup ($verdict)"

if [ "$missed" -ne 0 ] && [ "${BENCH_STRICT:-0}" = 1 ]; then
  echo "check.sh: a target was missed" >&2
  exit 1
fi
