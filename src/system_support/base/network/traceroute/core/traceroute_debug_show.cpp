// Debug-shell commands that print sessions, their progress and hops, the table, and the help.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_debug.h"

namespace {

// Prints sessions in three ways: by key through the session API, by handle for progress and hops,
// and straight from the session table. Lookups and walks by key share ReqView, which carries the
// key buffers from one step to the next; the two session walks differ just in the visitor they
// pass to walkSessions. The table print bypasses the API, so it takes the mutex itself, copies
// what it needs and prints after letting go.
constexpr uint32_t kKeySize = 32;

// A session's key with its request view.
struct ReqView {
  char index[kKeySize];
  char name[kKeySize];
  traceRouteReqView req;
};

using ReqStep = int32_t (*)(bufDesc *, bufDesc *, uint16_t *, uint32_t *, uint16_t *, uint32_t *,
                            uint16_t *, uint16_t *, uint16_t *, int32_t *, uint16_t *, uint16_t *,
                            uint16_t *, uint16_t *, uint32_t *);

// One lookup or walk step over the view's own key buffers.
int32_t reqCall(ReqStep step, ReqView *v) {
  // The descriptors point into the view instead of holding copies, so whatever key a step writes
  // is there for the visitor to print and for the next step to continue from.
  bufDesc index{kKeySize, v->index};
  bufDesc name{kKeySize, v->name};
  traceRouteReqView *r = &v->req;
  // Several neighbouring arguments are pointers to uint16_t, so a swapped pair would still compile
  // and fill the wrong fields; keep the order of ReqStep.
  return step(&index, &name, &r->handle, &r->operStatus, &r->vrId, &r->ipDa, &r->probeSize,
              &r->probePerHop, &r->probeInterval, &r->dontFrag, &r->port, &r->maxTtl, &r->initTtl,
              &r->maxFail, &r->srcAddr);
}

void dotted(uint32_t hostOrder, char *buf, size_t len) {
  in_addr a{htonl(hostOrder)};
  if (inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(len)) == nullptr) buf[0] = '\0';
}

void printReqLine(const ReqView &v) {
  char ip[INET_ADDRSTRLEN];
  dotted(v.req.ipDa, ip, sizeof ip);
  printf(
      "Index=%s name=%s handle=0x%x operStatus=%2d vrfId=%04x ipDa=%s probePerHop=%02d "
      "probeInterval=%02d port=%d maxTtl=%02d minTtl=%02d\n",
      v.index, v.name, v.req.handle, static_cast<int>(v.req.operStatus), v.req.vrId, ip,
      v.req.probePerHop, v.req.probeInterval, v.req.port, v.req.maxTtl, v.req.initTtl);
}

// Uses just the handle of the visited session and asks for its progress in a second call. If that
// call fails, dbgTraceRouteQuery prints its error line and the walk goes on.
void queryLine(const ReqView &v) { dbgTraceRouteQuery(v.req.handle); }

// Visits every session in key order.
void walkSessions(void (*visit)(const ReqView &)) {
  ReqView v{};
  // One view serves the whole walk, so a visitor gets it as const and must copy what it wants to
  // keep. Any non-zero result ends the loop, with no message to tell a failure from the end of the
  // sessions.
  for (int32_t rc = reqCall(traceRouteGetFirst, &v); rc == 0; rc = reqCall(traceRouteGetNext, &v)) {
    visit(v);
  }
}

struct SlotView {
  uint16_t handle;
  uint32_t state;
  uint32_t ipDa;
};

// A copy taken under the mutex: printing can be slow and must not hold up running sessions.
bool snapshotTable(SlotView (&slots)[TRACEROUTE_MAX_SESSIONS]) {
  traceRouteLockGuard guard;
  // Nothing has been written to slots at this point, so a caller must not read the array after
  // false.
  if (!guard.held) return false;
  for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    traceRouteEntry *entry = nullptr;
    traceRouteGetEntry(slot, &entry);
    slots[slot] = {entry->handle, entry->state, entry->ipDa};
  }
  return true;
}

constexpr const char *kHelpLines[] = {
    ("dbgTraceRouteExec(KQ_BOOL mode, KQ_uint32 ipDa, KQ_ushort16 probes, KQ_ushort16 interval, "
     "KQ_ushort16 port, KQ_ushort16 maxTtl, KQ_ushort16 initTtl, KQ_ushort16 *handle)"),
    "dbgTraceRouteQuery(KQ_ushort16 handle)",
    "dbgTraceRouteWalkHopTable(KQ_ushort16 handle)",
    "dbgTraceRouteWalkReqTable(void)",
    "dbgTraceRouteWalkRespTable(void)",
    "dbgTraceRouteShowTable(void)",
    "dbgTraceRouteRandom()",
};
// A new help line fails the build until this number and its message are changed too. The first
// entry is two adjacent literals joined into one string, so it counts once.
static_assert(sizeof kHelpLines / sizeof kHelpLines[0] == 7, "the help names seven commands");

}  // namespace

void dbgTraceRouteQuery(uint16_t handle) {
  uint32_t operStatus = 0;
  uint16_t currTtl = 0, currHopCount = 0, currProbeCount = 0, testAttempt = 0, testSuccess = 0;
  if (traceRouteQuery(handle, &operStatus, &currTtl, &currHopCount, &currProbeCount, &testAttempt,
                      &testSuccess) != 0) {
    puts("Error in quering session");
    return;
  }
  printf(
      "OperStatus = %d currTtl = %d currHopCount = %d currProbeCount = %d testAttempt = %d "
      "testSuccess = %d\n",
      static_cast<int>(operStatus), currTtl, currHopCount, currProbeCount, testAttempt,
      testSuccess);
}

void dbgTraceRouteHandleGet(int32_t num) {
  ReqView v{};
  // The lookup goes by key, so both buffers must match what dbgTraceRouteExec stored: this same
  // index text and the number in decimal, zeros after each. For num 7 the name is "7" and 31 zero
  // bytes.
  memcpy(v.index, "dbgTraceRoute", sizeof "dbgTraceRoute");
  snprintf(v.name, sizeof v.name, "%d", num);
  if (reqCall(traceRouteResultGet, &v) != 0) {
    puts("Error in quering session");
    return;
  }
  printReqLine(v);
}

void dbgTraceRouteWalkReqTable(void) { walkSessions(printReqLine); }

void dbgTraceRouteWalkRespTable(void) { walkSessions(queryLine); }

int32_t dbgTraceRouteWalkHopTable(uint16_t handle) {
  uint16_t hop = 0, ttl = 0, sent = 0, recvd = 0;
  uint32_t addr = 0, minRtt = 0, maxRtt = 0, avgRtt = 0;
  // hop, set by the first call, is passed back in for each following one, so the loop body must
  // leave it alone.
  int32_t rc =
      traceRouteHopGetFirst(handle, &hop, &ttl, &addr, &minRtt, &maxRtt, &avgRtt, &sent, &recvd);
  while (rc == 0) {
    char ip[INET_ADDRSTRLEN];
    dotted(addr, ip, sizeof ip);
    // TTL is printed in hexadecimal and the hop index in decimal: a TTL of 16 shows as 10.
    printf(
        "Handle = %04d HopIndex = %02d TTL = %02x IP-DA = %s  Min/Max/Avg RTT = %d/%d/%d usec "
        "ProbeSent = %02d ProbeRecvd = %02d\n",
        handle, hop, ttl, ip, static_cast<int>(minRtt), static_cast<int>(maxRtt),
        static_cast<int>(avgRtt), sent, recvd);
    rc = traceRouteHopGetNext(handle, &hop, &ttl, &addr, &minRtt, &maxRtt, &avgRtt, &sent, &recvd);
  }
  return rc;
}

int32_t dbgTraceRouteShowTable(void) {
  puts("  Id   HNDL    STATE    IP-DA");
  puts("------------------------------------");
  SlotView slots[TRACEROUTE_MAX_SESSIONS];
  // The heading is already out, so when the mutex cannot be taken the heading stands alone and the
  // result is still 0.
  if (!snapshotTable(slots)) return 0;
  for (int slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    const SlotView &s = slots[slot];
    if (s.state == TRACEROUTE_STATE_FREE) {
      printf("%4d  %4d   FREE    \n", slot, s.handle);
    } else {
      printf("%4d  %4d   %4d    %8x\n", slot, s.handle, static_cast<int>(s.state), s.ipDa);
    }
  }
  return 0;
}

void dbgTraceRouteShowCommands(void) {
  for (const char *line : kHelpLines) puts(line);
}

void traceRouteDevShellHelp(void) { dbgTraceRouteShowCommands(); }
