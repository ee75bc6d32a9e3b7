// Reply matching of a running session on any datagram: it never reads beyond the bytes given, a
// dropped datagram leaves the session exactly as it was, and a match closes the outstanding probe.
// Nothing here sends: the session has no sockets, and the process leaves the host's network.
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "traceroute_engine.h"
#include "traceroute_util.h"

namespace {

constexpr uint16_t kLocalPort = 40000;  // seeds quote it as the probe's source port
constexpr uint32_t kRouter = 0xC6120009;

int ignoreReport(uint16_t, int32_t, uint32_t, uint16_t, uint16_t, uint32_t, uint8_t) { return 0; }

traceRouteEntry *session() {
  static traceRouteEntry *entry = [] {
    unshare(CLONE_NEWNET);  // as root: a namespace with loopback only (down), in case of a fault
    if (traceRouteProcessInit() != 1) abort();
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(0, &e);
    return e;
  }();
  return entry;
}

// A running session whose probe 1 (TTL 1, 64-byte payload) is outstanding; handle 0x0010.
void reset(traceRouteEntry *e) {
  traceRouteEntryDefaults(e, 0x0010, "", "", 1);  // synchronous: no task count to keep
  e->state = TRACEROUTE_STATE_RUNNING;
  e->udpSock = -1;
  e->icmpSock = -1;
  e->ipDa = 0xC6120302;
  e->probeSize = 64;
  e->callback = ignoreReport;
  e->currProbeCount = 1;
  e->testAttempt = 1;
  e->timer = 3000000;
  traceRouteNow(&e->sendTime);
  if (e->sendTime.sec == 0 && e->sendTime.usec == 0) e->sendTime.usec = 1;
  e->hops[0].probeSent = 1;
  e->udpPort = kLocalPort;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  traceRouteEntry *e = session();
  reset(e);
  traceRouteEntry before = *e;
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> pkt(data, data + size);
  int rc = traceRouteRxDatagram(e, pkt.data(), pkt.size(), kRouter);
  if (rc == 1) {
    if (memcmp(&before, e, sizeof before) != 0) abort();  // a drop changes nothing
    return 0;
  }
  if (rc != 0) abort();
  if (e->sendTime.sec != 0 || e->sendTime.usec != 0) abort();
  if (e->hops[0].probeRecvd != 1 || e->hops[0].addr != kRouter) abort();
  if (e->hops[0].minRtt > e->hops[0].maxRtt || e->timer != 0) abort();
  if (e->hops[0].code == 0) abort();
  return 0;
}
