// One ended probe of the service's per-probe history as a gNOI TracerouteResponse.
#pragma once
#include <cstdint>
#include <string>

#include "gnoi/system/system.pb.h"

// What a probe's outcome reads as in gNOI: its state and, for a reply, the ICMP code.
struct gnoiProbeState {
  gnoi::system::TracerouteResponse::State state;
  int32_t icmpCode;
};

// The outcome of a probe from the history's facts: replied (an ICMP error matched it), the
// ICMP type and code as received, whether the reply came from the destination, and the errno
// of a send that failed (0 when the probe was sent).
gnoiProbeState gnoiProbeStateOf(bool replied, uint8_t icmpType, uint8_t icmpCode, bool fromDest,
                                int32_t sendErrno);
// A host-order IPv4 address as dotted text.
std::string gnoiAddrText(uint32_t hostOrder);
