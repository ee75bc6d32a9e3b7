#!/usr/bin/env bash
# Performance report of the daemon as shipped (build/bin/tracerouted), each figure measured in one
# run beside its referee, on a namespace network of its own (client, 3 routers, destination;
# 198.18.0.0/15 only; deleted on exit):
#   1. trace wall time: a synchronous trace over RPC (daemon_bench trace, a process) against
#      Debian's "traceroute -N 1 -q 3 -n" (a process), interleaved, RUNS each; median ratio;
#   2. CPU per probe, 16 concurrent sessions: the daemon's CPU / probes it reported, against 16
#      concurrent traceroute processes' CPU / their probes; ROUNDS rounds; median ratio;
#   3. resident memory: the daemon idle and with 16 running sessions, against the peak RSS of a
#      traceroute run; ROUNDS samples; median ratio;
#   4. CPU of an idle daemon over 60 s, against a sleeping process over the same minute;
#   5. rows of the RPC and engine benchmarks, run from here: rpc_bench (round trip against a bare
#      Unix-datagram echo, requests per second of 8 clients; RPC_BENCH, default
#      build/bin/rpc_bench) and bench/engine_bench.sh (the engine alone in a process).
# Needs root and build/ (ninja -C build tracerouted daemon_bench engine_bench rpc_bench).
#   RUNS=31 ROUNDS=5 bench/perf_report.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$top/build/bin}
runs=${RUNS:-31}
rounds=${ROUNDS:-5}
idle_s=${IDLE_SECONDS:-60}
vrf=79  # soak and faults range, unused by the tests
tag=trperf$$
nodes=5
. "$top/bench/bench_lib.sh"
daemon_pid=""
sleeper_pid=""
work=$(mktemp -d /tmp/trperf.XXXXXX)

cleanup() {
  [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null || true
  [ -n "$sleeper_pid" ] && kill -9 "$sleeper_pid" 2>/dev/null || true
  bench_chain_down
  rm -f "/tmp/zxstraceroute.$vrf"
  rm -rf "$work"
}
trap cleanup EXIT

bench_chain_up
dst="198.18.$((nodes - 2)).2"
silent=198.19.255.1  # no route: probes fail at once and wait out their timeout
client=$(ns 0)
inclient() { ip netns exec "$client" "$@"; }

rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | \`$5\` |"); }

# 1. Trace wall time, whole client processes against the referee's whole process.
start_daemon
inclient traceroute -N 1 -q 3 -n "$dst" >/dev/null; "$bin/daemon_bench" trace "$vrf" "$dst" >/dev/null
ours=() theirs=() each=()
for _ in $(seq "$runs"); do
  o=$(time_us "$bin/daemon_bench" trace "$vrf" "$dst")
  t=$(time_us inclient traceroute -N 1 -q 3 -n "$dst")
  ours+=("$o"); theirs+=("$t"); each+=("$(ratio "$o" "$t")")
done
mo=$(printf '%s\n' "${ours[@]}" | median); mt=$(printf '%s\n' "${theirs[@]}" | median)
row "Trace wall time, 3 routers, 12 probes (median of $runs)" "$mo us" "$mt us (traceroute -N 1 -q 3 -n)" \
  "$(printf '%s\n' "${each[@]}" | median)" "RUNS=$runs bench/perf_report.sh"

# 2. CPU per probe with 16 concurrent sessions; the referee runs 16 traceroutes at once.
per=() ref=() each=()
for _ in $(seq "$rounds"); do
  c0=$(cpu_us "$daemon_pid"); p0=$(reports)
  "$bin/daemon_bench" load "$vrf" "$dst" 3 >/dev/null
  c1=$(cpu_us "$daemon_pid"); p1=$(reports)
  d=$(awk -v c=$((c1 - c0)) -v p=$((p1 - p0)) 'BEGIN {printf "%.2f", c / p}')
  refs=()
  for j in $(seq 16); do
    inclient "$bin/daemon_bench" child 20 traceroute -N 1 -q 3 -n "$dst" >"$work/ref.$j" &
    refs+=($!)
  done
  wait "${refs[@]}"
  r=$(cat "$work"/ref.* | awk '{s += $2} END {printf "%.2f", s / (16 * 20 * 12)}')
  per+=("$d"); ref+=("$r"); each+=("$(ratio "$d" "$r")")
done
row "CPU per probe, 16 concurrent sessions (median of $rounds rounds)" \
  "$(printf '%s\n' "${per[@]}" | median) us" "$(printf '%s\n' "${ref[@]}" | median) us (16 concurrent traceroutes)" \
  "$(printf '%s\n' "${each[@]}" | median)" "ROUNDS=$rounds bench/perf_report.sh"

# 3. Resident memory: idle, then with 16 sessions waiting on their timeouts.
idle=() busy=() ref=() ri=() rb=()
idle_fds=$(ls /proc/"$daemon_pid"/fd | wc -l)
for _ in $(seq "$rounds"); do
  i=$(rss_kb "$daemon_pid")
  "$bin/daemon_bench" hold "$vrf" "$silent" 16 2 >"$work/hold" &
  holder=$!
  for _ in $(seq 100); do grep -q holding "$work/hold" && break; sleep 0.02; done
  b=$(rss_kb "$daemon_pid")
  fds=$(ls /proc/"$daemon_pid"/fd | wc -l)
  wait "$holder"
  # Each running session holds its ICMP and UDP sockets: 32 more descriptors than when idle.
  [ "$((fds - idle_fds))" -eq 32 ] || { echo "16 sessions were not running ($fds descriptors)" >&2; exit 1; }
  r=$(inclient "$bin/daemon_bench" child 1 traceroute -N 1 -q 3 -n "$dst" | awk '{print $4}')
  [ -n "$r" ] || { echo "no peak RSS of the referee" >&2; exit 1; }
  idle+=("$i"); busy+=("$b"); ref+=("$r"); ri+=("$(ratio "$i" "$r")"); rb+=("$(ratio "$b" "$r")")
done
mr=$(printf '%s\n' "${ref[@]}" | median)
row "Resident memory, idle daemon (median of $rounds)" "$(printf '%s\n' "${idle[@]}" | median) kB" \
  "$mr kB (peak RSS of a traceroute run)" "$(printf '%s\n' "${ri[@]}" | median)" "ROUNDS=$rounds bench/perf_report.sh"
row "Resident memory, daemon with 16 running sessions (median of $rounds)" "$(printf '%s\n' "${busy[@]}" | median) kB" \
  "$mr kB (peak RSS of a traceroute run)" "$(printf '%s\n' "${rb[@]}" | median)" "ROUNDS=$rounds bench/perf_report.sh"

# 4. CPU of an idle daemon over a minute: a fresh daemon, after its start-up, beside a sleeper.
kill -9 "$daemon_pid"
while [ -e /proc/"$daemon_pid" ]; do sleep 0.05; done
start_daemon
sleep $((idle_s + 10)) & sleeper_pid=$!
sleep 2
d0=$(run_us "$daemon_pid"); s0=$(run_us "$sleeper_pid")
sleep "$idle_s"
d1=$(run_us "$daemon_pid"); s1=$(run_us "$sleeper_pid")
row "CPU of an idle daemon over ${idle_s} s (one run)" "$((d1 - d0)) us" "$((s1 - s0)) us (sleep)" \
  "$(ratio $((d1 - d0)) $((s1 - s0)))" "IDLE_SECONDS=$idle_s bench/perf_report.sh"

# 5. The RPC layer (rpc_bench: the server and its table in one process, beside a bare echo server)
# and the engine alone (engine_bench.sh), each on its own sockets or network.
rpc_bench=${RPC_BENCH:-$bin/rpc_bench}
if [ -x "$rpc_bench" ]; then
  "$rpc_bench" 20000 2 >"$work/rpc" 2>/dev/null
  rpcm=$(awk '/RPC server\)/ && /median/ {print $6; exit}' "$work/rpc")
  em=$(awk '/bare echo server/ && /median/ {print $5; exit}' "$work/rpc")
  rr=$(awk '/^  ratio/ {print $3; exit}' "$work/rpc")
  rq=$(awk '/RPC server\)/ && /requests/ {print $5}' "$work/rpc")
  eq=$(awk '/bare echo server/ && /requests/ {print $4}' "$work/rpc")
  row "RPC round trip, function 29 (median of 20000)" "$rpcm us" "$em us (bare Unix-datagram echo)" "$rr" \
    "build/bin/rpc_bench 20000 2"
  row "Requests per second, 8 clients, 2 s" "$rq" "$eq (bare Unix-datagram echo)" "$(ratio "$rq" "$eq")" \
    "build/bin/rpc_bench 20000 2"
else
  echo "no $rpc_bench: build it as bench/README.md says for the RPC rows" >&2
fi
if [ -x "$bin/engine_bench" ]; then
  RUNS=$runs "$top/bench/engine_bench.sh" >"$work/engine" 2>&1
  eo=$(awk '/engine process/ {print $3; exit}' "$work/engine")
  et=$(awk '/traceroute process/ {print $3; exit}' "$work/engine")
  er=$(awk '/whole processes/ {print $NF; exit}' "$work/engine")
  ec=$(awk '/16 asynchronous sessions/ {print $NF; exit}' "$work/engine")
  row "Trace wall time, engine alone in a process (median of $runs)" "$eo us" "$et us (traceroute -N 1 -q 3 -n)" \
    "$er" "RUNS=$runs bench/engine_bench.sh"
  echo "engine alone, 16 asynchronous sessions: $ec us CPU per probe (bench/engine_bench.sh)" >"$work/engine.note"
fi

echo "| Figure | tracerouted | Referee | Ratio | Reproduce |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
[ -f "$work/engine.note" ] && cat "$work/engine.note"
echo "$(nproc) cores, Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%dT%H:%MZ)"

