#!/usr/bin/env bash
# Engine benchmark on a namespace network (client, 3 routers, destination; 198.18.0.0/15 only):
#  1. a full trace by this engine versus Debian's "traceroute -N 1 -q 3 -n" (one probe at a time,
#     the same algorithm), RUNS runs each, as processes started the same way; median ratio;
#  2. CPU time per probe with 16 asynchronous sessions tracing at once;
#  3. CPU used by an idle engine and by 16 sessions waiting on timeouts.
# Needs root and a build in build/ (ninja -C build engine_bench).  RUNS=21 bench/engine_bench.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$top/build/bin/engine_bench}
runs=${RUNS:-21}
routers=3
tag=trbench$$
nodes=$((routers + 2))
. "$top/bench/bench_lib.sh"

cleanup() { bench_chain_down; }
if [ "${1:-}" = "--measure" ]; then routers=3; fi
if [ "${1:-}" != "--measure" ]; then
trap cleanup EXIT

bench_chain_up
fi
dst="198.18.$((nodes - 2)).2"
client=$(ns 0)


# Runs inside the client namespace: both programs are started the same way, interleaved. Their
# start-up alone (our process and table set-up; traceroute's --help) is timed too, so that the
# traces can also be compared without it.
measure() {
  local ours=() theirs=() ours0=() theirs0=() inproc=()
  "$bin" trace "$dst" >/dev/null 2>&1; traceroute -N 1 -q 3 -n "$dst" >/dev/null  # warm up
  for _ in $(seq "$runs"); do
    ours+=("$(time_us "$bin" trace "$dst")")
    theirs+=("$(time_us traceroute -N 1 -q 3 -n "$dst")")
    ours0+=("$(time_us "$bin" idle 0)")
    theirs0+=("$(time_us traceroute --help)")
    inproc+=("$("$bin" trace "$dst" 2>/dev/null | awk '{print int($2 * 1000)}')")
  done
  local mo mt mo0 mt0 mi
  mo=$(printf '%s\n' "${ours[@]}" | median); mt=$(printf '%s\n' "${theirs[@]}" | median)
  mo0=$(printf '%s\n' "${ours0[@]}" | median); mt0=$(printf '%s\n' "${theirs0[@]}" | median)
  mi=$(printf '%s\n' "${inproc[@]}" | median)
  echo "full trace, $routers routers, 12 probes, $runs runs (medians):"
  echo "  engine process     ${mo} us   (start-up alone ${mo0} us; trace inside the process ${mi} us)"
  echo "  traceroute process ${mt} us   (start-up alone ${mt0} us)"
  echo "  ratio engine/traceroute, whole processes:      $(ratio "$mo" "$mt")"
  echo "  ratio engine/traceroute, start-up subtracted:  $(ratio $((mo - mo0)) $((mt - mt0)))"
}

if [ "${1:-}" = "--measure" ]; then
  dst=$2
  measure
  exit 0
fi
ip netns exec "$client" "$0" --measure "$dst"
echo "16 asynchronous sessions, 5 s: $(ip netns exec "$client" "$bin" load "$dst" 5 2>/dev/null)"
echo "idle engine, 5 s: $(ip netns exec "$client" "$bin" idle 5)"
echo "16 sessions waiting on 10 s timeouts, 5 s: $(ip netns exec "$client" "$bin" wait 198.19.255.1 5 2>/dev/null)"
