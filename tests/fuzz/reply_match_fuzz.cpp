// Reply matching of a running session on any datagram: it never reads beyond the bytes given, a
// dropped datagram leaves the session exactly as it was, and a match closes the outstanding probe.
// Nothing here sends: the session has no sockets, and the process leaves the host's network.
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reply_match_session.h"

namespace {

traceRouteEntry *session() {
  static traceRouteEntry entry = [] {
    unshare(CLONE_NEWNET);  // as root: a namespace with loopback only (down), in case of a fault
    return traceRouteEntry{};
  }();
  return &entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  traceRouteEntry *e = session();
  replyMatchSessionReset(e);
  traceRouteEntry before = *e;
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> pkt(data, data + size);
  int rc = traceRouteRxDatagram(e, pkt.data(), pkt.size(), kReplyRouter);
  if (rc == 1) {
    if (memcmp(&before, e, sizeof before) != 0) abort();  // a drop changes nothing
    return 0;
  }
  if (rc != 0) abort();
  if (e->sendTime.sec != 0 || e->sendTime.usec != 0) abort();
  if (e->hops[0].probeRecvd != 1 || e->hops[0].addr != kReplyRouter) abort();
  if (e->hops[0].minRtt > e->hops[0].maxRtt || e->timer != 0) abort();
  if (e->hops[0].code == 0) abort();
  return 0;
}
