// Who may change a session: the user that allocated it, root and the daemon's own user.
#include <unistd.h>

#include "traceroute.h"
#include "traceroute_log.h"

namespace {

uid_t ownUid(void) { return geteuid(); }

uid_t (*callerUidSource)(void) = ownUid;

}  // namespace

uid_t traceRouteOwner_g[TRACEROUTE_MAX_SESSIONS];

void traceRouteCallerUidSourceSet(uid_t (*source)(void)) {
  callerUidSource = source != nullptr ? source : ownUid;
}

uid_t traceRouteCallerUid(void) { return callerUidSource(); }

bool traceRouteMayChange(uint16_t slot) {
  uid_t caller = traceRouteCallerUid();
  return caller == 0 || caller == geteuid() || caller == traceRouteOwner_g[slot & 15];
}

int traceRouteHandleToOwnEntry(uint16_t handle, traceRouteEntry **entry) {
  if (traceRouteHandleToEntry(handle, entry) != 0) return 1;
  if (traceRouteMayChange(handle)) return 0;
  // To a caller that may not change it, another user's session is no session at all.
  TR_LOG_CORE(4, "Invalid handle");
  return 1;
}
