#!/usr/bin/env bash
# The Python package against the C++ call and the command:
#   (a) tolva.check of a full-size so400m full model (F32, text tower, data a
#       hole) in a loop in-process, against check_checkpoint in a loop in a
#       C++ program (tolva_bench_check_loop); target: Python within 1.1x plus
#       20 us per call. Also the native part of the call (the check and its
#       JSON render), and the call with every field of the report read.
#   (b) tolva.check_many over 1000 small directories (one call) against 1000
#       runs of `tolva check`, one per directory from a shell loop; target:
#       at least 20x faster.
#   (c) tolva.check(values=True) of a dense so400m vision tower (F32, 1.7 GB
#       of random values) against `tolva check --values`; target: at least
#       0.95 of the command's bytes per second.
# Each pair runs in turns; medians are reported, and the CPU times, which other
# work on a shared machine stretches less than the wall times.
#
#   bench/python.sh [BUILD_DIR]     (default build/default, configured with -DTOLVA_BUILD_BENCH=ON)
#
# The build must have the Python extension (BUILD_DIR/python) and the bench
# programs; both sides then come from the same compiler flags. Environment:
# BENCH_ROUNDS (default 21) rounds of (a), BENCH_CALLS (default 200) calls per
# round, BENCH_BATCH_ROUNDS (default 5) rounds of (b), BENCH_VALUES_ROUNDS
# (default 7) of (c), BENCH_PARTS (default "a b c") the comparisons to run, BENCH_WORK_DIR for the checkpoints (default
# BUILD_DIR/checkpoints; the dense one takes 1.7 GB of disk).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/default}
rounds=${BENCH_ROUNDS:-21}
calls=${BENCH_CALLS:-200}
batch_rounds=${BENCH_BATCH_ROUNDS:-5}
values_rounds=${BENCH_VALUES_ROUNDS:-7}
parts=" ${BENCH_PARTS:-a b c} "
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}

tolva=$build_dir/tolva-cli/tolva
make_checkpoint=$build_dir/tools/tolva-make-checkpoint
loop=$build_dir/bench/tolva_bench_check_loop
measure=$build_dir/bench/tolva_bench_measure
for program in "$tolva" "$make_checkpoint" "$loop" "$measure"; do
  if [ ! -x "$program" ]; then
    echo "python.sh: $program is missing; build with -DTOLVA_BUILD_BENCH=ON first" >&2
    exit 1
  fi
done
python=/usr/bin/python3
export PYTHONPATH=$build_dir/python
"$python" -c 'import tolva' || { echo "python.sh: no Python extension in $build_dir/python" >&2; exit 1; }
unset TOLVA_LOG NO_COLOR
mkdir -p "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
# The ratio FILE2/FILE1 of a column, line by line: the rounds ran in turns, so
# each pair saw about the same load.
paired_ratios() { paste -d ' ' "$1" "$3" | awk -v a="$2" -v b="$(($(head -1 "$1" | wc -w) + $4))" '{ print $b / $a }'; }

# (a)
if [[ $parts == *" a "* ]]; then
single=$work/so400m-full
[ -f "$single/model.safetensors" ] ||
  "$make_checkpoint" --geometry so400m --text-tower --dtype F32 "$single" >/dev/null
: >"$work/loop-cpp.txt"; : >"$work/loop-python.txt"
for ((i = 0; i < rounds; i++)); do
  "$loop" "$single" "$calls" >>"$work/loop-cpp.txt"
  "$python" bench/python_bench.py check "$single" "$calls" >>"$work/loop-python.txt"
done
echo "(a) one check of so400m + text (888 tensors), in-process: $rounds rounds of $calls calls each, alternated; medians"
awk -v c="$(column_median "$work/loop-cpp.txt" 1)" -v p="$(column_median "$work/loop-python.txt" 1)" \
  -v n="$(column_median "$work/loop-python.txt" 2)" -v r="$(column_median "$work/loop-python.txt" 3)" \
  -v pr="$(paired_ratios "$work/loop-cpp.txt" 1 "$work/loop-python.txt" 1 | median)" \
  -v cc="$(column_median "$work/loop-cpp.txt" 3)" -v pc="$(column_median "$work/loop-python.txt" 5)" \
  -v nc="$(column_median "$work/loop-python.txt" 6)" -v rc="$(column_median "$work/loop-python.txt" 7)" 'BEGIN {
  limit = 1.1 * c + 20e-6
  climit = 1.1 * cc + 20e-6
  printf "  C++ check_checkpoint: %.1f us per call (CPU %.1f us)\n", c * 1e6, cc * 1e6
  printf "  tolva.check:          %.1f us per call (%.2fx, per round %.2fx; limit 1.1x + 20 us = %.1f us: %s)\n", p * 1e6, p / c, pr, limit * 1e6, (p <= limit) ? "met" : "MISSED"
  printf "                        CPU %.1f us (%.2fx; limit %.1f us: %s)\n", pc * 1e6, pc / cc, climit * 1e6, (pc <= climit) ? "met" : "MISSED"
  printf "    of which the native check and JSON render %.1f us (CPU %.1f us)\n", n * 1e6, nc * 1e6
  printf "  tolva.check, every field read (not the target): %.1f us per call (%.2fx, %s the limit), CPU %.1f us (%.2fx)\n", r * 1e6, r / c, (r <= limit) ? "within" : "above", rc * 1e6, rc / cc
}'
fi

# (b)
if [[ $parts == *" b "* ]]; then
batch=$work/tiny-1000
if [ ! -f "$batch/0999/model.safetensors" ]; then
  rm -rf "$batch"
  mkdir -p "$batch"
  "$make_checkpoint" --geometry tiny --text-tower --dtype F32 "$batch/0000" >/dev/null
  for ((i = 1; i < 1000; i++)); do cp -r "$batch/0000" "$batch/$(printf '%04d' "$i")"; done
fi
directories=("$batch"/*)
: >"$work/many-call.txt"; : >"$work/many-process.txt"; : >"$work/many-commands.txt"
for ((i = 0; i < batch_rounds; i++)); do
  "$python" bench/python_bench.py many 2 "${directories[@]}" >>"$work/many-call.txt"
  "$measure" "$python" bench/python_bench.py many 2 "${directories[@]}" >>"$work/many-process.txt"
  "$measure" bash -c 'tolva=$1; shift; for d; do "$tolva" check -q "$d" || exit; done' \
    loop "$tolva" "${directories[@]}" >>"$work/many-commands.txt"
done
echo
echo "(b) ${#directories[@]} small directories, $batch_rounds rounds, alternated; medians"
awk -v c="$(column_median "$work/many-call.txt" 1)" -v p="$(column_median "$work/many-process.txt" 1)" \
  -v l="$(column_median "$work/many-commands.txt" 1)" \
  -v pr="$(paired_ratios "$work/many-call.txt" 1 "$work/many-commands.txt" 1 | median)" \
  -v cc="$(column_median "$work/many-call.txt" 3)" -v lc="$(column_median "$work/many-commands.txt" 3)" 'BEGIN {
  printf "  tolva.check_many(jobs=2), the call: %.3f s (CPU %.3f s); the whole python3 process (start, import, call): %.3f s\n", c, cc, p
  printf "  tolva check, one run per directory from a shell loop: %.3f s (CPU %.3f s)\n", l, lc
  printf "  speed-up: %.1fx the call (per round %.1fx), %.1fx the process (target >= 20: %s); CPU %.1fx\n", l / c, pr, l / p, (l / c >= 20) ? "met" : "MISSED", lc / cc
}'
fi

# (c)
if [[ $parts == *" c "* ]]; then
dense=$work/so400m-vision-dense-F32
[ -f "$dense/model.safetensors" ] ||
  "$make_checkpoint" --layout siglip_vision_model --geometry so400m --dtype F32 --random 1 "$dense" >/dev/null
# Dropped from the page cache and read back once, as bench/values.sh does.
dd if="$dense/model.safetensors" iflag=nocache count=0 status=none
cat "$dense/model.safetensors" >/dev/null
bytes=$(stat -c %s "$dense/model.safetensors")
: >"$work/values-command.txt"; : >"$work/values-python.txt"
for ((i = 0; i < values_rounds; i++)); do
  "$measure" "$tolva" check --values "$dense" >>"$work/values-command.txt"
  "$python" bench/python_bench.py values "$dense" >>"$work/values-python.txt"
done
echo
echo "(c) value scan of the dense so400m vision tower (F32, $bytes bytes): $values_rounds rounds, alternated; medians"
awk -v c="$(column_median "$work/values-command.txt" 1)" -v p="$(column_median "$work/values-python.txt" 1)" \
  -v pr="$(paired_ratios "$work/values-python.txt" 1 "$work/values-command.txt" 1 | median)" \
  -v cc="$(column_median "$work/values-command.txt" 3)" -v pc="$(column_median "$work/values-python.txt" 3)" \
  -v b="$bytes" 'BEGIN {
  printf "  tolva check --values (whole process): %.3f s, %.2f GB/s (CPU %.3f s)\n", c, b / c / 1e9, cc
  printf "  tolva.check(values=True) (the call):  %.3f s, %.2f GB/s (CPU %.3f s): %.2f of the command, per round %.2f (target >= 0.95: %s)\n", p, b / p / 1e9, pc, c / p, pr, (c / p >= 0.95) ? "met" : "MISSED"
}'
fi
