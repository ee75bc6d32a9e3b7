#!/usr/bin/env bash
# The daemon under load, on a namespace network of its own (client, 3 routers, destination;
# 198.18.0.0/15 only; deleted on exit). The destination drops UDP to ports 40000-40001, so
# sessions to those ports wait on a silent destination. One run prints:
#   1. the daemon's CPU while router 1 floods the client with pings (ping -i 0.0002, 5000 a
#      second) beside 15 waiting sessions, against the same flood with none; and the probes lost
#      by 5 traces to the destination run during the flood;
#   2. CPU per probe with 1, 4 and 16 sessions tracing at once (daemon CPU / probe reports), and
#      the ratios to one session;
#   3. start-to-first-probe: from the start request to the kernel timestamp of the probe on the
#      client's interface, alone and beside a session that waits on a 60-second timeout;
#   4. per-hop minimum RTT of the daemon's sessions against Debian's traceroute (-N 1 -q 3, its
#      own kernel timestamps), alone and while 15 other sessions trace; the differences.
# Needs root and build/ (ninja -C build tracerouted daemon_bench load_bench). SECTIONS picks parts.
#   FLOOD_SECONDS=10 LOAD_SECONDS=5 RUNS=50 SECTIONS="flood cpu first rtt" bench/load_bench.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$top/build/bin}
flood_s=${FLOOD_SECONDS:-10}
load_s=${LOAD_SECONDS:-5}
runs=${RUNS:-50}
sections=" ${SECTIONS:-flood cpu first rtt} "
want() { [[ "$sections" == *" $1 "* ]]; }
vrf=19  # engine range; no test uses it
tag=trload$$
nodes=5
. "$top/bench/bench_lib.sh"
daemon_pid=""
bg=()  # background helpers, ended by pid
work=$(mktemp -d /tmp/trload.XXXXXX)

cleanup() {
  for p in "${bg[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null || true
  bench_chain_down
  rm -f "/tmp/zxstraceroute.$vrf"
  rm -rf "$work"
}
trap cleanup EXIT

bench_chain_up
dst="198.18.$((nodes - 2)).2"
client=$(ns 0)
router=$(ns 1)
ip netns exec "$(ns $((nodes - 1)))" nft -f - <<'EOF'
table inet trload {
  chain in { type filter hook input priority 0; udp dport 40000-40001 drop; }
}
EOF
# Background processes are started with "ip netns exec" itself, which execs them: $! is theirs.
inclient() { ip netns exec "$client" "$@"; }
lb() { inclient "$bin/load_bench" "$1" "$vrf" "${@:2}"; }

# Microseconds of CPU over a span of seconds, and as a share of a core in percent.
pct() { awk -v u="$1" -v s="$2" 'BEGIN {printf "%d us, %.3f", u, u / (s * 1e4)}'; }

# Starts n waiting sessions in the background for s seconds; returns once they are started.
hold() {  # port n seconds
  ip netns exec "$client" "$bin/load_bench" wait "$vrf" "$dst" "$1" "$2" "$3" >"$work/hold" &
  bg+=($!)
  for _ in $(seq 200); do grep -q waiting "$work/hold" 2>/dev/null && return 0; sleep 0.05; done
  echo "the waiting sessions did not start" >&2
  exit 1
}
unhold() { kill "${bg[-1]}" 2>/dev/null || true; wait "${bg[-1]}" 2>/dev/null || true; unset 'bg[-1]'; }

start_daemon

# 1. The flood, with and without waiting sessions.
flood() {
flood_cpu() {  # prints the daemon's share of a core (%) over the flood's middle seconds
  ip netns exec "$router" ping -q -i 0.0002 -w $((flood_s + 2)) "198.18.0.1" >"$work/ping" 2>&1 &
  local ping=$!
  bg+=("$ping")
  sleep 1
  local c0 c1
  c0=$(run_us "$daemon_pid")
  sleep "$flood_s"
  c1=$(run_us "$daemon_pid")
  echo "$(pct $((c1 - c0)) "$flood_s")"
  wait "$ping" || true
  unset 'bg[-1]'
}
none=$(flood_cpu)
hold 40000 15 600
ip netns exec "$router" ping -q -i 0.0002 -w $((flood_s + 180)) "198.18.0.1" >"$work/ping2" 2>&1 &
bg+=($!)
sleep 1
lost=$(lb traces "$dst" 5) || lost="they did not all finish, 120 s each"
c0=$(run_us "$daemon_pid")
sleep "$flood_s"
c1=$(run_us "$daemon_pid")
waiting=$(pct $((c1 - c0)) "$((flood_s))")
kill -INT "${bg[-1]}" 2>/dev/null || true; wait "${bg[-1]}" || true; unset 'bg[-1]'
unhold
echo "ping flood at the client (5000/s), ${flood_s} s:"
echo "  daemon CPU, no session:          ${none} % of a core"
echo "  daemon CPU, 15 waiting sessions: ${waiting} % of a core (5 traces ran meanwhile: $lost)"
}
want flood && flood

# 2. CPU per probe with n sessions tracing at once.
cpu() {
echo "CPU per probe (daemon user + system time / probes reported), ${load_s} s each:"
declare -A per
local n c0 c1 p0 p1
for n in 1 4 16; do
  c0=$(cpu_us "$daemon_pid"); p0=$(reports)
  lb trace-n "$dst" "$n" "$load_s" >/dev/null
  c1=$(cpu_us "$daemon_pid"); p1=$(reports)
  per[$n]=$(awk -v c=$((c1 - c0)) -v p=$((p1 - p0)) 'BEGIN {printf "%.2f", c / p}')
  echo "  $n session(s) tracing at once: $((p1 - p0)) probes, ${per[$n]} us per probe"
done
echo "  ratio 4 / 1 sessions:  $(ratio "${per[4]}" "${per[1]}")"
echo "  ratio 16 / 1 sessions: $(ratio "${per[16]}" "${per[1]}")"
}
want cpu && cpu

# 3. Start to first probe on the wire.
first() {
local alone beside
alone=$(lb first "$dst" 40000 "$runs")
hold 40001 1 120
sleep 0.5  # its probe at the silent destination is out; the task waits on its timer
beside=$(lb first "$dst" 40000 "$runs")
unhold
echo "start to first probe on the wire ($runs starts each):"
echo "  alone:                     $alone"
echo "  beside a waiting session:  $beside"
}
want first && first

# 4. Per-hop minimum RTT against the referee, alone and with 15 sessions tracing.
referee_min() {  # per-hop minimum over runs traceroute runs, in us
  for _ in $(seq "$runs"); do inclient traceroute -n -N 1 -q 3 "$dst"; done |
    awk '$1 ~ /^[0-9]+$/ {for (i = 3; i < NF; i++) if ($(i + 1) == "ms") {v = $i * 1000;
         if (!($1 in m) || v < m[$1]) m[$1] = v} if ($1 > n) n = $1}
         END {for (h = 1; h <= n; h++) printf "%d ", m[h]; print ""}'
}
rtt_row() {  # label
  local ours theirs
  ours=$(lb rtt "$dst" "$runs")
  theirs=$(referee_min)
  echo "  $1"
  echo "    tracerouted min RTT per hop (us): $ours"
  echo "    traceroute  min RTT per hop (us): $theirs"
  paste <(tr ' ' '\n' <<<"$ours" | grep .) <(tr ' ' '\n' <<<"$theirs" | grep .) |
    awk '{d = $1 - $2; s = s sprintf("%+d ", d); if (d > m) m = d} END {print "    difference per hop (us): " s " largest " m}'
}
rtt() {
echo "per-hop minimum RTT over $runs traces, against traceroute -n -N 1 -q 3:"
rtt_row "1 session"
# 10 probes per hop: each of the 15 traces lasts several of the client's 20 ms polls.
ip netns exec "$client" "$bin/load_bench" trace-n "$vrf" "$dst" 15 600 10 >/dev/null &
bg+=($!)
sleep 1
rtt_row "beside 15 sessions tracing at once (10 probes per hop)"
unhold
}
want rtt && rtt
