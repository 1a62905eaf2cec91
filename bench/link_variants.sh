#!/usr/bin/env bash
# How the inspector's linking changes its start-up: relinks it from the bench
# build's objects shared, with only the C++ runtime and libgcc static, fully
# static and fully static as a position-independent executable, then runs each
# in turns with the static C floor (bench/floor.c) on the full-size so400m and
# base F32 checkpoints that bench/inspect.sh writes. Prints, per variant, the
# stripped size, the shared objects it loads, the median wall time and its
# ratio to the floor, and the same for the fastest run of each (on a machine
# that other work shares, the fastest runs are those that ran undisturbed).
#
#   bench/link_variants.sh [BUILD_DIR]    (default build/bench; run bench/inspect.sh first)
#
# Environment: BENCH_ROUNDS (default 41) runs of each program per checkpoint,
# BENCH_REALTIME=1 to run them at real-time priority (chrt -f 50), as in inspect.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
rounds=${BENCH_ROUNDS:-41}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}
measure=$build_dir/bench/tolva_bench_measure
floor=$build_dir/bench/tolva_bench_floor
for dir in "$work/so400m" "$work/base"; do
  [ -f "$dir/model.safetensors" ] || { echo "link_variants.sh: $dir is missing; run bench/inspect.sh first" >&2; exit 1; }
done

out=$build_dir/link-variants
mkdir -p "$out"
objects=$(ninja -C "$build_dir" -t commands tolva-siglip-inspect | tail -n 1 |
  grep -oE '[^ ]+\.(o|a)( |$)' | sed "s|^|$build_dir/|" | tr -d '\n')
declare -A flags=([shared]="" [runtime]="-static-libstdc++ -static-libgcc" [full]="-static" [static-pie]="-static-pie")
variants=(shared runtime full static-pie)
for variant in "${variants[@]}"; do
  # shellcheck disable=SC2086  # the flags and objects are word lists
  c++ -O3 ${flags[$variant]} $objects -o "$out/$variant"
  strip "$out/$variant"
done

unset TOLVA_LOG NO_COLOR
measured=()
[ "${BENCH_REALTIME:-0}" != 1 ] || measured=(chrt -f 50)
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-11s %9s %7s  %s\n' variant size_KiB loads "median wall ms and ratio to the floor (fastest run): so400m, base"
declare -A line
for variant in "${variants[@]}"; do
  loads=$( (ldd "$out/$variant" 2>/dev/null || true) | grep -c '=>' || true)
  line[$variant]=$(printf '%-11s %9d %7d ' "$variant" $(( $(stat -c %s "$out/$variant") / 1024 )) "$loads")
done
for geometry in so400m base; do
  dir=$work/$geometry
  : >"$out/floor.txt"
  for variant in "${variants[@]}"; do : >"$out/$variant.txt"; "$out/$variant" "$dir"; done
  "$floor" "$dir"
  for ((i = 0; i < rounds; i++)); do
    "${measured[@]}" "$measure" "$floor" "$dir" >>"$out/floor.txt"
    for variant in "${variants[@]}"; do "${measured[@]}" "$measure" "$out/$variant" "$dir" >>"$out/$variant.txt"; done
  done
  t_floor=$(awk '{ print $1 }' "$out/floor.txt" | median)
  m_floor=$(awk '{ print $1 }' "$out/floor.txt" | sort -g | head -n 1)
  for variant in "${variants[@]}"; do
    t=$(awk '{ print $1 }' "$out/$variant.txt" | median)
    m=$(awk '{ print $1 }' "$out/$variant.txt" | sort -g | head -n 1)
    line[$variant]+=$(awk -v t="$t" -v f="$t_floor" -v m="$m" -v mf="$m_floor" \
      'BEGIN { printf "  %.3f ms %.2fx (fastest %.3f ms %.2fx)", t * 1000, t / f, m * 1000, m / mf }')
  done
  echo "floor on $geometry: median $(awk -v t="$t_floor" 'BEGIN { printf "%.3f", t * 1000 }') ms," \
    "fastest $(awk -v t="$m_floor" 'BEGIN { printf "%.3f", t * 1000 }') ms"
done
for variant in "${variants[@]}"; do echo "${line[$variant]}"; done
