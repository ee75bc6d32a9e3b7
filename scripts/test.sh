#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds and runs every test.
#   scripts/test.sh            all stages
#   TR_STAGES="unit" scripts/test.sh   only the named stages
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

"$top/scripts/deps.sh"

jobs=$(nproc)
build_and_test() {  # dir, cmake options..., then -- ctest options
  local dir=$1; shift
  local cmake_opts=() ctest_opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_opts=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_opts[@]}"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=error "${ctest_opts[@]}"
}

stages=${TR_STAGES:-unit}
for stage in $stages; do
  echo "== stage $stage"
  case "$stage" in
    unit) build_and_test build ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
done
echo "== all stages passed: $stages"
