#!/usr/bin/env bash
# gNOI trace against trctl trace on the same path (root): a chain of client, 3 routers and
# destination (198.18.0.0/15, deleted on exit), tracerouted for VRF 98 and tracerouted-gnoi
# (plaintext on the client namespace's loopback) in the client namespace, and the Python driver
# gnoi_bench.py there too. RUNS=21 by default.
#   ninja -C build tracerouted trctl tracerouted-gnoi gnoi_python_stubs && bench/gnoi_bench.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build/bin
tag=gnoib$$
nodes=5
vrf=98
. "$top/bench/bench_lib.sh"
work=$(mktemp -d /tmp/gnoibench.XXXXXX)
daemon= front=
cleanup() {
  [ -n "$front" ] && kill "$front" 2>/dev/null && wait "$front" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  rm -f "/tmp/zxstraceroute.$vrf"
  bench_chain_down
  rm -rf "$work"
}
trap cleanup EXIT
bench_chain_up
client=$(ns 0)
ip netns exec "$client" "$bin/tracerouted" "traceroute-$vrf" >/dev/null 2>"$work/daemon.log" &
daemon=$!
ip netns exec "$client" "$bin/tracerouted-gnoi" --insecure --listen 127.0.0.1:0 2>"$work/gnoi.log" &
front=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/gnoi.log" && "$bin/trctl" --vrf "$vrf" --timeout 1 list >/dev/null 2>&1 && break
  sleep 0.1
done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/gnoi.log")
ip netns exec "$client" /usr/bin/python3 "$top/bench/gnoi_bench.py" --stubs "$top/build/tests/gnoi/stubs" \
  --target "127.0.0.1:$port" --trctl "$bin/trctl" --vrf "$vrf" --dest "198.18.$((nodes - 2)).2" \
  --instance "$client" --runs "${RUNS:-21}" --front-pid "$front"
