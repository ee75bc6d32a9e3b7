#!/usr/bin/env bash
# Rejects every quoted #include that reaches a layer the including file's layer may not use.
# Include folders already stop most wrong-way includes at compile time; this check also catches
# the ones they cannot: a relative path ("../core/traceroute.h") and a header of a higher layer
# in the same folder. Runs in every build and as a test; prints each offending line.
#
#   scripts/check_layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

tr=src/system_support/base/network/traceroute

# Sets layer to the layer of a source file; "" for files outside the layers (tests, benches).
layer_of() {
  case "$1" in
    platform/*) layer=platform ;;
    rpc/genrpc_client.*) layer=rpcclient ;;
    rpc/genrpc_dispatch.cpp | rpc/genrpc_srv.cpp | rpc/genrpc_task.cpp | rpc/genrpc_reply.cpp | \
      rpc/genrpc_sock.cpp | rpc/genrpc_defer.*) layer=rpcserver ;;
    rpc/*) layer=rpcwire ;;
    $tr/rpc/api/layout/*) layer=layout ;;
    $tr/rpc/client/*) layer=client ;;
    $tr/rpc/api/*) layer=api ;;
    $tr/core/traceroute_main.cpp) layer=daemon ;;
    $tr/core/traceroute_debug* | $tr/core/traceroute_devshell*) layer=diag ;;
    src/process/proc_apps/proctest/*) layer=diag ;;
    $tr/core/*) layer=engine ;;
    tools/*) layer=tools ;;
    *) layer="" ;;
  esac
}

# The layers a layer may include from, itself first.
uses() {
  case "$1" in
    platform) echo "platform" ;;
    rpcwire) echo "rpcwire platform" ;;
    rpcserver) echo "rpcserver rpcwire platform" ;;
    rpcclient) echo "rpcclient rpcwire platform" ;;
    layout) echo "layout rpcwire platform" ;;
    engine) echo "engine layout rpcserver rpcwire platform" ;;
    api) echo "api engine layout rpcserver rpcwire platform" ;;
    diag) echo "diag api engine layout rpcserver rpcwire platform" ;;
    daemon) echo "daemon diag api engine layout rpcserver rpcwire platform" ;;
    client) echo "client layout rpcclient rpcwire" ;;
    tools) echo "tools client layout rpcclient rpcwire" ;;
  esac
}

mapfile -t files < <(find platform rpc src tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
declare -A byName  # file name -> the paths that have it, space-separated
for f in "${files[@]}"; do byName[${f##*/}]+="$f "; done

# The files an include of name from file may mean: the compiler looks beside the including
# file first, and then in the include folders (here: wherever a file of that name lives).
targets() {
  local file=$1 name=$2 dir=${1%/*}
  if [[ -f $dir/$name && $name == */* ]]; then
    realpath -m --relative-to=. "$dir/$name"
  elif [[ -f $dir/$name ]]; then
    echo "$dir/$name"
  elif [[ $name != */* ]]; then
    echo "${byName[$name]:-}"
  fi
}

bad=0
for f in "${files[@]}"; do
  layer_of "$f"
  from=$layer
  [[ -n $from ]] || continue
  allowed=" $(uses "$from") "
  while IFS=: read -r line text; do
    [[ $text =~ \"([^\"]*)\" ]] || continue
    name=${BASH_REMATCH[1]}
    for t in $(targets "$f" "$name"); do
      layer_of "$t"
      to=$layer
      if [[ -z $to ]]; then
        echo "$f:$line: $text: reaches $t, outside the layers"
        bad=1
      elif [[ $allowed != *" $to "* ]]; then
        echo "$f:$line: $text: layer '$from' may not use layer '$to' ($t)"
        bad=1
      fi
    done
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" || true)
done
if [[ $bad -ne 0 ]]; then
  echo "check_layers: includes against the layer order (see README.md, \"Layers\")" >&2
  exit 1
fi
