#!/usr/bin/env bash
# Writes cmake/hot-functions-tolva-siglip-inspect.txt and
# cmake/hot-functions-tolva.txt: the functions that typical runs of each
# installed command execute, which the link of a statically linked command
# places side by side (cmake/TolvaHelpers.cmake). make bench runs it on the
# build it measures; scripts/check-hot-functions (a test of the default
# preset) fails when a listed function is no longer in the commands, and the
# linker warns about it.
#
#   bench/hot_functions.sh [BUILD_DIR]      (default build/bench, as the bench preset builds it)
#
# The runs, under callgrind (which tells every function executed, names as
# the linker knows them): the inspector on full-size base and so400m
# checkpoints with text towers, `tolva check` on so400m as one file and as 4
# shards with an index (text, quiet and JSON output) and in the open_clip
# layout, `tolva list` on one file,
# and `tolva --version`.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
work=${BENCH_WORK_DIR:-$build_dir/checkpoints}
inspect=$build_dir/tolva-models/tolva-siglip-inspect
tolva=$build_dir/tolva-cli/tolva
make_checkpoint=$build_dir/tools/tolva-make-checkpoint
for program in "$inspect" "$tolva" "$make_checkpoint"; do
  if [ ! -x "$program" ]; then
    echo "hot_functions.sh: $program is missing; build the bench preset first (make bench)" >&2
    exit 1
  fi
done
command -v valgrind >/dev/null || { echo "hot_functions.sh: valgrind is needed" >&2; exit 1; }

mkdir -p "$work"
make_once() {  # make_once DIR ARGUMENTS...: a checkpoint, written once
  local dir=$1
  shift
  [ -e "$dir/config.json" ] || "$make_checkpoint" "$@" "$dir" >/dev/null
}
make_once "$work/base" --geometry base --text-tower --dtype F32
make_once "$work/so400m-full" --geometry so400m --text-tower --dtype F32
make_once "$work/so400m-full-4-shards" --geometry so400m --text-tower --dtype F32 --shards 4
[ -e "$work/so400m-open-clip/open_clip_config.json" ] ||
  "$make_checkpoint" --layout open_clip --architecture vit_so400m_patch14_siglip_384 --dtype F32 \
    --vocab-size 32000 --text-positions 64 "$work/so400m-open-clip" >/dev/null

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
run=0
profile() {  # profile COMMAND...: one run under callgrind, its output discarded
  run=$((run + 1))
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$profiles/$(printf '%02d' "$run")" "$@" \
    >/dev/null 2>&1 || true
}
profile "$inspect" "$work/so400m-full"
profile "$inspect" "$work/base"
inspect_runs=$run
profile "$tolva" check "$work/so400m-full"
profile "$tolva" check "$work/so400m-full-4-shards"
profile "$tolva" check -q "$work/so400m-full-4-shards"
profile "$tolva" check --json "$work/so400m-full-4-shards"
profile "$tolva" check "$work/so400m-open-clip"
profile "$tolva" list "$work/so400m-full"
profile "$tolva" --version

# Every function named in a command's profiles, in order of first mention.
write_list() {  # write_list FILE PROFILE...
  local file=$1
  shift
  {
    echo "# The functions that typical runs of this command execute, placed side by"
    echo "# side when it is linked. Written by bench/hot_functions.sh; do not edit by hand."
    cat "$@" | awk '
      match($0, /^c?fn=\([0-9]+\)/) {
        id = substr($0, RSTART, RLENGTH); sub(/^c/, "", id)
        name = substr($0, RLENGTH + 2)
        if (name != "") names[id] = name; else name = names[id]
        sub(/ .*/, "", name); sub(/'"'"'[0-9]+$/, "", name)
        # Local clones (.isra, .constprop, .part) are named alike in many
        # objects: the linker cannot tell which one a line means.
        if (name == "" || name ~ /^0x/ || name ~ /^\(/ || name == "???" || name ~ /\.(isra|constprop|part|cold)/ || (name in seen)) next
        seen[name] = 1
        print name
      }'
  } >"$file"
  echo "hot_functions.sh: $(grep -vc '^#' "$file") functions in $file"
}
inspect_profiles=()
tolva_profiles=()
for ((i = 1; i <= run; i++)); do
  if ((i <= inspect_runs)); then
    inspect_profiles+=("$profiles/$(printf '%02d' "$i")")
  else
    tolva_profiles+=("$profiles/$(printf '%02d' "$i")")
  fi
done
write_list cmake/hot-functions-tolva-siglip-inspect.txt "${inspect_profiles[@]}"
write_list cmake/hot-functions-tolva.txt "${tolva_profiles[@]}"
