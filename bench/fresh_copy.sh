# Sourced by the whole-run benchmarks (bench/inspect.sh, bench/check.sh).
#
# fresh_copy PROGRAM: prints the path of a fresh copy of PROGRAM under
# $work/programs, written in one go as an installer writes it. How the page
# cache holds an executable depends on how it was written (the linker writes
# it piece by piece), and that moves a start-up here by up to 10 %, more for a
# large program than for a small one. Both sides of every comparison run from
# such copies.
fresh_copy() {
  local copy
  copy="$work/programs/$(basename "$1")"
  mkdir -p "$work/programs"
  rm -f "$copy"
  cp "$1" "$copy"
  echo "$copy"
}
