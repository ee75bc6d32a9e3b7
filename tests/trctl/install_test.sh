#!/usr/bin/env bash
# cmake --install puts the binaries, both manual pages and the systemd template unit in place,
# with the unit's ExecStart naming the installed daemon of that prefix.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/trctl-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/tracerouted bin/trctl share/man/man1/trctl.1 share/man/man8/tracerouted.8 \
         lib/systemd/system/tracerouted@.service; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
unit=$prefix/lib/systemd/system/tracerouted@.service
grep -qx "ExecStart=$prefix/bin/tracerouted traceroute-%i" "$unit" || fail "ExecStart: $(grep Exec "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "no Restart=on-failure"
if command -v systemd-analyze >/dev/null; then
  cp "$unit" "$prefix/tracerouted@5.service"
  systemd-analyze verify --man=no "$prefix/tracerouted@5.service" || fail "systemd-analyze verify"
fi
if command -v man >/dev/null; then
  for page in share/man/man1/trctl.1 share/man/man8/tracerouted.8; do
    warnings=$(man --warnings -l "$prefix/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi
echo "install ok"
