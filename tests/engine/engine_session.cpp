/*
 * Wraps the engine's session calls for the tests. A new session gets recordReport as its callback,
 * so the reports of all sessions gather in one vector, which reportsLock guards and reportsTake
 * empties. Reads and changes of a session's record go through sessionEdit, which holds the
 * engine's mutex while the caller's function runs; snapshots and the wait for the end are built on
 * it.
 */
#include "engine_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "proc_runner.h"
#include "traceroute_api.h"

namespace {
std::mutex reportsLock;
std::vector<ProbeReport> reports;
}  // namespace

int recordReport(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                 uint32_t rtt, uint8_t code) {
  std::lock_guard<std::mutex> g(reportsLock);
  reports.push_back({probePerHop, ttl, addr, hop, probe, rtt, static_cast<char>(code)});
  return 0;
}

std::vector<ProbeReport> reportsTake() {
  std::lock_guard<std::mutex> g(reportsLock);
  std::vector<ProbeReport> out;
  out.swap(reports);
  return out;
}

uint16_t sessionAlloc(int32_t mode, uint32_t dst) {
  // Keys only need to differ among the sessions alive at once.
  static std::atomic<unsigned> serial{0};
  char index[TRACEROUTE_KEY_LEN] = "engine";
  char name[TRACEROUTE_KEY_LEN];
  snprintf(name, sizeof name, "s%u", serial++);
  bufDesc indexDesc{sizeof index, index}, nameDesc{sizeof name, name};
  uint16_t handle = 0xFFFF;
  EXPECT_EQ(traceRouteAlloc(&indexDesc, &nameDesc, mode, &handle), 0) << "session table full";
  EXPECT_EQ(traceRouteDestAddrSet(handle, dst), 0);
  // Set before any start, so no probe report can miss the recorder.
  sessionEdit(handle, [](traceRouteEntry &e) { e.callback = recordReport; });
  return handle;
}

void sessionEdit(uint16_t handle, const std::function<void(traceRouteEntry &)> &fn) {
  traceRouteLockGuard guard;
  EXPECT_TRUE(guard.held);
  traceRouteEntry *e = nullptr;
  // The low four bits of a handle select the table slot: handle 16 is slot 0, handle 17 slot 1.
  traceRouteGetEntry(handle & 15, &e);
  fn(*e);
}

traceRouteEntry sessionSnapshot(uint16_t handle) {
  traceRouteEntry copy{};
  sessionEdit(handle, [&](traceRouteEntry &e) { copy = e; });
  return copy;
}

bool sessionWaitDone(uint16_t handle, int timeoutMs) {
  // Each poll takes the mutex afresh and releases it, so the trace can go on between polls.
  return waitFor(timeoutMs,
                 [&] { return sessionSnapshot(handle).state > TRACEROUTE_STATE_RUNNING; });
}

pthread_t asyncTaskId() {
  traceRouteLockGuard guard;
  EXPECT_TRUE(guard.held);
  return traceRouteAsyncTaskId;
}
