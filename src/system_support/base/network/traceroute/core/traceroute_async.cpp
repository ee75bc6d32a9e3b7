// The asynchronous task: one detached thread that multiplexes every asynchronous session.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "traceroute_engine.h"
#include "traceroute_log.h"

namespace {

// Readable while a session registered since the task last looked: the task's wait ends at once
// instead of at its nearest timer (up to 10 s). Made with the table; lives with the process, so
// that no task ever polls a descriptor another has closed.
int wakeFd = -1;

bool asyncRunning(const traceRouteEntry *entry) {
  return entry->asyncMode == 1 && entry->state == TRACEROUTE_STATE_RUNNING;
}

// What a pass waited on: a session restarted meanwhile has new sockets and only gets its timer.
struct waitSet_t {
  struct pollfd fds[TRACEROUTE_MAX_SESSIONS + 1];  // the sessions' sockets, then wakeFd
  uint16_t handle[TRACEROUTE_MAX_SESSIONS];
  int index[TRACEROUTE_MAX_SESSIONS];  // per slot: entry in fds, or -1
  nfds_t count;
  nfds_t sessions;  // entries of fds that are sessions' sockets
};

void wakeSignal(void) {
  uint64_t one = 1;
  if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
    // EAGAIN only: the counter is already far from 0, so the task is woken anyway.
  }
}

// Resets the counter once the task has looked at the sessions. Mutex held.
void wakeClear(const waitSet_t *set) {
  if (set->count == set->sessions || (set->fds[set->sessions].revents & POLLIN) == 0) return;
  uint64_t count = 0;
  if (read(wakeFd, &count, sizeof count) < 0) {
    // EAGAIN: nothing to clear.
  }
}

// Fills the set from the running sessions; returns the wait in microseconds. Mutex held.
uint32_t collect(waitSet_t *set) {
  uint32_t timeout = UINT32_MAX;
  set->count = 0;
  for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    traceRouteEntry *entry = nullptr;
    traceRouteGetEntry(slot, &entry);
    set->index[slot] = -1;
    if (!asyncRunning(entry)) continue;
    set->index[slot] = static_cast<int>(set->count);
    set->fds[set->count] = {entry->icmpSock, TRACEROUTE_POLL_EVENTS, 0};
    set->handle[set->count] = entry->handle;
    set->count++;
    if (entry->timer < timeout) timeout = entry->timer;
  }
  set->sessions = set->count;
  if (wakeFd >= 0) set->fds[set->count++] = {wakeFd, POLLIN, 0};
  return timeout > TRACEROUTE_TASK_WAIT_MAX ? TRACEROUTE_TASK_WAIT_MAX : timeout;
}

short eventsOf(const waitSet_t *set, uint16_t slot, const traceRouteEntry *entry) {
  int i = set->index[slot];
  if (i < 0 || set->handle[i] != entry->handle || set->fds[i].fd != entry->icmpSock) return 0;
  return set->fds[i].revents;
}

// Serves every asynchronous session once with the time the wait took. Mutex held.
void serve(const waitSet_t *set, uint32_t elapsed) {
  for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    traceRouteEntry *entry = nullptr;
    traceRouteGetEntry(slot, &entry);
    if (!asyncRunning(entry)) continue;
    short revents = eventsOf(set, slot, entry);
    if (traceRouteReadable(revents)) {
      traceRouteRxPdu(entry);
      if (entry->state != TRACEROUTE_STATE_RUNNING) continue;
    }
    if (traceRouteException(revents)) {
      traceRouteDone(entry, TRACEROUTE_DONE_SOCK_ERROR);
      continue;
    }
    if (traceRouteProcessTimer(elapsed, entry) == 1 && entry->state == TRACEROUTE_STATE_RUNNING) {
      traceRouteDone(entry, TRACEROUTE_DONE_ENDED);
    }
  }
}

// One pass: entered and left with the mutex held, given for the wait only.
void pass(waitSet_t *set) {
  uint32_t timeout = collect(set);
  osapiSemaGive(traceRouteSema_g);
  traceRouteTime before{}, after{};
  traceRouteNow(&before);
  int rc = traceRouteWait(set->fds, set->count, timeout);
  if (rc < 0) {
    for (nfds_t i = 0; i < set->count; i++) set->fds[i].revents = 0;
    TR_LOG_CORE(4, "Select Returns error %d in %s \n", rc, "traceRouteASyncTask");
  }
  traceRouteNow(&after);
  osapiSemaTake(traceRouteSema_g, KQ_WAIT_FOREVER);
  // Let go while it waited (its sessions ended, or unconfigure): a successor may serve them now.
  if (!pthread_equal(traceRouteAsyncTaskId, pthread_self())) return;
  wakeClear(set);
  serve(set, traceRouteUsecBetween(&before, &after));
}

}  // namespace

void traceRouteWakeInit(void) {
  if (wakeFd >= 0) return;
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    int err = errno;
    char text[128];
    TR_LOG_CORE(4, "Could not create the wake-up descriptor of traceRouteASyncTask err %d:%s\n",
                err, traceRouteErrText(err, text, sizeof text));
  }
}

int traceRouteAsync(void) {
  if (traceRouteCount++ != 0) {
    wakeSignal();  // the task serves the new session in the pass after its wait
    return 0;
  }
  // Nobody joins the task: detached, its resources go when it ends.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  int err = traceRouteThreadCreate_g.load()(&tid, &attr, traceRouteASyncTask, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    char text[128];
    TR_LOG_CORE(1, "Could not spawn traceRouteAsync task err %d:%s\n", err,
                traceRouteErrText(err, text, sizeof text));
    errno = err;  // the start keeps it as the session's start error
    return 1;
  }
  traceRouteAsyncTaskId = tid;
  return 0;
}

void *traceRouteASyncTask(void *) {
  // Cancellation stays off except in the wait, where the task holds nothing.
  int err = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  if (err != 0) {
    char text[128];
    TR_LOG_CORE(1, "unable enable cancelation for %s thread err %d:%s\n", "traceRouteASyncTask",
                err, traceRouteErrText(err, text, sizeof text));
  }
  pthread_t self = pthread_self();
  waitSet_t set;
  osapiSemaTake(traceRouteSema_g, KQ_WAIT_FOREVER);
  // A task that unconfigure let go (its id no longer stored) must not serve a successor's sessions.
  while (traceRouteCount != 0 && pthread_equal(traceRouteAsyncTaskId, self)) pass(&set);
  if (pthread_equal(traceRouteAsyncTaskId, self)) traceRouteAsyncTaskId = 0;
  osapiSemaGive(traceRouteSema_g);
  return nullptr;
}
