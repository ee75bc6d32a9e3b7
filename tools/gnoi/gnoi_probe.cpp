// Probe outcomes in gNOI's terms: the ICMP type and code that ended a probe pick its state.
#include "gnoi_probe.h"

#include <arpa/inet.h>

using R = gnoi::system::TracerouteResponse;

namespace {

constexpr uint8_t kIcmpDestUnreach = 3;  // RFC 792
constexpr uint8_t kIcmpTimeExceeded = 11;
constexpr uint8_t kCodePortUnreach = 3;

// States of destination-unreachable codes (RFC 792, RFC 1812 5.2.7.1); an empty entry is ICMP.
constexpr R::State kUnreachStates[16] = {
    R::NETWORK_UNREACHABLE,   // 0 net unreachable
    R::HOST_UNREACHABLE,      // 1 host unreachable
    R::PROTOCOL_UNREACHABLE,  // 2 protocol unreachable
    R::ICMP,                  // 3 port unreachable, from a router
    R::FRAGMENTATION_NEEDED,  // 4 fragmentation needed and DF set
    R::SOURCE_ROUTE_FAILED,   // 5 source route failed
    R::ICMP,                  // 6 destination network unknown
    R::ICMP,                  // 7 destination host unknown
    R::ICMP,                  // 8 source host isolated
    R::PROHIBITED,            // 9 network administratively prohibited
    R::PROHIBITED,            // 10 host administratively prohibited
    R::ICMP,                  // 11 network unreachable for type of service
    R::ICMP,                  // 12 host unreachable for type of service
    R::PROHIBITED,            // 13 communication administratively prohibited
    R::PRECEDENCE_VIOLATION,  // 14 host precedence violation
    R::PRECEDENCE_CUTOFF,     // 15 precedence cutoff in effect
};

}  // namespace

gnoiProbeState gnoiProbeStateOf(bool replied, uint8_t icmpType, uint8_t icmpCode, bool fromDest,
                                int32_t sendErrno) {
  // A probe that never left is not "no response": nothing was asked.
  if (!replied) return {sendErrno != 0 ? R::UNKNOWN : R::NONE, 0};
  if (icmpType == kIcmpTimeExceeded) return {R::DEFAULT, icmpCode};
  if (icmpType != kIcmpDestUnreach) return {R::ICMP, icmpCode};
  // Port unreachable is the destination's normal answer to a UDP probe.
  if (icmpCode == kCodePortUnreach && fromDest) return {R::DEFAULT, icmpCode};
  if (icmpCode < sizeof kUnreachStates / sizeof kUnreachStates[0])
    return {kUnreachStates[icmpCode], icmpCode};
  return {R::ICMP, icmpCode};
}

std::string gnoiAddrText(uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}
