// Traceroute engine: the session table, its records and the engine operations.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "osapi.h"
#include "zefoapi.h"

constexpr int TRACEROUTE_MAX_SESSIONS = 16;
constexpr int TRACEROUTE_MAX_HOPS = 29;  // slots of the per-session hop ring
constexpr int TRACEROUTE_KEY_LEN = 32;   // owner index and test name, NUL included

// Session states: 0 free, 1 allocated, 2 running, 3..8 completed with that reason.
enum traceRouteState : uint32_t {
  TRACEROUTE_STATE_FREE = 0,
  TRACEROUTE_STATE_ALLOCATED = 1,
  TRACEROUTE_STATE_RUNNING = 2,
  TRACEROUTE_DONE_ENDED = 3,        // destination reached, or ended
  TRACEROUTE_DONE_MAX_FAIL = 4,     // consecutive-failure limit
  TRACEROUTE_DONE_MAX_TTL = 5,      // maximum TTL
  TRACEROUTE_DONE_UNREACHABLE = 6,  // destination unreachable
  TRACEROUTE_DONE_FRAG_NEEDED = 7,  // fragmentation needed
  TRACEROUTE_DONE_SOCK_ERROR = 8,   // exception condition on the ICMP socket
};

// Per-probe result report: probes per hop, TTL, responder, hop index, probe number, RTT (us), code.
using traceRouteCallback_t = int (*)(uint16_t probePerHop, int32_t ttl, uint32_t addr,
                                     uint16_t hop, uint16_t probe, uint32_t rtt, uint8_t code);

struct traceRouteTime {
  int32_t sec;
  int32_t usec;
};

struct traceRouteHop {
  int32_t status;  // 0 none, 3 destination reached, 6 unreachable, 7 fragmentation needed
  uint32_t addr;   // latest responder, host order; 0 while none
  uint32_t minRtt;
  uint32_t maxRtt;
  uint32_t sumRtt;
  uint32_t probeSent;
  uint32_t probeRecvd;
  uint32_t reserved;
  uint16_t ttl;
  char code;  // response code of the latest finished probe; 0 before the first
};

struct traceRouteEntry {
  char index[TRACEROUTE_KEY_LEN];
  char name[TRACEROUTE_KEY_LEN];
  uint32_t state;
  uint16_t handle;
  int32_t udpSock;
  int32_t icmpSock;
  uint32_t asyncMode;
  uint32_t vrId;
  uint32_t ipDa;  // host order
  uint16_t probeSize;
  uint16_t probePerHop;
  uint32_t probeInterval;  // microseconds
  uint16_t port;           // host order
  int32_t dontFrag;
  uint16_t maxTtl;
  uint16_t initTtl;
  uint16_t maxFail;
  uint32_t srcAddr;  // host order, 0 for none
  traceRouteCallback_t callback;
  uint16_t currTtl;
  uint16_t currProbeCount;
  uint16_t testAttempt;
  uint16_t testSuccess;
  uint16_t failCount;
  uint32_t timer;  // microseconds before the outstanding probe times out
  traceRouteTime sendTime;
  uint16_t currHopCount;
  traceRouteHop hops[TRACEROUTE_MAX_HOPS];
  // Local port of udpSock, host order, known once the sockets are open (it is bound). Replies
  // must quote it: every raw ICMP socket of the host sees every other session's replies.
  uint16_t udpPort;
  // Starts of this record: a synchronous driver drives only the run it started, not a later one
  // that another thread began after ending it.
  uint32_t startCount;
};

// Field widths are part of the record's contract with every query and the RPC views.
#define TR_WIDTH(rec, field, bytes) \
  static_assert(sizeof(decltype(rec::field)) == (bytes), #rec "." #field " width")
TR_WIDTH(traceRouteHop, status, 4);
TR_WIDTH(traceRouteHop, addr, 4);
TR_WIDTH(traceRouteHop, minRtt, 4);
TR_WIDTH(traceRouteHop, reserved, 4);
TR_WIDTH(traceRouteHop, ttl, 2);
TR_WIDTH(traceRouteHop, code, 1);
TR_WIDTH(traceRouteEntry, index, 32);
TR_WIDTH(traceRouteEntry, name, 32);
TR_WIDTH(traceRouteEntry, state, 4);
TR_WIDTH(traceRouteEntry, handle, 2);
TR_WIDTH(traceRouteEntry, udpSock, 4);
TR_WIDTH(traceRouteEntry, icmpSock, 4);
TR_WIDTH(traceRouteEntry, asyncMode, 4);
TR_WIDTH(traceRouteEntry, vrId, 4);
TR_WIDTH(traceRouteEntry, ipDa, 4);
TR_WIDTH(traceRouteEntry, probeSize, 2);
TR_WIDTH(traceRouteEntry, probePerHop, 2);
TR_WIDTH(traceRouteEntry, probeInterval, 4);
TR_WIDTH(traceRouteEntry, port, 2);
TR_WIDTH(traceRouteEntry, dontFrag, 4);
TR_WIDTH(traceRouteEntry, maxTtl, 2);
TR_WIDTH(traceRouteEntry, initTtl, 2);
TR_WIDTH(traceRouteEntry, maxFail, 2);
TR_WIDTH(traceRouteEntry, srcAddr, 4);
TR_WIDTH(traceRouteEntry, currTtl, 2);
TR_WIDTH(traceRouteEntry, currProbeCount, 2);
TR_WIDTH(traceRouteEntry, testAttempt, 2);
TR_WIDTH(traceRouteEntry, testSuccess, 2);
TR_WIDTH(traceRouteEntry, failCount, 2);
TR_WIDTH(traceRouteEntry, timer, 4);
TR_WIDTH(traceRouteEntry, sendTime, 8);
TR_WIDTH(traceRouteEntry, currHopCount, 2);
#undef TR_WIDTH
static_assert(offsetof(traceRouteEntry, name) == 32 && offsetof(traceRouteEntry, state) == 64,
              "the key leads the record");

// ---- Process identity (start-up) ----
extern int32_t vrfId;
extern char vrfName[65];
extern zefoapiClientHandle_t clientHandle;

int32_t vrfIdGet(void);
constexpr size_t TRACEROUTE_ARG_PREFIX_LEN = 11;  // "traceroute-", not examined
constexpr size_t TRACEROUTE_CLIENT_NAME_LEN = 16;  // "traceroute-%d", cut to 15 and a NUL
// Parses the first argument "traceroute-<vrf id>" and forms the client name. 0 on success;
// 1 when the argument is missing or shorter than its prefix (nothing is written then).
int traceRouteArgParse(const char *arg, int32_t *id, char *clientName, size_t nameSize);
// Runs the session table initialisation, then idles for ever.
void traceroute_run(void);
// Default per-probe callback: forwards the report to the management client. 0 accepted, 1 not.
int traceRouteAppCallback(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop,
                          uint16_t probe, uint32_t rtt, uint8_t code);

// ---- Session table (all guarded by traceRouteSema_g) ----
extern traceRouteEntry *traceRouteTable_g;
extern osapiSema_t traceRouteSema_g;
extern uint32_t traceRouteCount;          // running asynchronous sessions
extern pthread_t traceRouteAsyncTaskId;   // 0 when no asynchronous task runs

// 1 when the table and its mutex are ready, 0 on failure. Takes the mutex itself.
int traceRouteProcessInit(void);
// True once traceRouteProcessInit has succeeded; nothing may touch the table before.
bool traceRouteTableReady(void);
// Takes traceRouteSema_g: 0 when held, 1 when the table does not exist (nothing taken).
int traceRouteLock(void);
void traceRouteUnlock(void);
// Holds traceRouteSema_g for the scope, so no early return can leave it held. held is false
// while the table does not exist: then nothing was taken and nothing is given back.
struct traceRouteLockGuard {
  const bool held;
  traceRouteLockGuard() : held(traceRouteLock() == 0) {}
  ~traceRouteLockGuard() {
    if (held) traceRouteUnlock();
  }
  traceRouteLockGuard(const traceRouteLockGuard &) = delete;
  traceRouteLockGuard &operator=(const traceRouteLockGuard &) = delete;
};
// Stores the record of a slot (0..15, unchecked). Caller holds the mutex.
void traceRouteGetEntry(uint16_t slot, traceRouteEntry **entry);
// 0 for a valid handle; always stores the record of slot handle & 15. Caller holds the mutex.
int traceRouteHandleToEntry(uint16_t handle, traceRouteEntry **entry);
// Completes a running session with a reason 3..8: 0 done, 1 when it was not running.
int traceRouteDone(traceRouteEntry *entry, uint32_t reason);

// ---- Session ownership (callers hold traceRouteSema_g unless noted) ----
// The uid that allocated each slot's session, beside the table (the record keeps its layout).
extern uid_t traceRouteOwner_g[TRACEROUTE_MAX_SESSIONS];
// Where the uid of the caller of an operation comes from: the RPC service sets the sender of
// the request being served; null restores the default, the daemon's own effective uid.
void traceRouteCallerUidSourceSet(uid_t (*source)(void));
uid_t traceRouteCallerUid(void);  // any thread, no mutex needed
// True when the caller may configure, start, end or free the session of this slot (the low 4
// bits of the argument): its owner, root, or the daemon's own uid.
bool traceRouteMayChange(uint16_t slot);
// Handle validation of an operation that changes the session: as traceRouteHandleToEntry, and
// a session the caller may not change fails the same way ("Invalid handle." logged).
int traceRouteHandleToOwnEntry(uint16_t handle, traceRouteEntry **entry);

// ---- Probe engine (callers hold traceRouteSema_g unless noted) ----
constexpr uint32_t TRACEROUTE_BUF_SIZE = 40000;  // send and receive buffer per probe / message
constexpr uint16_t TRACEROUTE_CODE_TIME_EXCEEDED = 0xFFFE;  // reply code of ICMP time exceeded

// Opens the session's raw ICMP and UDP sockets: 0 when both are ready, 1 (none left open, errno
// that of the failing call) else.
int traceRouteCreateSock(traceRouteEntry *entry);
// Counts and sends the next probe: 0 when counted (even if the send failed), 1 when none prepared.
int traceRouteSendProbe(traceRouteEntry *entry);
// Reads one ICMP message: 0 when it answered the outstanding probe, 1 otherwise.
int traceRouteRxPdu(traceRouteEntry *entry);
// Closes the outstanding probe (answered or timed out): 1 when the failure limit was reached.
int traceRouteProbeEnd(traceRouteEntry *entry, int32_t timedOut, uint16_t code, uint32_t rtt);
// Timer step of a pass: 0 while the session goes on, 1 when its driver must stop.
int traceRouteProcessTimer(uint32_t elapsed, traceRouteEntry *entry);
// Starts a session; a synchronous one returns 0 after completion. Takes the mutex itself.
int traceRouteStart(uint16_t handle);
// True when the handle names a synchronous session, whose start would run the trace in the
// calling thread. Logs nothing; takes the mutex itself.
bool traceRouteStartIsSync(uint16_t handle);
// Drives a synchronous session until it is no longer running; returns 0. Called without the mutex.
int traceRouteSync(traceRouteEntry *entry);
// Counts one more asynchronous session and creates the task for the first: 0, or 1 with errno
// the thread creation's error.
int traceRouteAsync(void);
// Makes the descriptor that wakes the asynchronous task when a session registers (once; a
// failure is logged and new sessions then wait for the task's wait). Mutex held.
void traceRouteWakeInit(void);
// Body of the asynchronous task's thread (created detached); returns null.
void *traceRouteASyncTask(void *arg);
// Completes every running session with reason 3, frees every slot, stops the task. Returns 0.
int traceRouteCnfgrUconfigPhase2Process(void);
