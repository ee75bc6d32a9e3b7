// Helpers shared by the session API sources; callers of the table ones hold traceRouteSema_g.
#pragma once
#include <cstdint>

#include "bufdesc.h"
#include "traceroute.h"

// The key string a descriptor carries, or null when it carries none.
inline char *traceRouteKeyText(const bufDesc *key) { return key == nullptr ? nullptr : key->data; }

// Both key strings of a lookup or a walk, which needs them: logs "Invalid params - index or name
// is NULL." (at the caller's line) and returns 1 when either descriptor carries no data.
int traceRouteKeyTextsGet(const bufDesc *index, const bufDesc *name, char **indexText,
                          char **nameText, int line);

// Clears the record and stores a new session's key, handle and defaults, state 1 last. The key
// strings must fit their fields.
void traceRouteEntryDefaults(traceRouteEntry *e, uint16_t handle, const char *index,
                             const char *name, int32_t mode);

// The non-free session with this key, or null. Strings must not be null.
traceRouteEntry *traceRouteKeyFind(const char *index, const char *name);

// 1 for a running session, else 0: the operStatus of the request and progress views.
inline uint32_t traceRouteOperStatus(const traceRouteEntry *entry) {
  return entry->state == TRACEROUTE_STATE_RUNNING ? 1 : 0;
}
