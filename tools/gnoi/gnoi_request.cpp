// Request checks in a fixed order: what the service cannot do at all (UNIMPLEMENTED) first, then
// the values (INVALID_ARGUMENT). Nothing the service cannot honour is silently ignored.
#include "gnoi_request.h"

#include <arpa/inet.h>

using gnoi::system::TracerouteRequest;
using grpc::StatusCode;

namespace {

// Turns a TracerouteRequest into a gnoiPlan, or into a status code with a message for the client.
// gnoiRequestMap runs the checks one after another and stops at the first refusal, so a request
// with several faults reports just one. The address, TTL and wait checks write their results into
// the shared plan as they pass, which leaves it partly filled after a later refusal; callers
// should use it only when the status is OK. Nothing here resolves names or contacts the service.
constexpr size_t kNameMax = 253;  // the longest DNS name in text form
constexpr int64_t kNsPerS = 1000000000;

gnoiStatus refuse(StatusCode code, const std::string &message) { return gnoiStatus{code, message}; }

bool isIpv6Literal(const std::string &s) {
  in6_addr a{};
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// ICMP is proto3's default and so what an unset field reads as: it means the target's default,
// UDP. TCP and IPv6 are real requests the engine cannot serve.
gnoiStatus checkProtocols(const TracerouteRequest &r) {
  switch (r.l3protocol()) {
    case gnoi::types::UNSPECIFIED:
    case gnoi::types::IPV4:
      break;
    case gnoi::types::IPV6:
      return refuse(StatusCode::UNIMPLEMENTED,
                    "IPv6 traceroute is not supported: this target traces IPv4 only");
    // proto3 enums are open: a number the schema does not define still arrives here as sent.
    default:
      return refuse(StatusCode::INVALID_ARGUMENT,
                    "l3protocol " + std::to_string(r.l3protocol()) + " is not a protocol");
  }
  switch (r.l4protocol()) {
    case TracerouteRequest::ICMP:
    case TracerouteRequest::UDP:
      break;
    case TracerouteRequest::TCP:
      return refuse(StatusCode::UNIMPLEMENTED,
                    "TCP probes are not supported: this target probes with UDP (l4protocol UDP, or "
                    "ICMP for the target's default)");
    default:
      return refuse(StatusCode::INVALID_ARGUMENT,
                    "l4protocol " + std::to_string(r.l4protocol()) + " is not a protocol");
  }
  if (r.do_not_fragment())
    return refuse(
        StatusCode::UNIMPLEMENTED,
        "do_not_fragment is not supported: this target sends its probes without the DF bit");
  return gnoiStatus{};
}

// Names are only screened here, not looked up, so the plan carries the destination as text and the
// source as a number.
gnoiStatus checkAddresses(const TracerouteRequest &r, gnoiPlan *plan) {
  const std::string &d = r.destination();
  if (d.empty()) return refuse(StatusCode::INVALID_ARGUMENT, "destination is required");
  // Comes before the name check, which an IPv6 literal such as "::1" would pass as a host name.
  if (isIpv6Literal(d))
    return refuse(StatusCode::UNIMPLEMENTED,
                  "destination " + d + " is an IPv6 address: this target traces IPv4 only");
  // The explicit length 5 keeps the NUL in the set; built from the bare literal, the string would
  // end before it.
  if (d.size() > kNameMax || d.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos)
    return refuse(StatusCode::INVALID_ARGUMENT,
                  "destination is neither an IPv4 address nor a host name");
  plan->destination = d;
  const std::string &s = r.source();
  if (s.empty()) return gnoiStatus{};
  if (isIpv6Literal(s))
    return refuse(StatusCode::UNIMPLEMENTED,
                  "source " + s + " is an IPv6 address: this target traces IPv4 only");
  in_addr a{};
  if (s.size() > kNameMax || inet_pton(AF_INET, s.c_str(), &a) != 1)
    return refuse(StatusCode::INVALID_ARGUMENT, "source must be an IPv4 address of this target");
  plan->source = ntohl(a.s_addr);
  return gnoiStatus{};
}

// proto3 sends an unset number as 0, so 0 stands for the default of each TTL.
gnoiStatus checkTtls(const TracerouteRequest &r, gnoiPlan *plan) {
  uint32_t first = r.initial_ttl() == 0 ? 1 : r.initial_ttl();
  if (first > GNOI_TTL_MAX)
    return refuse(StatusCode::INVALID_ARGUMENT, "initial_ttl " + std::to_string(r.initial_ttl()) +
                                                    " is out of range: 1 to 255 (0: 1)");
  int32_t m = r.max_ttl();
  // Tested apart from other negatives only to give "no limit" its own message.
  if (m == -1)
    return refuse(StatusCode::INVALID_ARGUMENT,
                  "max_ttl -1 (no limit) is not supported: the highest max_ttl is 255");
  if (m < 0 || m > static_cast<int32_t>(GNOI_TTL_MAX))
    return refuse(StatusCode::INVALID_ARGUMENT,
                  "max_ttl " + std::to_string(m) + " is out of range: 1 to 255 (0: 30)");
  uint32_t last = m == 0 ? GNOI_DEFAULT_MAX_TTL : static_cast<uint32_t>(m);
  // Compares after the defaults are in: initial_ttl 40 with max_ttl unset is refused, as 40 is
  // above 30.
  if (first > last)
    return refuse(StatusCode::INVALID_ARGUMENT, "initial_ttl " + std::to_string(first) +
                                                    " is above max_ttl " + std::to_string(last));
  // Both values are at most 255 by now, so narrowing to 16 bits loses nothing.
  plan->initTtl = static_cast<uint16_t>(first);
  plan->maxTtl = static_cast<uint16_t>(last);
  return gnoiStatus{};
}

// The service waits whole seconds: a wait is rounded up, never down to nothing.
gnoiStatus checkWait(const TracerouteRequest &r, gnoiPlan *plan) {
  int64_t w = r.wait();
  if (w < 0)
    return refuse(StatusCode::INVALID_ARGUMENT, "wait " + std::to_string(w) + " ns is negative");
  // Adding the remainder's second after dividing avoids the overflow that adding to w first could
  // cause near the top of int64. 1 ns gives 1 s, 2500000000 ns gives 3 s, and 60000000001 ns gives
  // 61 s, which is refused. 0 stays 0 and keeps the service's default.
  int64_t s = w / kNsPerS + (w % kNsPerS != 0 ? 1 : 0);
  if (s > GNOI_WAIT_MAX_S)
    return refuse(
        StatusCode::INVALID_ARGUMENT,
        "wait " + std::to_string(w) + " ns is above 60 s, the longest wait of this target");
  plan->waitS = static_cast<uint16_t>(s);
  return gnoiStatus{};
}

}  // namespace

// Resets the plan first, so nothing from an earlier use survives. Protocols are checked before
// addresses, so a request for TCP without a destination is answered with UNIMPLEMENTED, not
// INVALID_ARGUMENT.
gnoiStatus gnoiRequestMap(const TracerouteRequest &r, gnoiPlan *plan) {
  *plan = gnoiPlan{};
  gnoiStatus st = checkProtocols(r);
  if (st.ok()) st = checkAddresses(r, plan);
  if (st.ok()) st = checkTtls(r, plan);
  if (st.ok()) st = checkWait(r, plan);
  if (!st.ok()) return st;
  plan->resolve = !r.do_not_resolve();
  plan->instance = r.network_instance().empty() ? GNOI_DEFAULT_INSTANCE : r.network_instance();
  return st;
}

// The table is indexed by the code's number, so its order must follow grpc::StatusCode: 3 gives
// "INVALID_ARGUMENT".
const char *gnoiCodeName(grpc::StatusCode code) {
  static const char *const names[] = {"OK",
                                      "CANCELLED",
                                      "UNKNOWN",
                                      "INVALID_ARGUMENT",
                                      "DEADLINE_EXCEEDED",
                                      "NOT_FOUND",
                                      "ALREADY_EXISTS",
                                      "PERMISSION_DENIED",
                                      "RESOURCE_EXHAUSTED",
                                      "FAILED_PRECONDITION",
                                      "ABORTED",
                                      "OUT_OF_RANGE",
                                      "UNIMPLEMENTED",
                                      "INTERNAL",
                                      "UNAVAILABLE",
                                      "DATA_LOSS",
                                      "UNAUTHENTICATED"};
  // A negative code turns into a huge size_t, so the single bound below catches both ends and
  // yields "UNKNOWN".
  size_t n = static_cast<size_t>(code);
  return n < sizeof names / sizeof names[0] ? names[n] : "UNKNOWN";
}
