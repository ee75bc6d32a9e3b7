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
