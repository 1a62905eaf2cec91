#!/usr/bin/env bash
# Writes cmake/hot-functions-tolva-siglip-inspect.txt and
# cmake/hot-functions-tolva.txt: the functions that typical runs of each
# installed command execute, and the variables they touch, which the link of
# a statically linked command places side by side (cmake/TolvaHelpers.cmake).
# make bench runs it on the build it measures; scripts/check-hot-functions (a
# test of the default preset) fails when a listed name is no longer in the
# commands, and the linker warns about it.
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
trap 'rm -rf "$profiles" "${shared_clones:-}"' EXIT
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
# Valgrind's CPU has no AVX-512, so the C library's string functions run in
# their AVX2 forms there; a processor with AVX-512 runs the EVEX and AVX-512
# forms instead, which are listed beside them (when the command has them).
# The clones that more than one object of the build defines or any refers to.
shared_clones=$(mktemp)
find "$build_dir" -name '*.a' -exec nm -A {} + 2>/dev/null | awk '
  $NF ~ /\.(isra|constprop|part)\.[0-9]+$/ {
    if ($(NF - 1) == "U") refers[$NF] = 1; else defines[$NF]++
  }
  END { for (name in defines) if (defines[name] > 1 || name in refers) print name
        for (name in refers) print name }' >"$shared_clones"
write_list() {  # write_list FILE COMMAND PROFILE...
  local file=$1 command=$2 defined
  shift 2
  defined=$(mktemp)
  nm --defined-only "$command" | awk 'NF >= 3 { print $3 }' >"$defined"
  {
    echo "# The functions that typical runs of this command execute, then the variables"
    echo "# they touch, each kind placed side by side when it is linked. Written by"
    echo "# bench/hot_functions.sh; do not edit by hand."
    cat "$@" | awk -v defined="$defined" -v clones="$shared_clones" '
      BEGIN {
        while ((getline line < defined) > 0) is_defined[line] = 1
        while ((getline line < clones) > 0) shared_clone[line] = 1
      }
      function emit(name) {
        if (name in seen) return
        seen[name] = 1
        print name
      }
      match($0, /^c?fn=\([0-9]+\)/) {
        id = substr($0, RSTART, RLENGTH); sub(/^c/, "", id)
        name = substr($0, RLENGTH + 2)
        if (name != "") names[id] = name; else name = names[id]
        sub(/ .*/, "", name); sub(/'"'"'[0-9]+$/, "", name)
        # Local clones (.isra, .constprop, .part) are hot code too; one that
        # several objects define (a template'"'"'s, where the linker keeps one
        # copy and warns about the others) is left out. So are the cold parts
        # of functions.
        if (name == "" || name ~ /^0x/ || name ~ /^\(/ || name == "???" || name ~ /\.cold/ || (name in seen) || (name in shared_clone)) next
        emit(name)
        if (name ~ /^__[a-z0-9]+_avx/) {
          evex = name; sub(/_avx2?_/, "_evex_", evex); sub(/_avx2?$/, "_evex", evex)
          wide = name; sub(/_avx2?_/, "_avx512_", wide)
          if (evex in is_defined) emit(evex)
          if (wide in is_defined) emit(wide)
        }
      }'
  } >"$file"
  rm -f "$defined"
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
write_list cmake/hot-functions-tolva-siglip-inspect.txt "$inspect" "${inspect_profiles[@]}"
write_list cmake/hot-functions-tolva.txt "$tolva" "${tolva_profiles[@]}"

# The variables those runs read or write, after the functions: the linker
# places them side by side as well. The C library's and the C++ run-time's
# are scattered over a dozen pages of .data and .bss, and a run touched
# eight of them, a fault each; side by side they take two or three. Every
# access of a run under lackey, its addresses taken back to symbols of the
# command's .data and .bss (the first instruction is the entry point, which
# tells where valgrind loaded the program).
hot_data() {  # hot_data FILE COMMAND ARGUMENTS...: appends to FILE the data symbols the run touches
  local file=$1 command=$2 trace symbols entry
  trace=$(mktemp)
  symbols=$(mktemp)
  valgrind --tool=lackey --trace-mem=yes --log-file="$trace" "${@:2}" >/dev/null 2>&1 || true
  # First line: where .data starts and .bss ends; then the symbol table.
  readelf -SW "$command" | awk '
    { sub(/^ *\[ *[0-9]+\] */, "") }
    $1 == ".data" { low = $3 } $1 == ".bss" { bss = $3; size = $5 }
    END { print low, bss, size }' >"$symbols"
  nm -n -S --defined-only "$command" | awk 'NF == 4 && $4 !~ /^DW\.ref\./' >>"$symbols"
  entry=$(readelf -hW "$command" | awk '/Entry point/ { print $NF }')
  awk -v entry="$entry" -v symbols="$symbols" -v listed="$file" '
    function hex(text, value, i) {
      sub(/^0x/, "", text)
      value = 0
      for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      return value
    }
    BEGIN {
      getline line < symbols; split(line, range, " ")
      low = hex(range[1]); high = hex(range[2]) + hex(range[3])
      while ((getline line < symbols) > 0) {
        split(line, field, " ")
        at = hex(field[1])
        if (at < low || at >= high) continue
        size = hex(field[2])
        count++; start[count] = at; end[count] = at + (size > 0 ? size : 1); name[count] = field[4]
      }
      while ((getline line < listed) > 0) seen[line] = 1
    }
    /^I  / && !based { split(substr($0, 4), a, ","); base = hex(a[1]) - hex(entry); based = 1; next }
    /^ [LSM] / && based && count > 0 {
      split(substr($0, 4), a, ","); address = hex(a[1]) - base
      if (address < low || address >= high) next
      # The last symbol that starts at or before the address.
      lo = 1; hi = count
      while (lo < hi) { mid = int((lo + hi + 1) / 2); if (start[mid] <= address) lo = mid; else hi = mid - 1 }
      if (start[lo] <= address && address < end[lo] && !(name[lo] in seen)) { seen[name[lo]] = 1; print name[lo] }
    }' "$trace" >>"$file"
  rm -f "$trace" "$symbols"
}
hot_data cmake/hot-functions-tolva-siglip-inspect.txt "$inspect" "$work/so400m-full"
hot_data cmake/hot-functions-tolva.txt "$tolva" check "$work/so400m-full"
hot_data cmake/hot-functions-tolva.txt "$tolva" check "$work/so400m-open-clip"
hot_data cmake/hot-functions-tolva.txt "$tolva" check -q "$work/so400m-full-4-shards"
echo "hot_functions.sh: $(grep -vc '^#' cmake/hot-functions-tolva-siglip-inspect.txt) functions and variables in cmake/hot-functions-tolva-siglip-inspect.txt"
echo "hot_functions.sh: $(grep -vc '^#' cmake/hot-functions-tolva.txt) functions and variables in cmake/hot-functions-tolva.txt"
