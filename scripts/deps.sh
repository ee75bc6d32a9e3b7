#!/usr/bin/env bash
# Installs the build and test packages that this machine lacks (apt-get, as root).
set -euo pipefail
# One package per line, each with what needs it, so that additions merge cleanly.
packages=(
  cmake                # build
  ninja-build          # build
  g++                  # build
  pkg-config           # build: finds libsystemd, grpc++ and protobuf
  libsystemd-dev       # server: sockets handed over by socket activation (sd_listen_fds)
  libgtest-dev         # tests: GoogleTest
  zlib1g-dev           # tests: the reference CRC-32 of the RPC tests
  iproute2             # tests, demo, benches: ip netns, veth, routes
  procps               # tests, demo, benches: sysctl in each namespace
  util-linux           # tests, fuzz stage: unshare
  passwd               # tests: throwaway users (useradd, userdel)
  nftables             # tests, demo: rejecting and dropping probes at the destination
  traceroute           # tests, demo, benches: Debian's traceroute as the referee
  python3              # tests: trctl's JSON output checked with python's json module
  nlohmann-json3-dev   # build: trctl's JSON output (and its tests' parsing)
  mtr-tiny             # tests: mtr -u -r beside trctl mtr
  man-db               # tests: man --warnings on the installed manual pages
  systemd              # tests: systemd-analyze verify on the installed units, systemd-socket-activate
  clang                # fuzz stage: clang++ with libFuzzer
  libclang-rt-14-dev   # fuzz stage: the libFuzzer and sanitizer runtimes
  iputils-ping         # tests, benches: the ping flood beside waiting sessions
  libgrpc++-dev        # build: tracerouted-gnoi (gRPC C++)
  libprotobuf-dev      # build: tracerouted-gnoi (protobuf C++)
  protobuf-compiler    # build: protoc for the gNOI .proto files
  protobuf-compiler-grpc  # build, tests: grpc_cpp_plugin and grpc_python_plugin
  python3-grpcio       # tests: the gNOI test client
  python3-protobuf     # tests: the gNOI test client's messages
  openssl              # tests: throwaway CA and certificates of the gNOI TLS tests
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing
