// Sessions for the engine tests: allocation defaults, a recording callback, snapshots.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "traceroute.h"

struct ProbeReport {
  uint16_t probePerHop;
  int32_t ttl;
  uint32_t addr;
  uint16_t hop;
  uint16_t probe;
  uint32_t rtt;
  char code;
};

// Allocates a session (traceRouteAlloc under a fresh key) to dst with the recording callback;
// mode 1 synchronous, other values asynchronous.
uint16_t sessionAlloc(int32_t mode, uint32_t dst);
// Runs fn on the session's record with the mutex held.
void sessionEdit(uint16_t handle, const std::function<void(traceRouteEntry &)> &fn);
traceRouteEntry sessionSnapshot(uint16_t handle);
// Waits until the session has left state 2; false after timeoutMs.
bool sessionWaitDone(uint16_t handle, int timeoutMs);
pthread_t asyncTaskId();

// Reports of the recording callback since the last take, of every session.
std::vector<ProbeReport> reportsTake();
int recordReport(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                 uint32_t rtt, uint8_t code);
