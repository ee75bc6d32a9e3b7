// Debug-shell commands that create sessions: the run, the random runs and load, the fixed test.
#include "traceroute_debug.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqproc_devshell.h"
#include "osapi.h"
#include "traceroute.h"
#include "traceroute_api.h"

// Creates traceroute sessions through the session API with given, random or fixed values; each
// route goes through dbgTraceRouteExec, which allocates a session under a numbered key, applies
// the parameters and starts it. Random runs leave their handles in traceRouteHandles, where the
// random frees of the load loop pick them up. Threads of synchronous runs write that array while
// the loop reads it, so its elements are atomic. The fixed test instead keeps its handle to itself
// and releases its session before it returns.
std::atomic<uint16_t> traceRouteHandles[16];

namespace {

constexpr char kDebugIndex[] = "dbgTraceRoute";
constexpr uint32_t kKeySize = 32;
constexpr uint32_t kRandomLoadPauseMs = 100;

// Every further destination is in 127.0.0.0/8, so random load never leaves the host.
constexpr const char *kRandomDest[4] = {"127.0.0.1", "127.0.0.2", "127.0.1.1", "127.10.20.30"};

struct Setter {
  int32_t (*set)(uint16_t handle, uint16_t value);
  const char *failure;
};

// In the order they are applied; the destination comes first, on its own.
constexpr Setter kSetters[] = {
    {traceRouteProbePerHopSet, "Error in setting probePerHop"},
    {traceRouteProbeIntervalSet, "Error in setting porbeInterval"},
    {traceRouteDestPortSet, "Error in setting destination port"},
    {traceRouteMaxTtlSet, "Error in setting maxTtl"},
    {traceRouteInitTtlSet, "Error in setting initTtl"},
};

// Pairs values[i] with kSetters[i] by position, so the caller's list must follow the table:
// probes, interval, port, maxTtl, initTtl. A setter that fails prints its message and the
// remaining ones still run.
void applySetters(uint16_t handle, uint32_t ipDa, const uint16_t (&values)[5]) {
  if (traceRouteDestAddrSet(handle, ipDa) != 0) puts("Error in setting dest addr");
  for (size_t i = 0; i < sizeof kSetters / sizeof kSetters[0]; i++) {
    if (kSetters[i].set(handle, values[i]) != 0) puts(kSetters[i].failure);
  }
}

uint32_t hostAddr(const char *dotted) { return ntohl(inet_addr(dotted)); }

// The random run of both modes; 0 and *handle on success.
int32_t randomRun(bool sync, uint16_t *handle) {
  uint32_t ipDa = hostAddr(kRandomDest[rand() & 3]);
  // The mask keeps 0 to 7, so a random run may also ask for zero probes or a zero interval.
  uint16_t probes = static_cast<uint16_t>(rand() & 7);
  uint16_t interval = static_cast<uint16_t>(rand() & 7);
  uint16_t port = static_cast<uint16_t>(rand() & 0xFFFF);
  uint16_t maxTtl = static_cast<uint16_t>(rand() & 0x31);
  printf("Calling %s dbgTraceRouteSync with addr = %x count = %d interval = %d\n",
         sync ? "SYNC" : "ASYNC", ipDa, probes, interval);
  int32_t rc = dbgTraceRouteExec(sync, ipDa, probes, interval, port, maxTtl, 0, handle);
  // The low four bits of the handle choose the slot: 0x23 goes to slot 3 and replaces an earlier
  // handle ending in 3. After a failed run nothing is stored, as dbgTraceRouteExec has already
  // given up the session.
  if (rc == 0) traceRouteHandles[*handle & 15].store(*handle);
  return rc;
}

void randomFree() {
  // A slot no run has filled yet gives 0, and since slots keep their value, the same handle can be
  // drawn again after it was freed.
  uint16_t handle = traceRouteHandles[rand() & 15].load();
  printf("Calling traceRouteFree with handle = %x\n", handle);
  traceRouteFree(handle);
}

// The thread is detached (nobody joins it) and prints where its creator prints.
void randomSyncThread() {
  pthread_t tid;
  // A synchronous run lasts until its session ends, so it gets its own thread; run inline, it
  // would stall the load loop. The create call returns the error number itself, hence
  // strerror(rc).
  int rc = kqproc_devshell_thread_create(&tid, dbgTraceRouteSync, nullptr);
  if (rc != 0) printf("Could not create task errno = %d:%s\n", rc, strerror(rc));
}

}  // namespace

int32_t dbgTraceRouteExec(bool mode, uint32_t ipDa, uint16_t probes, uint16_t interval,
                          uint16_t port, uint16_t maxTtl, uint16_t initTtl, uint16_t *handle) {
  static std::atomic<uint32_t> sessionNum{0};
  char index[kKeySize] = {};
  char name[kKeySize] = {};
  memcpy(index, kDebugIndex, sizeof kDebugIndex);
  // Threads can get here at the same time, so the number is taken atomically and no two calls
  // share one until the counter wraps. It is used up even if the allocation then fails. The buffer
  // starts zeroed, so number 7 gives "7" followed by 31 zero bytes; dbgTraceRouteHandleGet
  // rebuilds the same key to find the session.
  snprintf(name, sizeof name, "%u", sessionNum.fetch_add(1));
  bufDesc indexDesc{kKeySize, index};
  bufDesc nameDesc{kKeySize, name};

  int32_t rc = traceRouteAlloc(&indexDesc, &nameDesc, mode ? 1 : 0, handle);
  if (rc != 0) {
    puts("Error in allocating session");
    return rc;
  }
  printf("Handle for session is 0x%x\n", *handle);
  applySetters(*handle, ipDa, {probes, interval, port, maxTtl, initTtl});
  rc = traceRouteStart(*handle);
  // On success the session stays allocated and the caller must free it through *handle. After a
  // failed start it is freed below, and *handle still holds the old value, which must not be used.
  if (rc == 0) return 0;
  puts("Error in starting session");
  traceRouteFree(*handle);
  return rc;
}

void *dbgTraceRouteSync(void * /*arg*/) {
  uint16_t handle = 0;
  randomRun(true, &handle);
  pthread_cancel(pthread_self());
  return nullptr;
}

int32_t dbgTraceRouteASync(void) {
  uint16_t handle = 0;
  int32_t rc = randomRun(false, &handle);
  return rc == 0 ? handle : rc;
}

void dbgTraceRouteRandom(uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // Two random bits choose the action; the fourth value leaves the round with just its pause.
    switch (rand() & 3) {
      case 0: randomSyncThread(); break;
      case 1: dbgTraceRouteASync(); break;
      case 2: randomFree(); break;
      default: break;
    }
    // Rounds 0, 16, 32 and so on print the table, so a count of 20 prints it twice.
    if (i % 16 == 0) dbgTraceRouteShowTable();
    osapiSleepMSec(kRandomLoadPauseMs);
  }
}

int32_t dbgTraceRouteTest(const char *dest) {
  if (dest == nullptr) return 1;
  // inet_addr reads a text that is no address as 255.255.255.255, the broadcast address, and
  // inet_aton accepts what follows a blank; only a whole dotted quad is taken.
  in_addr parsed{};
  if (inet_pton(AF_INET, dest, &parsed) != 1) {
    printf("dbgTraceRouteTest: \"%s\" is not an IPv4 address\n", dest);
    return 1;
  }
  uint32_t ipDa = ntohl(parsed.s_addr);
  printf("Calling %s with addr = %x addr_str = %s count = %d interval = %d\n\n",
         "dbgTraceRouteTest", ipDa, dest, 3, 3);
  uint16_t handle = 0;
  int32_t rc = dbgTraceRouteExec(true, ipDa, 3, 3, 33434, 30, 1, &handle);
  // No release is needed here: either no session was allocated, or dbgTraceRouteExec freed it when
  // the start failed.
  if (rc != 0) {
    printf("Traceroute Failed %s %d", "dbgTraceRouteTest", 713);
    return rc;
  }
  uint32_t operStatus = 0;
  uint16_t currTtl = 0, currHopCount = 0, currProbeCount = 0, testAttempt = 0, testSuccess = 0;
  // The run was synchronous, so these are its final figures. A failed query is reported but does
  // not skip the release, and the command's result is then that of traceRouteFree.
  if (traceRouteQuery(handle, &operStatus, &currTtl, &currHopCount, &currProbeCount, &testAttempt,
                      &testSuccess) != 0) {
    printf("Traceroute Failed %s %d", "dbgTraceRouteTest", 707);
  } else {
    printf("Hop Count = %d Last TTL = %d Test attempt = %d Test Success = %d", currHopCount,
           currTtl, testAttempt, testSuccess);
  }
  return traceRouteFree(handle);
}
