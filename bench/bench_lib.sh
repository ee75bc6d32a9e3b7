# Sourced by the benchmark scripts: timing helpers, and a chain of $nodes namespaces named "$tag-<i>" (client 0,
# routers, destination $nodes - 1). Link k joins node k (198.18.k.1, "e") and node k+1
# (198.18.k.2, "w"); every node routes the chain's subnets and nothing else, so no traffic can
# leave it. bench_chain_down deletes it.
ns() { echo "$tag-$1"; }

bench_chain_up() {
  local i k a b via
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
}

bench_chain_down() {
  local i
  for i in $(seq 0 $((nodes - 1))); do ip netns del "$(ns "$i")" 2>/dev/null || true; done
}

# Microseconds of one run of a command, by bash's own clock: no process of its own in the span.
time_us() {
  local t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.3f", a / b}'; }
