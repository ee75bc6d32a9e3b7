// The probe history ring of each session slot and the errno of its last failed start.
#include "traceroute_history.h"

#include <algorithm>
#include <array>

namespace {

struct historySlot {
  std::array<traceRouteProbeRecord, TR_PROBE_HISTORY_LEN> ring;
  uint32_t nextSeq;  // seq of the next record; the ring keeps the TR_PROBE_HISTORY_LEN before it
  int32_t startErrno;
};

// Beside the table, not inside traceRouteEntry, whose layout other parts rely on.
std::array<historySlot, TRACEROUTE_MAX_SESSIONS> history{};

// The history of a record of the table; null for a record that lives elsewhere (tests, fuzzing).
historySlot *historyOf(const traceRouteEntry *entry) {
  if (traceRouteTable_g == nullptr || entry < traceRouteTable_g ||
      entry >= traceRouteTable_g + TRACEROUTE_MAX_SESSIONS) {
    return nullptr;
  }
  return &history[static_cast<size_t>(entry - traceRouteTable_g)];
}

traceRouteProbeRecord &recordOf(historySlot *h, uint32_t seq) {
  return h->ring[(seq - 1) % TR_PROBE_HISTORY_LEN];
}

// The latest record while its probe is outstanding, else null.
traceRouteProbeRecord *openRecord(const traceRouteEntry *entry) {
  historySlot *h = historyOf(entry);
  if (h == nullptr || h->nextSeq <= 1) return nullptr;
  traceRouteProbeRecord &r = recordOf(h, h->nextSeq - 1);
  return (r.flags & TR_PROBE_F_DONE) != 0 ? nullptr : &r;
}

uint32_t oldestKept(const historySlot *h) {
  return h->nextSeq > TR_PROBE_HISTORY_LEN ? h->nextSeq - TR_PROBE_HISTORY_LEN : 1;
}

}  // namespace

void traceRouteHistoryReset(uint16_t slot) {
  if (slot >= TRACEROUTE_MAX_SESSIONS) return;
  history[slot].ring = {};
  history[slot].nextSeq = 1;
  history[slot].startErrno = 0;
}

void traceRouteHistoryProbeSent(const traceRouteEntry *entry, int32_t sendErrno) {
  historySlot *h = historyOf(entry);
  if (h == nullptr) return;
  if (h->nextSeq == 0) h->nextSeq = 1;  // a slot never reset since the table was made
  traceRouteProbeRecord &r = recordOf(h, h->nextSeq);
  r = traceRouteProbeRecord{};
  r.seq = h->nextSeq++;
  r.hopIndex = entry->currHopCount;
  r.ttl = entry->currTtl;
  r.probe = entry->currProbeCount;
  r.sendErrno = sendErrno;
}

void traceRouteHistoryProbeReply(const traceRouteEntry *entry, uint8_t icmpType, uint8_t icmpCode,
                                 uint16_t mtu, uint32_t responder) {
  traceRouteProbeRecord *r = openRecord(entry);
  if (r == nullptr) return;
  r->flags |= TR_PROBE_F_REPLY;
  r->icmpType = icmpType;
  r->icmpCode = icmpCode;
  r->mtu = mtu;
  r->responder = responder;
}

void traceRouteHistoryProbeEnded(const traceRouteEntry *entry, char code, uint32_t rtt) {
  traceRouteProbeRecord *r = openRecord(entry);
  if (r == nullptr) return;
  r->flags |= TR_PROBE_F_DONE;
  r->code = code;
  r->rttUs = rtt;
}

void traceRouteHistoryStartFailed(const traceRouteEntry *entry, int32_t err) {
  if (historySlot *h = historyOf(entry)) h->startErrno = err;
}

int32_t traceRouteHistoryStartErrno(const traceRouteEntry *entry) {
  const historySlot *h = historyOf(entry);
  return h == nullptr ? 0 : h->startErrno;
}

void traceRouteHistoryRead(const traceRouteEntry *entry, uint32_t fromSeq,
                           traceRouteProbeRecord *out, uint32_t maxRecords,
                           traceRouteHistoryPos *pos) {
  *pos = traceRouteHistoryPos{};
  historySlot *h = historyOf(entry);
  uint32_t next = h == nullptr || h->nextSeq == 0 ? 1 : h->nextSeq;
  uint32_t oldest = h == nullptr ? 1 : oldestKept(h);
  uint32_t asked = std::max(fromSeq, uint32_t{1});
  uint32_t from = std::max(asked, oldest);
  pos->lost = oldest - std::min(asked, oldest);
  for (uint32_t seq = from; seq < next && pos->count < maxRecords; seq++) {
    out[pos->count++] = recordOf(h, seq);
  }
  pos->nextSeq = from;
  if (pos->count == 0) return;
  const traceRouteProbeRecord &last = out[pos->count - 1];
  pos->lastOpen = (last.flags & TR_PROBE_F_DONE) == 0 ? 1 : 0;
  pos->nextSeq = pos->lastOpen != 0 ? last.seq : last.seq + 1;
}
