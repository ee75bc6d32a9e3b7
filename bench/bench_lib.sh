# Sourced by the benchmark scripts: timing helpers, and a chain of $nodes namespaces named
# "$tag-<i>" (client 0, routers, destination $nodes - 1) built by scripts/netns_lib.sh: link k
# joins node k (198.18.k.1) and node k+1 (198.18.k.2). bench_chain_down deletes it.
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/netns_lib.sh"

ns() { echo "$tag-$1"; }
bench_nodes() { local i; for i in $(seq 0 $((nodes - 1))); do ns "$i"; done; }
bench_chain_up() { netns_chain_up 0 $(bench_nodes); }
bench_chain_down() { netns_chain_down $(bench_nodes); }

# Microseconds of one run of a command, by bash's own clock: no process of its own in the span.
time_us() {
  local t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.3f", a / b}'; }

# The daemon of a benchmark, for scripts that set bin, vrf, client (its namespace) and work (a
# scratch folder). CPU of a process in microseconds: user + system time of all its threads, ended
# ones included (clock-tick resolution); and the run time of its live threads (nanosecond
# resolution), for spans in which none ends.
tck=$(getconf CLK_TCK)
cpu_us() { awk -v t="$tck" '{sub(/^.*\) /, ""); printf "%d", ($12 + $13) * 1000000 / t}' /proc/"$1"/stat; }
run_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s / 1000}'; }
reports() { grep -c probePerHop "$work/daemon.out" || true; }  # probe reports it wrote

# Starts $bin/tracerouted for $vrf in $client ("ip netns exec" execs it, so $! is the daemon's
# pid, in daemon_pid) and returns once its RPC socket answers.
start_daemon() {
  rm -f "/tmp/zxstraceroute.$vrf"
  ip netns exec "$client" "$bin/tracerouted" "traceroute-$vrf" >"$work/daemon.out" 2>"$work/daemon.err" &
  daemon_pid=$!
  disown "$daemon_pid"  # ended by pid; no job notice
  for _ in $(seq 100); do
    "$bin/daemon_bench" ready "$vrf" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the daemon did not start: $(cat "$work/daemon.err")" >&2
  exit 1
}
