#!/usr/bin/env bash
# Builds the service and runs the daemon for VRF 0 in the foreground (Ctrl-C stops it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
echo "tracerouted for VRF 0: RPC socket /tmp/zxstraceroute.00; log on standard error" >&2
exec ./build/bin/tracerouted traceroute-0
