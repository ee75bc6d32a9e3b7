#!/usr/bin/env bash
# The main job: builds, makes a small network of namespaces (client - r1 - r2 - r3 - destination,
# addresses in 198.18.0.0/15, not connected to this machine's network), runs tracerouted in the
# client namespace, traces across it with trctl, and removes everything again, also on Ctrl-C
# or failure. Run as root. TR_DEMO_VRF picks the VRF id (default 0); TR_DEMO_BIN=DIR uses the
# binaries already built in DIR instead of installing packages and building (the tests do).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. "$top/scripts/netns_lib.sh"

vrf=${TR_DEMO_VRF:-0}
[ "$(id -u)" -eq 0 ] || { echo "demo.sh: run as root (namespaces and raw sockets need it)" >&2; exit 1; }

bin=${TR_DEMO_BIN:-}
if [ -z "$bin" ]; then
  ./scripts/deps.sh
  echo "== building"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" >/dev/null
  bin=$top/build/bin
fi
trctl=$bin/trctl
daemon=$bin/tracerouted

sock=$(printf '/tmp/zxstraceroute.%02d' "$vrf")
if "$trctl" --vrf "$vrf" --timeout 1 list >/dev/null 2>&1; then
  echo "demo.sh: a traceroute service already answers on $sock; choose another TR_DEMO_VRF" >&2
  exit 1
fi

tag=trdemo$$
ns_cli=$tag-cli ns_r1=$tag-r1 ns_r2=$tag-r2 ns_r3=$tag-r3 ns_dst=$tag-dst
all_ns=("$ns_cli" "$ns_r1" "$ns_r2" "$ns_r3" "$ns_dst")
work=$(mktemp -d "/tmp/$tag.XXXXXX")
daemon_pid="" bg_pid=""

cleanup() {
  trap - EXIT INT TERM
  set +e  # remove all that can be removed, whatever fails on the way
  [ -n "$bg_pid" ] && kill -INT "$bg_pid" 2>/dev/null && wait "$bg_pid" 2>/dev/null
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    rm -f "$sock"
  fi
  netns_chain_down "${all_ns[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "interrupted: cleaning up" >&2; exit 130' INT TERM

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Link n (1 to 4) joins the n-th and (n+1)-th namespace on 198.18.n.0/24 (.1 and .2).
echo "== network: $ns_cli - $ns_r1 - $ns_r2 - $ns_r3 - $ns_dst"
netns_chain_up 1 "${all_ns[@]}"
# r2 stays silent (sends no time-exceeded) for probes to port 40002: the quoted UDP destination
# port lies 30 bytes into the ICMP message.
in_ns "$ns_r2" nft -f - <<'EOF'
table inet trdemo {
  chain output {
    type filter hook output priority 0;
    icmp type time-exceeded @th,240,16 40002 drop
  }
}
EOF
# The destination refuses port 40000 as host-prohibited and ignores port 40001.
in_ns "$ns_dst" nft -f - <<'EOF'
table inet trdemo {
  chain input {
    type filter hook input priority 0;
    udp dport 40000 reject with icmp type host-prohibited
    udp dport 40001 drop
  }
}
EOF

echo "== starting tracerouted for VRF $vrf in $ns_cli (log: $work/tracerouted.log)"
ip netns exec "$ns_cli" "$daemon" "traceroute-$vrf" >"$work/reports.jsonl" 2>"$work/tracerouted.log" &
daemon_pid=$!
ready=0
for _ in $(seq 50); do
  if "$trctl" --vrf "$vrf" --timeout 1 list >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "demo.sh: tracerouted does not answer on $sock; its log:" >&2
  cat "$work/tracerouted.log" >&2
  exit 1
fi

echo
echo "== trctl --vrf $vrf trace -w 1 198.18.4.2"
"$trctl" --vrf "$vrf" trace -w 1 198.18.4.2

echo
echo "== for comparison, Debian's traceroute from $ns_cli"
in_ns "$ns_cli" traceroute -n -w 1 198.18.4.2

echo
echo "== trctl --vrf $vrf trace -w 1 -p 40000 198.18.4.2   (the destination answers host-prohibited)"
"$trctl" --vrf "$vrf" trace -w 1 -p 40000 198.18.4.2

echo
echo "== trctl --vrf $vrf trace -w 1 -p 40002 198.18.4.2   (r2 is silent: each '*' as it times out)"
"$trctl" --vrf "$vrf" trace -w 1 -p 40002 198.18.4.2

echo
echo "== trctl --vrf $vrf mtr -c 10 -w 1 198.18.4.2   (ten rounds of one probe per hop)"
"$trctl" --vrf "$vrf" mtr -c 10 -w 1 198.18.4.2

echo
echo "== a trace to port 40001 (dropped) in the background, then trctl list while it runs"
"$trctl" --vrf "$vrf" trace -q 1 -w 2 -p 40001 198.18.4.2 >"$work/bg.out" 2>&1 &
bg_pid=$!
sleep 1.5
"$trctl" --vrf "$vrf" list
echo
echo "== Ctrl-C (SIGINT) to that trace: it ends and frees its session"
kill -INT "$bg_pid" 2>/dev/null || true
wait "$bg_pid" || true
bg_pid=""
cat "$work/bg.out"
"$trctl" --vrf "$vrf" list

echo
echo "== the daemon's log"
log=$work/tracerouted.log
traces=$(grep -c '^[^ ]* <7> ' "$log" || true)
echo "($(wc -l <"$log") entries; $traces are trace lines (severity 7) of the hop reads, such as:)"
grep -m 1 '^[^ ]* <7> ' "$log" || true
echo "(the other entries:)"
grep -v '^[^ ]* <7> ' "$log" || echo "(none)"
echo "($(wc -l <"$work/reports.jsonl") probe reports went to the management client, e.g.:)"
head -n 2 "$work/reports.jsonl"
echo
echo "== done; removing the namespaces"
