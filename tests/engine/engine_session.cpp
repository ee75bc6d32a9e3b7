#include "engine_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "proc_runner.h"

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
  EXPECT_EQ(traceRouteLock(), 0);
  uint16_t handle = 0xFFFF;
  for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(slot, &e);
    if (e->state != TRACEROUTE_STATE_FREE) continue;
    handle = static_cast<uint16_t>(e->handle + 16);
    memset(e, 0, sizeof *e);
    e->handle = handle;
    e->asyncMode = mode == 1 ? 0 : 1;
    e->ipDa = dst;
    e->probePerHop = 3;
    e->probeInterval = 3000000;
    e->port = 33434;
    e->maxTtl = 30;
    e->initTtl = 1;
    e->maxFail = 5;
    e->callback = recordReport;
    e->currTtl = 1;
    for (traceRouteHop &h : e->hops) h.minRtt = 0xFFFFFFFF;
    e->hops[0].ttl = 1;
    e->state = TRACEROUTE_STATE_ALLOCATED;
    break;
  }
  traceRouteUnlock();
  EXPECT_NE(handle, 0xFFFF) << "session table full";
  return handle;
}

void sessionEdit(uint16_t handle, const std::function<void(traceRouteEntry &)> &fn) {
  EXPECT_EQ(traceRouteLock(), 0);
  traceRouteEntry *e = nullptr;
  traceRouteGetEntry(handle & 15, &e);
  fn(*e);
  traceRouteUnlock();
}

traceRouteEntry sessionSnapshot(uint16_t handle) {
  traceRouteEntry copy{};
  sessionEdit(handle, [&](traceRouteEntry &e) { copy = e; });
  return copy;
}

bool sessionWaitDone(uint16_t handle, int timeoutMs) {
  return waitFor(timeoutMs,
                 [&] { return sessionSnapshot(handle).state > TRACEROUTE_STATE_RUNNING; });
}

pthread_t asyncTaskId() {
  EXPECT_EQ(traceRouteLock(), 0);
  pthread_t id = traceRouteAsyncTaskId;
  traceRouteUnlock();
  return id;
}
