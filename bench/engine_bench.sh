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
ns() { echo "$tag-$1"; }

cleanup() { for i in $(seq 0 $((nodes - 1))); do ip netns del "$(ns "$i")" 2>/dev/null || true; done; }
if [ "${1:-}" = "--measure" ]; then routers=3; fi
if [ "${1:-}" != "--measure" ]; then
trap cleanup EXIT

for i in $(seq 0 $((nodes - 1))); do
  ip netns add "$(ns "$i")"
  ip -n "$(ns "$i")" link set lo up
  ip netns exec "$(ns "$i")" sysctl -q -w net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
    net.ipv4.icmp_ratemask=0
done
# Link k joins node k (198.18.k.1, "e") and node k+1 (198.18.k.2, "w").
for k in $(seq 0 $((nodes - 2))); do
  a=$(ns "$k"); b=$(ns $((k + 1)))
  ip -n "$a" link add e type veth peer name w netns "$b"
  ip -n "$a" addr add "198.18.$k.1/24" dev e
  ip -n "$b" addr add "198.18.$k.2/24" dev w
  ip -n "$a" link set e up
  ip -n "$b" link set w up
done
for i in $(seq 0 $((nodes - 1))); do
  for k in $(seq 0 $((nodes - 2))); do
    [ "$k" -eq "$i" ] || [ "$k" -eq $((i - 1)) ] && continue
    if [ "$k" -lt "$i" ]; then via="198.18.$((i - 1)).1"; else via="198.18.$i.2"; fi
    ip -n "$(ns "$i")" route add "198.18.$k.0/24" via "$via"
  done
done
fi
dst="198.18.$((nodes - 2)).2"
client=$(ns 0)

# Bash's own clock: no process of its own inside the timed span.
time_us() {
  local t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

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
