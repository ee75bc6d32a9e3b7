// Session start, the synchronous driver and unconfigure.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "traceroute_engine.h"
#include "traceroute_history.h"
#include "traceroute_log.h"

namespace {

bool running(const traceRouteEntry *entry) { return entry->state == TRACEROUTE_STATE_RUNNING; }

// What a synchronous driver drives: one run of one allocation of its slot.
struct syncRun_t {
  uint16_t handle;
  uint32_t startCount;
};

// While the driver waited, the slot may have been freed and reallocated, or the session ended
// and started again by another thread, which then drives it.
bool stillOurs(const traceRouteEntry *entry, syncRun_t run) {
  return entry->handle == run.handle && entry->startCount == run.startCount && running(entry);
}

void closeSock(int32_t *sock) {
  if (*sock > 0) close(*sock);
  *sock = -1;
}

// What a wait brought, for a running session, mutex held: the reply, the exception condition,
// then the timer step. 0 to go on, 1 to stop.
int syncServe(traceRouteEntry *entry, short revents, uint32_t elapsed) {
  if (traceRouteReadable(revents)) traceRouteRxPdu(entry);
  if (running(entry) && traceRouteException(revents)) {
    traceRouteDone(entry, TRACEROUTE_DONE_SOCK_ERROR);
  }
  if (!running(entry)) return 1;
  if (traceRouteProcessTimer(elapsed, entry) == 1) {
    if (running(entry)) traceRouteDone(entry, TRACEROUTE_DONE_ENDED);
    return 1;
  }
  return running(entry) ? 0 : 1;
}

// One pass of the synchronous driver, entered and left without the mutex: 0 to go on, 1 to stop.
int syncPass(traceRouteEntry *entry, syncRun_t run) {
  struct pollfd fd = {-1, TRACEROUTE_POLL_EVENTS, 0};
  uint32_t timeout = 0;
  {
    traceRouteLockGuard guard;
    if (!stillOurs(entry, run)) return 1;
    fd.fd = entry->icmpSock;
    timeout = entry->timer;
  }

  traceRouteTime before{}, after{};
  traceRouteNow(&before);
  int rc = traceRouteWait(&fd, 1, timeout);
  if (rc < 0) {
    TR_LOG_CORE(4, "Select Returns error %d in %s \n", rc, "traceRouteSync");
    traceRouteLockGuard guard;
    if (stillOurs(entry, run)) traceRouteDone(entry, TRACEROUTE_DONE_ENDED);
    return 1;
  }
  traceRouteNow(&after);
  uint32_t elapsed = traceRouteUsecBetween(&before, &after);

  short revents = rc > 0 ? fd.revents : short{0};
  traceRouteLockGuard guard;
  return stillOurs(entry, run) ? syncServe(entry, revents, elapsed) : 1;
}

int syncDrive(traceRouteEntry *entry, syncRun_t run) {
  while (syncPass(entry, run) == 0) {
  }
  return 0;
}

// Undoes a start whose task could not be created, so the session is not left without a driver.
void undoStart(traceRouteEntry *entry, uint32_t prevState) {
  traceRouteCount--;
  closeSock(&entry->udpSock);
  closeSock(&entry->icmpSock);
  entry->state = prevState;
}

int startLocked(uint16_t handle, bool *runSync) {
  traceRouteEntry *entry = nullptr;
  if (traceRouteHandleToOwnEntry(handle, &entry) != 0) return 1;
  if (entry->state == TRACEROUTE_STATE_FREE || entry->state == TRACEROUTE_STATE_RUNNING) {
    TR_LOG_CORE(4, "Invalid state - cannot start");
    return 1;
  }
  if (traceRouteCreateSock(entry) != 0) {
    traceRouteHistoryStartFailed(entry, errno);
    return 1;
  }
  uint32_t prevState = entry->state;
  entry->state = TRACEROUTE_STATE_RUNNING;
  entry->startCount++;
  if (entry->asyncMode != 1) {
    *runSync = true;
  } else if (traceRouteAsync() != 0) {
    traceRouteHistoryStartFailed(entry, errno);
    undoStart(entry, prevState);
    return 1;
  }
  // Completion moved currHopCount on to a slot nobody prepared (after a wrap, a stale hop 29
  // numbers back): the restart's probes go into a clean slot at the TTL they are sent with.
  if (prevState > TRACEROUTE_STATE_RUNNING) traceRouteHopPrepare(entry);
  return 0;
}

}  // namespace

int traceRouteStart(uint16_t handle) {
  // Only the driver's wait may be a cancellation point while a session is being started or driven.
  int oldCancel = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldCancel);
  int rc = 1;
  bool runSync = false;
  traceRouteEntry *entry = nullptr;
  syncRun_t run{};
  {
    traceRouteLockGuard guard;
    if (guard.held) {
      rc = startLocked(handle, &runSync);
      traceRouteGetEntry(handle & 15, &entry);
      run = {handle, entry->startCount};
    }
  }
  if (rc == 0 && runSync) rc = syncDrive(entry, run);
  pthread_setcancelstate(oldCancel, nullptr);
  return rc;
}

bool traceRouteStartIsSync(uint16_t handle) {
  traceRouteLockGuard guard;
  if (!guard.held) return false;
  traceRouteEntry *entry = nullptr;
  traceRouteGetEntry(handle & 15, &entry);
  return entry->handle == handle && entry->state != TRACEROUTE_STATE_FREE && entry->asyncMode != 1;
}

int traceRouteSync(traceRouteEntry *entry) {
  syncRun_t run{};
  {
    traceRouteLockGuard guard;
    run = {entry->handle, entry->startCount};
  }
  return syncDrive(entry, run);
}

int traceRouteCnfgrUconfigPhase2Process(void) {
  traceRouteLockGuard guard;
  if (!guard.held) return 0;
  for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    traceRouteEntry *entry = nullptr;
    traceRouteGetEntry(slot, &entry);
    if (entry->state == TRACEROUTE_STATE_RUNNING) traceRouteDone(entry, TRACEROUTE_DONE_ENDED);
    entry->state = TRACEROUTE_STATE_FREE;
  }
  // A task that was not waiting notices at its next pass that it is no longer the task.
  if (traceRouteAsyncTaskId != 0) {
    pthread_cancel(traceRouteAsyncTaskId);
    traceRouteAsyncTaskId = 0;
  }
  return 0;
}
