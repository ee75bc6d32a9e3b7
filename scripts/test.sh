#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds and runs every test.
#   scripts/test.sh                       all stages: unit asan tsan fuzz
#   TR_STAGES="unit asan" scripts/test.sh only the named stages
#   TR_SOAK_SECONDS=3600 scripts/test.sh  the soak test (label soak) for an hour instead of 60 s
# Stages:
#   unit  build/       g++, every ctest test
#   asan  build-asan/  every ctest test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan  build-tsan/  the tests labelled "concurrency" under ThreadSanitizer
#   fuzz  build-fuzz/  clang++ + libFuzzer: each bin/fuzz_* for TR_FUZZ_SECONDS (60) seconds
#                      on a copy of tests/fuzz/corpus/<name>/, in a namespace with only loopback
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

# Any sanitizer report ends the process with a failure; none is merely printed.
# use_sigaltstack=0: a thread ended by pthread_cancel is unwound without AddressSanitizer
# clearing the redzone marks of its frames; when the thread then exits, the runtime's own
# sigaltstack call (undoing the alternate stack it gave the thread) writes a local into that stale
# shadow and is reported as a stack-buffer-overflow in __interceptor_sigaltstack, a false report
# (seen with the asynchronous task cancelled in its wait). Without a per-thread alternate stack
# the runtime makes no such call; the service's own crash handler keeps its alternate stack.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:use_sigaltstack=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1

# Runs one fuzz target on a scratch copy of its corpus (the committed seeds stay as they are),
# in a fresh network namespace with loopback only, so that nothing it sends leaves the process.
fuzz_one() {  # binary, seconds
  local bin=$1 secs=$2 name work rc=0
  name=${bin##*/fuzz_}
  work=$(mktemp -d /tmp/trfuzz.XXXXXX)
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$work/corpus/"; fi
  echo "-- fuzz_$name for ${secs}s"
  unshare -n sh -c 'ip link set lo up && exec "$@"' fuzz "$bin" -max_total_time="$secs" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
    >"$work/log" 2>&1 || rc=$?
  tail -n 15 "$work/log"
  if [ "$rc" -ne 0 ]; then
    mkdir -p build-fuzz/artifacts/"$name"
    cp -r "$work/artifacts/." build-fuzz/artifacts/"$name"/
    cp "$work/log" build-fuzz/artifacts/"$name"/log
    echo "fuzz_$name failed (status $rc); inputs in build-fuzz/artifacts/$name/" >&2
  fi
  rm -rf "$work"
  return "$rc"
}

fuzz_stage() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTR_FUZZ=ON
  cmake --build build-fuzz -j "$jobs"
  local bins=(build-fuzz/bin/fuzz_*) failed=0
  [ -x "${bins[0]}" ] || { echo "no fuzz targets in build-fuzz/bin" >&2; return 1; }
  for bin in "${bins[@]}"; do
    fuzz_one "$bin" "${TR_FUZZ_SECONDS:-60}" || failed=1
  done
  return "$failed"
}

stages=${TR_STAGES:-unit asan tsan fuzz}
for stage in $stages; do
  echo "== stage $stage"
  start=$(date +%s)
  case "$stage" in
    unit) build_and_test build ;;
    asan) build_and_test build-asan -DTR_SANITIZE=address ;;
    tsan) build_and_test build-tsan -DTR_SANITIZE=thread -- -L concurrency ;;
    fuzz) fuzz_stage ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "== stage $stage passed in $(( $(date +%s) - start ))s"
done
echo "== all stages passed: $stages"
