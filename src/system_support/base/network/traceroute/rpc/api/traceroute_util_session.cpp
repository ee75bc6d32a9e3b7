// Allocation, lookup and release of sessions.
#include <cstring>

#include "traceroute_api.h"
#include "traceroute_history.h"
#include "traceroute_log.h"
#include "traceroute_util.h"

namespace {

constexpr uint16_t kHandleStep = 16;  // the slot number lives in the low 4 bits

traceRouteEntry *freeSlotFind(void) {
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    if (e->state == TRACEROUTE_STATE_FREE) return e;
  }
  return nullptr;
}

bool keyTooLong(const char *s) { return strnlen(s, TRACEROUTE_KEY_LEN) >= TRACEROUTE_KEY_LEN; }

// End or free: both match the handle in all 16 bits against the slot, whatever its state, so a
// handle that names a free slot and equals its stored handle is accepted and changes nothing.
int32_t sessionRelease(uint16_t handle, bool release, const char *op, int line) {
  traceRouteLockGuard guard;
  if (!guard.held) return 1;
  traceRouteEntry *e = nullptr;
  traceRouteGetEntry(handle & 15, &e);
  if (e->handle != handle) {
    traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "Invalid handle %u passed to %s.", handle, op);
    return 1;
  }
  // Another user's session is no session to this caller (a free slot changes nothing anyway).
  if (e->state != TRACEROUTE_STATE_FREE && !traceRouteMayChange(handle)) {
    traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "Invalid handle");
    return 1;
  }
  traceRouteDone(e, TRACEROUTE_DONE_ENDED);  // changes nothing unless it runs
  if (release) e->state = TRACEROUTE_STATE_FREE;
  return 0;
}

}  // namespace

// Defaults of a new session, those of the RFC 2925 control table: 3 probes of a 3 s timeout per
// hop to port 33434, TTL 1 to 30, 5 consecutive failures, no payload.
void traceRouteEntryDefaults(traceRouteEntry *e, uint16_t handle, const char *index,
                             const char *name, int32_t mode) {
  memset(e, 0, sizeof *e);
  e->handle = handle;
  memcpy(e->index, index, strlen(index) + 1);
  memcpy(e->name, name, strlen(name) + 1);
  e->asyncMode = mode == 1 ? 0 : 1;
  e->probePerHop = 3;
  e->probeInterval = 3000000;
  e->port = 33434;
  e->maxTtl = 30;
  e->initTtl = 1;
  e->maxFail = 5;
  e->callback = traceRouteAppCallback;
  e->currTtl = 1;
  for (traceRouteHop &hop : e->hops) hop.minRtt = 0xFFFFFFFF;
  e->hops[0].ttl = 1;
  e->state = TRACEROUTE_STATE_ALLOCATED;
}

int traceRouteKeyTextsGet(const bufDesc *index, const bufDesc *name, char **indexText,
                          char **nameText, int line) {
  *indexText = traceRouteKeyText(index);
  *nameText = traceRouteKeyText(name);
  if (*indexText != nullptr && *nameText != nullptr) return 0;
  traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "Invalid params - index or name is NULL.");
  return 1;
}

traceRouteEntry *traceRouteKeyFind(const char *index, const char *name) {
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    // The record's strings end within their fields, which bounds both comparisons.
    if (e->state != TRACEROUTE_STATE_FREE && strcmp(e->index, index) == 0 &&
        strcmp(e->name, name) == 0) {
      return e;
    }
  }
  return nullptr;
}

int32_t traceRouteAlloc(bufDesc *index, bufDesc *name, int32_t mode, uint16_t *handle) {
  const char *indexText = traceRouteKeyText(index);
  const char *nameText = traceRouteKeyText(name);
  if (indexText == nullptr) indexText = "";
  if (nameText == nullptr) nameText = "";
  if (keyTooLong(indexText) || keyTooLong(nameText)) {
    TR_LOG_UTIL(4, "Cannot allocate traceRouteEntry - index or name too long.");
    return 1;
  }
  traceRouteLockGuard guard;
  if (!guard.held) return 1;
  // Completed sessions hold their key too, and a duplicate is reported even on a full table.
  if (traceRouteKeyFind(indexText, nameText) != nullptr) {
    TR_LOG_UTIL(4, "Cannot allocate entry - duplicate name and index\n");
    return 1;
  }
  traceRouteEntry *e = freeSlotFind();
  if (e == nullptr) {
    TR_LOG_UTIL(4, "Traceroute Session table full. The maximum number of simultaneous "
                   "traceroutes is already in progress");
    return 1;
  }
  uint16_t newHandle = static_cast<uint16_t>(e->handle + kHandleStep);
  *handle = newHandle;
  traceRouteOwner_g[newHandle & 15] = traceRouteCallerUid();
  traceRouteEntryDefaults(e, newHandle, indexText, nameText, mode);
  traceRouteHistoryReset(newHandle & 15);
  return 0;
}

int32_t traceRouteHandleGet(bufDesc *index, bufDesc *name, uint16_t *handle) {
  char *indexText = nullptr;
  char *nameText = nullptr;
  if (traceRouteKeyTextsGet(index, name, &indexText, &nameText, __LINE__) != 0) return 1;
  traceRouteLockGuard guard;
  if (!guard.held) return 1;
  const traceRouteEntry *e = traceRouteKeyFind(indexText, nameText);
  if (e == nullptr) return 1;
  *handle = e->handle;
  return 0;
}

int32_t traceRouteSessionEnd(uint16_t handle) {
  return sessionRelease(handle, false, "traceRouteSessionEnd", __LINE__);
}

int32_t traceRouteFree(uint16_t handle) {
  return sessionRelease(handle, true, "traceRouteFree", __LINE__);
}

int32_t traceRouteFlushDone(void) {
  traceRouteLockGuard guard;
  if (!guard.held) return 0;  // no table, so nothing completed to free
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    if (e->state > TRACEROUTE_STATE_RUNNING && traceRouteMayChange(i)) {
      e->state = TRACEROUTE_STATE_FREE;
    }
  }
  return 0;
}

int32_t traceRouteMaxSessionsGet(uint32_t *count) {
  *count = TRACEROUTE_MAX_SESSIONS;
  return 0;
}
