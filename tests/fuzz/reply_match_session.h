// The session that reply-matcher fixtures and fuzz inputs are checked against.
#pragma once
#include <cstdint>

#include "traceroute_engine.h"
#include "traceroute_util.h"

// Running, synchronous, probe 2 of hop 0 (TTL 1) outstanding: sequence number 2, handle 0x0010,
// from local port 40000 to 198.18.3.2 port 33434 with a 24-byte payload, the shortest that is
// signed. Replies come from kReplyRouter.
constexpr uint16_t kReplyHandle = 0x0010;
constexpr uint16_t kReplyLocalPort = 40000;
constexpr uint16_t kReplySeq = 2;
constexpr uint32_t kReplyRouter = 0xC6120009;  // 198.18.0.9

inline int replyMatchNoReport(uint16_t, int32_t, uint32_t, uint16_t, uint16_t, uint32_t, uint8_t) {
  return 0;
}

// The session API's defaults (3 probes a hop, 5 failures, port 33434, TTL 1 to 30), then the
// state of a run. Sockets stay -1: nothing here sends, and a completion closes nothing.
inline void replyMatchSessionReset(traceRouteEntry *e) {
  traceRouteEntryDefaults(e, kReplyHandle, "", "", 1);  // synchronous: no task count to keep
  e->state = TRACEROUTE_STATE_RUNNING;
  e->udpSock = -1;
  e->icmpSock = -1;
  e->ipDa = 0xC6120302;
  e->udpPort = kReplyLocalPort;
  e->probeSize = 24;
  e->callback = replyMatchNoReport;
  e->currProbeCount = 2;
  e->testAttempt = kReplySeq;
  e->timer = 3000000;
  e->hops[0].probeSent = 2;
  traceRouteNow(&e->sendTime);
  if (e->sendTime.sec == 0 && e->sendTime.usec == 0) e->sendTime.usec = 1;
}
