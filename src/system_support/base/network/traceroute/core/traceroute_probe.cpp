// Probe completion (outcome, callback, failure count, next hop or end) and the timer step.
#include <array>

#include "traceroute_engine.h"
#include "traceroute_history.h"

namespace {

constexpr int32_t STATUS_UNCHANGED = -1;

struct outcome_t {
  int32_t status;  // hop status to set, or STATUS_UNCHANGED
  char code;       // response code
  bool success;
};

// Destination unreachable by ICMP code (RFC 792, RFC 1812); codes above 13 count as success.
constexpr std::array<outcome_t, 14> unreachOutcome = {{
    /* 0 network unreachable */ {6, 'N', false},
    /* 1 host unreachable */ {6, 'H', false},
    /* 2 protocol unreachable */ {3, 'P', true},
    /* 3 port unreachable */ {3, ' ', true},
    /* 4 fragmentation needed */ {7, 'F', false},
    /* 5 source route failed */ {6, 'S', false},
    /* 6 destination network unknown */ {STATUS_UNCHANGED, ' ', true},
    /* 7 destination host unknown */ {STATUS_UNCHANGED, ' ', true},
    /* 8 source host isolated */ {STATUS_UNCHANGED, ' ', true},
    /* 9 network administratively prohibited */ {6, 'A', false},
    /* 10 host administratively prohibited */ {6, 'C', false},
    /* 11 network unreachable for TOS */ {STATUS_UNCHANGED, ' ', true},
    /* 12 host unreachable for TOS */ {STATUS_UNCHANGED, ' ', true},
    // A filter's answer (nftables admin-prohibited, a prohibit route): the path ends here, as
    // for code 9, rather than being reported at every TTL up to the maximum.
    /* 13 communication administratively prohibited */ {6, 'A', false},
}};
constexpr outcome_t otherReply = {STATUS_UNCHANGED, ' ', true};  // time exceeded, codes > 13
constexpr outcome_t timeout = {STATUS_UNCHANGED, '*', false};

outcome_t classify(int32_t timedOut, uint16_t code) {
  if (timedOut) return timeout;
  return code < unreachOutcome.size() ? unreachOutcome[code] : otherReply;
}

bool running(const traceRouteEntry *entry) { return entry->state == TRACEROUTE_STATE_RUNNING; }
bool ended(const traceRouteEntry *entry) { return entry->state > TRACEROUTE_STATE_RUNNING; }

// Moves to the next TTL; its ring slot starts clean (the ring keeps the latest 29 hops).
void nextHop(traceRouteEntry *entry) {
  entry->currHopCount++;
  entry->currProbeCount = 0;
  entry->currTtl++;
  traceRouteHopPrepare(entry);
}

}  // namespace

void traceRouteHopPrepare(traceRouteEntry *entry) {
  traceRouteHop *hop = &entry->hops[entry->currHopCount % TRACEROUTE_MAX_HOPS];
  *hop = traceRouteHop{};
  hop->minRtt = 0xFFFFFFFF;
  hop->ttl = entry->currTtl;
}

int traceRouteProbeEnd(traceRouteEntry *entry, int32_t timedOut, uint16_t code, uint32_t rtt) {
  traceRouteHop *hop = &entry->hops[entry->currHopCount % TRACEROUTE_MAX_HOPS];
  outcome_t out = classify(timedOut, code);
  if (out.status != STATUS_UNCHANGED) hop->status = out.status;
  if (timedOut) rtt = 0;
  entry->timer = 0;
  hop->code = out.code;
  traceRouteHistoryProbeEnded(entry, out.code, rtt);
  if (entry->callback != nullptr) {
    entry->callback(entry->probePerHop, entry->currTtl, hop->addr, entry->currHopCount,
                    entry->currProbeCount, rtt, static_cast<uint8_t>(out.code));
  }
  if (!out.success) {
    entry->failCount++;
    if (entry->failCount >= entry->maxFail) {
      if (running(entry)) traceRouteDone(entry, TRACEROUTE_DONE_MAX_FAIL);
      return 1;
    }
  } else {
    entry->testSuccess++;
    entry->failCount = 0;
  }
  if (entry->currProbeCount < entry->probePerHop) return 0;
  if (!running(entry)) return 0;
  if (entry->currTtl >= entry->maxTtl) {
    traceRouteDone(entry, TRACEROUTE_DONE_MAX_TTL);
    return 0;
  }
  if (hop->status != 0) {
    traceRouteDone(entry, static_cast<uint32_t>(hop->status));
    return 0;
  }
  nextHop(entry);
  return 0;
}

int traceRouteProcessTimer(uint32_t elapsed, traceRouteEntry *entry) {
  if (entry->timer > elapsed) {
    entry->timer -= elapsed;
    return 0;
  }
  bool outstanding = entry->sendTime.sec != 0 || entry->sendTime.usec != 0;
  if (outstanding) {
    // A timed-out probe is no longer outstanding: a restarted session must not time it out again.
    entry->sendTime = traceRouteTime{0, 0};
    if (traceRouteProbeEnd(entry, 1, 0, 0) == 1) return 1;
    if (ended(entry)) return 1;
  } else if (ended(entry)) {
    return 1;
  }
  return traceRouteSendProbe(entry) == 1 ? 1 : 0;
}
