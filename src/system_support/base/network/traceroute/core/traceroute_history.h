// Per-session history of the latest probes and the errno of the last failed start, kept in an
// array beside the session table and guarded, like the table, by traceRouteSema_g.
#pragma once
#include <cstdint>

#include "traceroute.h"
#include "traceroute_rpc_layout.h"  // traceRouteProbeRecord, TR_PROBE_HISTORY_LEN


// Outcome of a history read (see traceRouteHistoryRead).
struct traceRouteHistoryPos {
  uint32_t count;     // records filled
  uint32_t lastOpen;  // 1 when the last record filled has not ended
  uint32_t nextSeq;   // the fromSeq of the next read
  uint32_t lost;      // records from fromSeq on that were overwritten before being read
};

// Clears a slot's history: the next probe gets seq 1 and no start has failed. At allocation.
void traceRouteHistoryReset(uint16_t slot);
// A probe was counted and handed to the socket: opens its record (sendErrno 0 when sent).
void traceRouteHistoryProbeSent(const traceRouteEntry *entry, int32_t sendErrno);
// The outstanding probe was matched by a reply: notes what the reply said, before its end.
void traceRouteHistoryProbeReply(const traceRouteEntry *entry, uint8_t icmpType, uint8_t icmpCode,
                                 uint16_t mtu, uint32_t responder);
// The outstanding probe ended with this response code (rtt 0 for a timeout): closes its record.
void traceRouteHistoryProbeEnded(const traceRouteEntry *entry, char code, uint32_t rtt);
// A start of the session failed with this error number.
void traceRouteHistoryStartFailed(const traceRouteEntry *entry, int32_t err);
// The errno of the session's last failed start, 0 if none since its allocation.
int32_t traceRouteHistoryStartErrno(const traceRouteEntry *entry);
// Copies the records with seq >= max(fromSeq, oldest kept), in order, at most maxRecords.
void traceRouteHistoryRead(const traceRouteEntry *entry, uint32_t fromSeq,
                           traceRouteProbeRecord *out, uint32_t maxRecords,
                           traceRouteHistoryPos *pos);
