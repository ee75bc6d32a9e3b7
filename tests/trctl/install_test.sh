#!/usr/bin/env bash
# cmake --install puts the binaries, both manual pages, the systemd template units and the
# system user's definition in place, with the unit's ExecStart naming the installed daemon of
# that prefix and the least-privilege setup on the socket of socket activation.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/trctl-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/tracerouted bin/trctl share/man/man1/trctl.1 share/man/man8/tracerouted.8 \
         lib/systemd/system/tracerouted@.service lib/systemd/system/tracerouted@.socket \
         lib/sysusers.d/tracerouted.conf; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
unit=$prefix/lib/systemd/system/tracerouted@.service
grep -qx "ExecStart=$prefix/bin/tracerouted traceroute-%i" "$unit" || fail "ExecStart: $(grep Exec "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "no Restart=on-failure"
socket=$prefix/lib/systemd/system/tracerouted@.socket
for line in "User=tracerouted" "AmbientCapabilities=CAP_NET_RAW" "CapabilityBoundingSet=CAP_NET_RAW" \
            "NoNewPrivileges=yes" "Requires=tracerouted@%i.socket"; do
  grep -qx "$line" "$unit" || fail "service unit lacks $line"
done
grep -q "PrivateTmp=yes" "$unit" && fail "PrivateTmp would hide the shared socket paths"
for line in "ListenDatagram=/tmp/zxstraceroute.%i" "SocketMode=0777" "PassCredentials=yes"; do
  grep -qx "$line" "$socket" || fail "socket unit lacks $line"
done
grep -q "^u tracerouted " "$prefix/lib/sysusers.d/tracerouted.conf" || fail "no user tracerouted defined"
if command -v systemd-analyze >/dev/null; then
  mkdir "$prefix/units"
  cp "$unit" "$prefix/units/tracerouted@05.service"
  cp "$socket" "$prefix/units/tracerouted@05.socket"
  systemd-analyze verify --man=no "$prefix/units/tracerouted@05.socket" \
    "$prefix/units/tracerouted@05.service" || fail "systemd-analyze verify"
fi
if command -v man >/dev/null; then
  for page in share/man/man1/trctl.1 share/man/man8/tracerouted.8; do
    warnings=$(man --warnings -l "$prefix/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi
echo "install ok"
