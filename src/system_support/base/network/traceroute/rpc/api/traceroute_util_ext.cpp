// Extension queries: a session's probe history and completion, the daemon's VRF.
#include <cstdio>
#include <cstring>

#include "traceroute_api.h"
#include "traceroute_history.h"

// The two session queries resolve a handle under the table's guard and write their results only
// once that succeeds, so a return of 1 leaves the outputs untouched. The VRF query needs no
// session and takes no guard.
int32_t traceRouteProbeHistoryGet(uint16_t handle, uint32_t fromSeq,
                                  traceRouteProbeRecord *records, uint32_t maxRecords,
                                  uint32_t *count, uint32_t *lastOpen, uint32_t *nextSeq,
                                  uint32_t *lost) {
  traceRouteLockGuard guard;
  traceRouteEntry *entry = nullptr;
  if (!guard.held || traceRouteHandleToEntry(handle, &entry) != 0) return 1;
  traceRouteHistoryPos pos{};
  traceRouteHistoryRead(entry, fromSeq, records, maxRecords, &pos);
  *count = pos.count;
  *lastOpen = pos.lastOpen;
  *nextSeq = pos.nextSeq;
  *lost = pos.lost;
  return 0;
}

// Both values are read under one guard, so they describe the same moment.
int32_t traceRouteCompletionGet(uint16_t handle, uint32_t *state, int32_t *startErrno) {
  traceRouteLockGuard guard;
  traceRouteEntry *entry = nullptr;
  if (!guard.held || traceRouteHandleToEntry(handle, &entry) != 0) return 1;
  *state = entry->state;
  *startErrno = traceRouteHistoryStartErrno(entry);
  return 0;
}

int32_t traceRouteVrfGet(uint32_t *vrfIdOut, bufDesc *name) {
  // The identity is set at start-up, before the service answers, and never changes after.
  size_t len = strnlen(vrfName, sizeof vrfName - 1);
  // The size must exceed the length to leave room for the terminator: a 4-character name needs 5
  // bytes.
  if (name == nullptr || name->data == nullptr || name->size <= len) return 1;
  memcpy(name->data, vrfName, len);
  name->data[len] = '\0';
  *vrfIdOut = static_cast<uint32_t>(vrfId);
  return 0;
}
