// Session management API: allocation, lookup and release, configuration, and the queries over
// sessions and hops. Every operation returns 0 on success and 1 on failure (or end of a walk) and
// writes its outputs only on success; traceRouteGetFirst empties its key and handle first.
// Output pointers must be valid. Key strings travel in bufDesc descriptors of which only the data
// pointer is used; a walk writes the found key back, so its key buffers must hold 32 bytes.
#pragma once
#include <cstdint>

#include "bufdesc.h"

struct traceRouteEntry;

constexpr uint16_t TRACEROUTE_HOP_WALK_START = 0xFFFF;  // hopIndex that starts a hop walk
constexpr uint16_t TRACEROUTE_PROBE_SIZE_MAX = 39936;   // largest payload, fits the send buffer

// ---- Allocation, lookup and release ----

// Creates a session in state 1 under the key; mode 1 runs it synchronously, others asynchronously.
int32_t traceRouteAlloc(bufDesc *index, bufDesc *name, int32_t mode, uint16_t *handle);
// Finds the handle of the non-free session with this key; null key strings are rejected.
int32_t traceRouteHandleGet(bufDesc *index, bufDesc *name, uint16_t *handle);
// Completes a running session with reason 3; it keeps its slot and its results.
int32_t traceRouteSessionEnd(uint16_t handle);
// Completes the session if it runs, then frees its slot.
int32_t traceRouteFree(uint16_t handle);
// Frees every completed session (states 3 to 8). Always 0.
int32_t traceRouteFlushDone(void);
// Writes the size of the session table (16). Always 0.
int32_t traceRouteMaxSessionsGet(uint32_t *count);

// ---- Configuration (any state but free) ----

// Destination IPv4 address, host order; any value.
int32_t traceRouteDestAddrSet(uint16_t handle, uint32_t ipDa);
// Virtual router id, 0 to 63.
int32_t traceRouteVrIdSet(uint16_t handle, uint16_t vrId);
// Probes sent at each TTL, 1 to 10.
int32_t traceRouteProbePerHopSet(uint16_t handle, uint16_t probePerHop);
// Probe timeout in whole seconds, 1 to 60; stored in microseconds.
int32_t traceRouteProbeIntervalSet(uint16_t handle, uint16_t probeInterval);
// UDP payload size in bytes, 0 to 39936.
int32_t traceRouteProbeSizeSet(uint16_t handle, uint16_t probeSize);
// UDP destination port, 1 to 65535.
int32_t traceRouteDestPortSet(uint16_t handle, uint16_t port);
// Highest TTL probed, 1 to 255.
int32_t traceRouteMaxTtlSet(uint16_t handle, uint16_t maxTtl);
// TTL of the first hop, 0 to 255; also sets the current TTL and the TTL of hop slot 0.
int32_t traceRouteInitTtlSet(uint16_t handle, uint16_t initTtl);
// Consecutive failed probes that end the session, 0 to 255.
int32_t traceRouteMaxFailSet(uint16_t handle, uint16_t maxFail);
// Source IPv4 address, host order; 0 for none.
int32_t traceRouteSourceAddrSet(uint16_t handle, uint32_t srcAddr);
// Don't-fragment setting, stored and reported as given.
int32_t traceRouteDontFragSet(uint16_t handle, int32_t dontFrag);
// Reads the destination IPv4 address, host order.
int32_t traceRouteDestAddrGet(uint16_t handle, uint32_t *ipDa);
// Reads the UDP payload size.
int32_t traceRouteProbeSizeGet(uint16_t handle, uint16_t *probeSize);
// Reads the highest TTL probed.
int32_t traceRouteMaxTtlGet(uint16_t handle, uint16_t *maxTtl);

// ---- Session queries ----

// The request view as one record, in the order the queries return it (probeInterval in seconds).
struct traceRouteReqView {
  uint16_t handle;
  uint32_t operStatus;
  uint16_t vrId;
  uint32_t ipDa;
  uint16_t probeSize;
  uint16_t probePerHop;
  uint16_t probeInterval;
  int32_t dontFrag;
  uint16_t port;
  uint16_t maxTtl;
  uint16_t initTtl;
  uint16_t maxFail;
  uint32_t srcAddr;
};

// Request view of the non-free session with this key (probeInterval in seconds).
int32_t traceRouteResultGet(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                            uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                            uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                            uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl,
                            uint16_t *maxFail, uint32_t *srcAddr);
// First session in key order with its key, handle and request view.
int32_t traceRouteGetFirst(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                           uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                           uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                           uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail,
                           uint32_t *srcAddr);
// Session after the key and handle given (in and out), whether or not that one still exists.
int32_t traceRouteGetNext(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                          uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                          uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                          uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail,
                          uint32_t *srcAddr);
// Same walk step as traceRouteGetNext, returning the next key and handle only.
int32_t traceRouteSessionHandleGetNext(bufDesc *index, bufDesc *name, uint16_t *handle);
// Progress of a session in any state but free.
int32_t traceRouteQuery(uint16_t handle, uint32_t *operStatus, uint16_t *currTtl,
                        uint16_t *currHopCount, uint16_t *currProbeCount, uint16_t *testAttempt,
                        uint16_t *testSuccess);

// ---- Hop queries (started sessions only) ----

// First hop of the window of readable hops.
int32_t traceRouteHopGetFirst(uint16_t handle, uint16_t *hopIndex, uint16_t *ttl, uint32_t *addr,
                              uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                              uint16_t *probeSent, uint16_t *probeRecvd);
// Hop after hopIndex (in and out; TRACEROUTE_HOP_WALK_START starts the walk).
int32_t traceRouteHopGetNext(uint16_t handle, uint16_t *hopIndex, uint16_t *ttl, uint32_t *addr,
                             uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                             uint16_t *probeSent, uint16_t *probeRecvd);
// One hop by number.
int32_t traceRouteHopGet(uint16_t handle, uint16_t hopIndex, uint16_t *ttl, uint32_t *addr,
                         uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt, uint16_t *probeSent,
                         uint16_t *probeRecvd);
// One hop by number with its status, reserved word and response code.
int32_t traceRouteHopGetEntry(uint16_t handle, uint16_t hopIndex, uint16_t *ttl, uint32_t *addr,
                              uint32_t *minRtt, uint32_t *maxRtt, uint32_t *avgRtt,
                              uint16_t *probeSent, uint16_t *probeRecvd, uint16_t *status,
                              uint16_t *reserved, uint16_t *code);

// ---- Internal helpers of the queries (callers hold traceRouteSema_g) ----

// Orders keys by owner index, then test name (strcmp, null as empty), then handle: <0, 0, >0.
int traceRouteCompareKey(const char *indexA, const char *nameA, uint16_t handleA,
                         const char *indexB, const char *nameB, uint16_t handleB);
// Replaces the key (two 32-byte buffers) and handle by the next greater one: 0, or 1 if none.
int traceRouteGetNextHandle(char *index, char *name, uint16_t *handle);
// Fills the 13 values of the request view from a record.
void traceRouteReqCopy(const traceRouteEntry *entry, uint16_t *handle, uint32_t *operStatus,
                       uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize, uint16_t *probePerHop,
                       uint16_t *probeInterval, int32_t *dontFrag, uint16_t *port,
                       uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail, uint32_t *srcAddr);
// Fills the 7 values of the progress view from a record.
void traceRouteRespCopy(const traceRouteEntry *entry, uint16_t *handle, uint32_t *operStatus,
                        uint16_t *currTtl, uint16_t *currHopCount, uint16_t *currProbeCount,
                        uint16_t *testAttempt, uint16_t *testSuccess);

// ---- Extension queries (RPC group 7) ----

struct traceRouteProbeRecord;

// The session's latest probes from fromSeq on (see traceRouteHistoryRead): at most maxRecords
// records into records, how many (count), whether the last is still open, the fromSeq of the next
// read and how many from fromSeq on were overwritten before being read. Any state but free.
int32_t traceRouteProbeHistoryGet(uint16_t handle, uint32_t fromSeq,
                                  traceRouteProbeRecord *records, uint32_t maxRecords,
                                  uint32_t *count, uint32_t *lastOpen, uint32_t *nextSeq,
                                  uint32_t *lost);
// The session's state as the engine holds it (1 allocated, 2 running, 3..8 completed with that
// reason) and the errno of its last failed start (0 if none since its allocation).
int32_t traceRouteCompletionGet(uint16_t handle, uint32_t *state, int32_t *startErrno);
// The daemon's VRF id and VRF name; the name's buffer must hold it (65 bytes hold any name).
int32_t traceRouteVrfGet(uint32_t *vrfIdOut, bufDesc *name);
