#!/usr/bin/env bash
# cmake --install puts tracerouted-gnoi, its manual page, its unit and its sysusers.d entry in
# place, the unit naming the installed binary and running as the front end's own user.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/gnoi-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/tracerouted-gnoi share/man/man8/tracerouted-gnoi.8 \
         lib/systemd/system/tracerouted-gnoi.service lib/sysusers.d/tracerouted-gnoi.conf; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
unit=$prefix/lib/systemd/system/tracerouted-gnoi.service
grep -q "^ExecStart=$prefix/bin/tracerouted-gnoi --tls-cert /etc/tracerouted-gnoi/" "$unit" ||
  fail "ExecStart: $(grep Exec "$unit")"
grep -qx "User=tracerouted-gnoi" "$unit" || fail "not its own user"
grep -q "^u tracerouted-gnoi " "$prefix/lib/sysusers.d/tracerouted-gnoi.conf" || fail "sysusers.d"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify"
fi
if command -v man >/dev/null; then
  warnings=$(man --warnings -l "$prefix/share/man/man8/tracerouted-gnoi.8" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "tracerouted-gnoi.8: $warnings"
fi
# The binary's own refusals of a command line (exit status 2) and of a missing file (1).
bin=$prefix/bin/tracerouted-gnoi
set +e
out=$("$bin" 2>&1); rc=$?
set -e
[ "$rc" -eq 2 ] || fail "no options: status $rc"
grep -q "a certificate and its key are needed" <<<"$out" || fail "no options: $out"
set +e
out=$("$bin" --insecure --listen 0.0.0.0:9339 2>&1); rc=$?
set -e
[ "$rc" -eq 2 ] && grep -q "loopback only" <<<"$out" || fail "insecure off loopback: $rc $out"
set +e
out=$("$bin" --tls-cert "$prefix/none.pem" --tls-key "$prefix/none.key" --no-client-auth \
      --listen 127.0.0.1:0 2>&1); rc=$?
set -e
[ "$rc" -eq 1 ] && grep -q "cannot read $prefix/none.key" <<<"$out" || fail "missing key: $rc $out"
echo "install ok"
