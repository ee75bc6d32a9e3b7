// Host names for the stream: forward lookup of a destination name and reverse lookup of
// responders, each bounded in time (the resolver's own timeouts run to many seconds), reverse
// answers cached.
#pragma once
#include <cstdint>
#include <string>

enum gnoiLookup {
  GNOI_LOOKUP_OK,
  GNOI_LOOKUP_NONE,     // the resolver answered: no such name or address
  GNOI_LOOKUP_TIMEOUT,  // no answer within the time given; the lookup goes on in the background
};

constexpr int GNOI_REVERSE_TIMEOUT_MS = 500;   // per responder; a trace must not stall on DNS
constexpr int GNOI_FORWARD_TIMEOUT_MS = 3000;  // the destination, once per trace

// The IPv4 address of a destination: a dotted address as it is, a name through the resolver.
gnoiLookup gnoiAddrOf(const std::string &dest, int timeoutMs, uint32_t *hostOrder);
// The name of a host-order IPv4 address, "" without one (or before its lookup has answered).
std::string gnoiNameOf(uint32_t hostOrder, int timeoutMs);
