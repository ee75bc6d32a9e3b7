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
#   5. (when built) the RPC rows of rpc_bench: round trip against a bare Unix-datagram echo, and
#      requests per second of 8 clients; and the engine rows of engine_bench.sh.
# Needs root and build/ (ninja -C build tracerouted daemon_bench).  RUNS=31 ROUNDS=5 bench/perf_report.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$top/build/bin}
runs=${RUNS:-31}
rounds=${ROUNDS:-5}
idle_s=${IDLE_SECONDS:-60}
vrf=79  # soak and faults range, unused by the tests
tag=trperf$$
nodes=5
ns() { echo "$tag-$1"; }
daemon_pid=""
sleeper_pid=""
work=$(mktemp -d /tmp/trperf.XXXXXX)

cleanup() {
  [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null || true
  [ -n "$sleeper_pid" ] && kill -9 "$sleeper_pid" 2>/dev/null || true
  for i in $(seq 0 $((nodes - 1))); do ip netns del "$(ns "$i")" 2>/dev/null || true; done
  rm -f "/tmp/zxstraceroute.$vrf"
  rm -rf "$work"
}
trap cleanup EXIT

# Link k joins node k (198.18.k.1, "e") and node k+1 (198.18.k.2, "w"); no route leaves the chain.
for i in $(seq 0 $((nodes - 1))); do
  ip netns add "$(ns "$i")"
  ip -n "$(ns "$i")" link set lo up
  ip netns exec "$(ns "$i")" sysctl -q -w net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
    net.ipv4.icmp_ratemask=0
done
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
dst="198.18.$((nodes - 2)).2"
silent=198.19.255.1  # no route: probes fail at once and wait out their timeout
client=$(ns 0)
inclient() { ip netns exec "$client" "$@"; }

time_us() {
  local t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.3f", a / b}'; }
# CPU of a process in microseconds: user + system time of all its threads, ended ones included
# (clock-tick resolution); and the run time of its live threads (nanosecond resolution), for
# processes whose threads all stay.
tck=$(getconf CLK_TCK)
cpu_us() { awk -v t="$tck" '{sub(/^.*\) /, ""); printf "%d", ($12 + $13) * 1000000 / t}' /proc/"$1"/stat; }
run_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s / 1000}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }
reports() { grep -c probePerHop "$work/daemon.out" || true; }

start_daemon() {
  rm -f "/tmp/zxstraceroute.$vrf"
  ip netns exec "$client" "$bin/tracerouted" "traceroute-$vrf" >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon_pid=$!
  for _ in $(seq 100); do
    "$bin/daemon_bench" ready "$vrf" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the daemon did not start: $(cat "$work/daemon.err")" >&2
  exit 1
}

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
for _ in $(seq "$rounds"); do
  i=$(rss_kb "$daemon_pid")
  "$bin/daemon_bench" hold "$vrf" "$silent" 16 2 >"$work/hold" &
  holder=$!
  for _ in $(seq 100); do grep -q holding "$work/hold" && break; sleep 0.02; done
  b=$(rss_kb "$daemon_pid")
  wait "$holder"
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
{ kill -9 "$daemon_pid"; wait "$daemon_pid"; } 2>/dev/null || true
start_daemon
sleep $((idle_s + 10)) & sleeper_pid=$!
sleep 2
d0=$(run_us "$daemon_pid"); s0=$(run_us "$sleeper_pid")
sleep "$idle_s"
d1=$(run_us "$daemon_pid"); s1=$(run_us "$sleeper_pid")
row "CPU of an idle daemon over ${idle_s} s (one run)" "$((d1 - d0)) us" "$((s1 - s0)) us (sleep)" \
  "$(ratio $((d1 - d0)) $((s1 - s0)))" "IDLE_SECONDS=$idle_s bench/perf_report.sh"

echo "| Figure | tracerouted | Referee | Ratio | Reproduce |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "$(nproc) cores, Linux $(uname -r), $(date -u +%Y-%m-%dT%H:%MZ)"

# The benchmarks of the RPC layer and of the engine, when built: their own networks and servers.
if [ -x "$bin/rpc_bench" ]; then
  echo; echo "rpc_bench (RPC round trip against a bare Unix-datagram echo; 8 clients):"
  "$bin/rpc_bench" 20000 2
fi
if [ -x "$bin/engine_bench" ]; then
  echo; echo "engine_bench.sh (the engine in-process):"
  RUNS=$runs "$top/bench/engine_bench.sh"
fi
