#!/usr/bin/env bash
# The README's main job, on the binaries of this build: every trace it shows ends as it should,
# and it leaves no namespace, socket or process behind.
set -uo pipefail
src=$1 bin=$2 vrf=$3
out=$(TR_DEMO_BIN="$bin" TR_DEMO_VRF="$vrf" "$src/scripts/demo.sh" 2>&1)
rc=$?
fail() { echo "$out"; echo "FAIL: $*" >&2; exit 1; }
[ "$rc" -eq 0 ] || fail "demo.sh exited with $rc"
for want in "end: destination reached" "end: destination 198.18.4.2 answered !X" \
            "end: interrupted" "no traceroute sessions in VRF $vrf" " 4  198.18.4.2  " \
            " 2  * * *" "HOP  HOST" ", 10 rounds"; do
  grep -qF -- "$want" <<<"$out" || fail "missing: $want"
done
grep -q "running" <<<"$out" || fail "trctl list did not show the running trace"
tag=$(grep -o 'trdemo[0-9]*' <<<"$out" | head -n 1)
[ -n "$tag" ] || fail "no namespace names in the output"
ip netns list | grep -q "^$tag-" && fail "namespaces left: $(ip netns list | grep "^$tag-")"
ls /tmp | grep -q "^$tag\." && fail "work directory left: /tmp/$tag.*"
sock=$(printf '/tmp/zxstraceroute.%02d' "$vrf")
[ -e "$sock" ] && fail "$sock left behind"
echo "demo ok"
