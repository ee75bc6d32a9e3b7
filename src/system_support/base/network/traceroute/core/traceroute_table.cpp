// The 16-slot session table, handle validation and session completion.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "traceroute.h"
#include "traceroute_history.h"
#include "traceroute_log.h"

traceRouteEntry *traceRouteTable_g = nullptr;
osapiSema_t traceRouteSema_g = nullptr;
uint32_t traceRouteCount = 0;
pthread_t traceRouteAsyncTaskId = 0;

namespace {
// Set once the table and its mutex exist; read without the mutex by every operation.
std::atomic<bool> tableReady{false};
}  // namespace

// Returns 1 on success and 0 on failure, the reverse of the lock and handle functions below;
// traceroute_run tests for 0.
int traceRouteProcessInit(void) {
  // A second initialisation (tests) reuses the block and the mutex rather than leaking them.
  if (traceRouteTable_g == nullptr) {
    traceRouteTable_g = static_cast<traceRouteEntry *>(
        calloc(TRACEROUTE_MAX_SESSIONS, sizeof(traceRouteEntry)));
    if (traceRouteTable_g == nullptr) {
      TR_LOG_CORE(1, "%s %d: %s : osapiMalloc failed\n", TRACEROUTE_CORE_FILE, __LINE__,
                  "traceRouteProcessInit");
      return 0;
    }
  }
  if (traceRouteSema_g == nullptr) {
    traceRouteSema_g = osapiSemaMCreate(0);
    if (traceRouteSema_g == nullptr) {
      TR_LOG_CORE(1, "Failure creating semaphore for traceRouteTable_g.");
      return 0;
    }
  }
  // On a repeated initialisation tableReady is already true, so other threads may be using the
  // slots being cleared.
  osapiSemaTake(traceRouteSema_g, KQ_WAIT_FOREVER);
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    memset(&traceRouteTable_g[i], 0, sizeof(traceRouteEntry));
    traceRouteTable_g[i].handle = i;
    traceRouteTable_g[i].state = TRACEROUTE_STATE_FREE;
    traceRouteHistoryReset(i);
    traceRouteOwner_g[i] = 0;
  }
  traceRouteCount = 0;
  traceRouteAsyncTaskId = 0;
  traceRouteWakeInit();
  // Pairs with the acquire load below: a thread that sees true also sees the table and mutex
  // pointers. Until then traceRouteLock fails instead of taking a null mutex.
  tableReady.store(true, std::memory_order_release);
  osapiSemaGive(traceRouteSema_g);
  return 1;
}

bool traceRouteTableReady(void) { return tableReady.load(std::memory_order_acquire); }

int traceRouteLock(void) {
  if (!traceRouteTableReady()) return 1;
  return osapiSemaTake(traceRouteSema_g, KQ_WAIT_FOREVER) == 0 ? 0 : 1;
}

void traceRouteUnlock(void) { osapiSemaGive(traceRouteSema_g); }

void traceRouteGetEntry(uint16_t slot, traceRouteEntry **entry) {
  *entry = &traceRouteTable_g[slot];
}

int traceRouteHandleToEntry(uint16_t handle, traceRouteEntry **entry) {
  // The low four bits pick the slot, then the whole handle must match: 0x23 looks at slot 3 and is
  // refused if that slot now holds 0x13. The entry is set even on failure, so callers must check
  // the result.
  traceRouteEntry *e = &traceRouteTable_g[handle & 15];
  *entry = e;
  if (e->handle == handle && e->state != TRACEROUTE_STATE_FREE) return 0;
  TR_LOG_CORE(4, "Invalid handle.");
  return 1;
}

int traceRouteDone(traceRouteEntry *entry, uint32_t reason) {
  // Makes completion happen once: a second call neither lowers the count nor closes descriptors
  // again.
  if (entry->state != TRACEROUTE_STATE_RUNNING) return 1;
  if (entry->asyncMode == 1) traceRouteCount--;
  // Turns the last hop's index into a count: ending on index 2 leaves 3.
  entry->currHopCount++;
  // The reason becomes the state, so it must be above TRACEROUTE_STATE_RUNNING to read as ended.
  entry->state = reason;
  if (entry->udpSock > 0) {
    close(entry->udpSock);
    entry->udpSock = -1;
  }
  if (entry->icmpSock > 0) {
    close(entry->icmpSock);
    entry->icmpSock = -1;
  }
  return 0;
}
