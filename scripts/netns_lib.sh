# Sourced by the demo and the benchmarks: a chain of network namespaces, built as the tests' C++
# fixture (tests/support/netns.h) builds it. Run as root.
#
#   netns_chain_up FIRST NS0 NS1 ... NSn   makes the namespaces, in this order, into a chain
#   netns_chain_down NS0 ... NSn           deletes them (those that exist); never fails
#
# Link k joins NSk ("e") and NSk+1 ("w") on 198.18.(FIRST+k).0/24: NSk holds .1, NSk+1 holds .2.
# Every namespace has loopback up, forwarding on and no ICMP rate limit, and routes the chain's
# subnets and nothing else, so no traffic can leave the chain. The names must be new; the caller
# makes them unique per run and deletes them on every exit.

netns_chain_up() {
  local first=$1; shift
  local nodes=("$@") n=$# i k sub via
  for ((i = 0; i < n; i++)); do
    ip netns add "${nodes[i]}"
    ip -n "${nodes[i]}" link set lo up
    ip netns exec "${nodes[i]}" sysctl -q -w net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
      net.ipv4.icmp_ratemask=0
  done
  for ((k = 0; k < n - 1; k++)); do
    sub=198.18.$((first + k))
    ip -n "${nodes[k]}" link add e type veth peer name w netns "${nodes[k + 1]}"
    ip -n "${nodes[k]}" addr add "$sub.1/24" dev e
    ip -n "${nodes[k + 1]}" addr add "$sub.2/24" dev w
    ip -n "${nodes[k]}" link set e up
    ip -n "${nodes[k + 1]}" link set w up
  done
  # Node i reaches the subnets beyond its own links through its neighbour on that side.
  for ((i = 0; i < n; i++)); do
    for ((k = 0; k < n - 1; k++)); do
      [ "$k" -eq "$i" ] || [ "$k" -eq $((i - 1)) ] && continue
      if [ "$k" -lt "$i" ]; then via=198.18.$((first + i - 1)).1; else via=198.18.$((first + i)).2; fi
      ip -n "${nodes[i]}" route add "198.18.$((first + k)).0/24" via "$via"
    done
  done
}

netns_chain_down() {
  local ns
  for ns in "$@"; do ip netns del "$ns" 2>/dev/null || true; done
}
