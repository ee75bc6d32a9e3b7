// Hop queries over the ring of a started session: the hop walk and the reads by hop number.
//
// Hop window: with b the session's currHopCount, hop n is readable when n <= b and, once the
// ring has wrapped (b >= 29), n >= b - 29. Hop n lives in ring slot n mod 29, so b - 29 and b
// read the same slot.
#include "traceroute_api.h"
#include "traceroute_log.h"
#include "traceroute_util.h"

namespace {

struct hopView {
  uint16_t ttl;
  uint32_t addr;
  uint32_t minRtt;
  uint32_t maxRtt;
  uint32_t avgRtt;
  uint16_t probeSent;
  uint16_t probeRecvd;
  uint16_t status;
  uint16_t reserved;
  uint16_t code;
};

// Until a reply arrives the stored minimum is 0xFFFFFFFF; a hop without replies reports 0 RTTs.
hopView hopViewOf(const traceRouteEntry *e, uint16_t hopIndex) {
  const traceRouteHop &hop = e->hops[hopIndex % TRACEROUTE_MAX_HOPS];
  hopView v{};
  v.ttl = hop.ttl;
  v.addr = hop.addr;
  if (hop.probeRecvd != 0) {
    v.minRtt = hop.minRtt;
    v.maxRtt = hop.maxRtt;
    v.avgRtt = hop.sumRtt / hop.probeRecvd;
  }
  v.probeSent = static_cast<uint16_t>(hop.probeSent);
  v.probeRecvd = static_cast<uint16_t>(hop.probeRecvd);
  v.status = static_cast<uint16_t>(hop.status);
  v.reserved = static_cast<uint16_t>(hop.reserved);
  v.code = static_cast<unsigned char>(hop.code);
  return v;
}

void hopViewOut(const hopView &v, uint16_t *ttl, uint32_t *addr, uint32_t *minRtt,
                uint32_t *maxRtt, uint32_t *avgRtt, uint16_t *probeSent, uint16_t *probeRecvd) {
  *ttl = v.ttl;
  *addr = v.addr;
  *minRtt = v.minRtt;
  *maxRtt = v.maxRtt;
  *avgRtt = v.avgRtt;
  *probeSent = v.probeSent;
  *probeRecvd = v.probeRecvd;
}

// Lowest readable hop number.
uint16_t windowFirst(uint16_t b) {
  return b >= TRACEROUTE_MAX_HOPS ? static_cast<uint16_t>(b - TRACEROUTE_MAX_HOPS) : 0;
}

// Stores the session of a hop query under the caller's guard. Fails without the table, on a bad
// handle or on a session that was never started, whose ring holds nothing yet.
int hopEntry(const traceRouteLockGuard &guard, uint16_t handle, int line,
             traceRouteEntry **entry) {
  if (!guard.held) return 1;
  if (traceRouteHandleToEntry(handle, entry) != 0) return 1;
  if ((*entry)->state == TRACEROUTE_STATE_ALLOCATED) {
    traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "Invalid TraceRoute session.");
    return 1;
  }
  return 0;
}

// Reads hop hopIndex by number. Hops above b are simply not there yet (quiet unless
// logAbove); hops the ring has overwritten are an error.
int32_t hopRead(uint16_t handle, uint16_t hopIndex, bool logAbove, hopView *view, int line) {
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  if (hopEntry(guard, handle, line, &e) != 0) return 1;
  uint16_t b = e->currHopCount;
  bool above = hopIndex > b;
  if (above || hopIndex < windowFirst(b)) {
    if (!above || logAbove) traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "Invalid Hop Index.");
    return 1;
  }
  *view = hopViewOf(e, hopIndex);
  return 0;
}

// One step of the hop walk from *hopIndex (TRACEROUTE_HOP_WALK_START to begin). A position the
// ring has overtaken resumes at the oldest hop still held.
int32_t hopStep(uint16_t handle, uint16_t *hopIndex, hopView *view, int line) {
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  if (hopEntry(guard, handle, line, &e) != 0) return 1;
  uint16_t b = e->currHopCount;
  uint16_t n = 0;
  if (*hopIndex == TRACEROUTE_HOP_WALK_START) {
    n = windowFirst(b);
  } else if (*hopIndex >= b) {
    return 1;
  } else {
    n = *hopIndex < windowFirst(b) ? windowFirst(b) : static_cast<uint16_t>(*hopIndex + 1);
  }
  *view = hopViewOf(e, n);
  *hopIndex = n;
  return 0;
}

}  // namespace

int32_t traceRouteHopGetFirst(uint16_t handle, uint16_t *hopIndex, uint16_t *ttl, uint32_t *addr,
                              uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                              uint16_t *probeSent, uint16_t *probeRecvd) {
  uint16_t n = TRACEROUTE_HOP_WALK_START;
  hopView v{};
  if (hopStep(handle, &n, &v, __LINE__) != 0) return 1;
  *hopIndex = n;
  hopViewOut(v, ttl, addr, minRtt, maxRtt, avgRtt, probeSent, probeRecvd);
  return 0;
}

int32_t traceRouteHopGetNext(uint16_t handle, uint16_t *hopIndex, uint16_t *ttl, uint32_t *addr,
                             uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                             uint16_t *probeSent, uint16_t *probeRecvd) {
  hopView v{};
  if (hopStep(handle, hopIndex, &v, __LINE__) != 0) return 1;
  hopViewOut(v, ttl, addr, minRtt, maxRtt, avgRtt, probeSent, probeRecvd);
  return 0;
}

int32_t traceRouteHopGet(uint16_t handle, uint16_t hopIndex, uint16_t *ttl, uint32_t *addr,
                         uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt, uint16_t *probeSent,
                         uint16_t *probeRecvd) {
  hopView v{};
  if (hopRead(handle, hopIndex, false, &v, __LINE__) != 0) return 1;
  hopViewOut(v, ttl, addr, minRtt, maxRtt, avgRtt, probeSent, probeRecvd);
  return 0;
}

int32_t traceRouteHopGetEntry(uint16_t handle, uint16_t hopIndex, uint16_t *ttl, uint32_t *addr,
                              uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                              uint16_t *probeSent, uint16_t *probeRecvd, uint16_t *status,
                              uint16_t *reserved, uint16_t *code) {
  TR_LOG_UTIL(7, "%s %d: %s : \n", TRACEROUTE_UTIL_FILE, __LINE__, "traceRouteHopGetEntry");
  hopView v{};
  if (hopRead(handle, hopIndex, true, &v, __LINE__) != 0) return 1;
  hopViewOut(v, ttl, addr, minRtt, maxRtt, avgRtt, probeSent, probeRecvd);
  *status = v.status;
  *reserved = v.reserved;
  *code = v.code;
  return 0;
}
