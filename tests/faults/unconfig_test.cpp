// Unconfigure while sessions of both modes trace through a real network: everything stops, every
// slot is free, nothing is reported afterwards, no descriptor is left open, and the engine serves
// a new session afterwards.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "netns.h"
#include "proc_runner.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "zefoapi_scripted.h"

namespace {

// Probes to the destination vanish, so each session keeps probing until it is stopped.
constexpr char kDropProbes[] =
    "table inet trfault {\n chain in {\n type filter hook input priority 0;\n"
    " udp dport 33434-33999 drop\n }\n}";

int openDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) n++;
    closedir(d);
  }
  return n;
}

uint16_t allocSession(const char *name, int32_t mode, uint32_t dst, uint16_t maxFail) {
  char index[] = "faults";
  char test[32];
  snprintf(test, sizeof test, "%s", name);
  bufDesc i{sizeof index, index}, n{sizeof test, test};
  uint16_t handle = 0;
  EXPECT_EQ(traceRouteAlloc(&i, &n, mode, &handle), 0) << name;
  EXPECT_EQ(traceRouteDestAddrSet(handle, dst), 0);
  EXPECT_EQ(traceRouteProbeIntervalSet(handle, 1), 0);
  EXPECT_EQ(traceRouteProbePerHopSet(handle, 1), 0);
  EXPECT_EQ(traceRouteMaxFailSet(handle, maxFail), 0);
  return handle;
}

struct Progress {
  int32_t rc;
  uint32_t operStatus;
  uint16_t testAttempt;
};

Progress progress(uint16_t handle) {
  Progress p{};
  uint16_t ttl, hops, probes, success;
  p.rc = traceRouteQuery(handle, &p.operStatus, &ttl, &hops, &probes, &p.testAttempt, &success);
  return p;
}

uint32_t stateOf(uint16_t handle) {
  traceRouteLockGuard guard;
  if (!guard.held) return TRACEROUTE_STATE_FREE;
  traceRouteEntry *e = nullptr;
  traceRouteGetEntry(handle & 15, &e);
  return e->state;
}

size_t reportsSoFar() {
  size_t n = 0;
  for (const zefoScriptCall &c : zefoScriptCalls()) n += c.name == "callback";
  return n;
}

TEST(UnconfigureTest, StopsSessionsOfBothModesAndFreesEverySlot) {
  NetnsChain net(1);
  ASSERT_TRUE(net.ok());
  ASSERT_TRUE(net.node(net.destination()).nft(kDropProbes));
  const std::string client = net.node(0).name();
  zefoScriptSet({});
  ASSERT_EQ(traceRouteProcessInit(), 1);
  const int fdsBefore = openDescriptors();

  // Sockets belong to the namespace of the thread that starts the session.
  uint16_t sync = allocSession("sync", 1, net.destAddr(), 255);
  std::promise<int> syncDone;
  std::future<int> syncResult = syncDone.get_future();
  std::thread driver([&] {
    NetnsEnter in(client);
    syncDone.set_value(in.ok() ? traceRouteStart(sync) : -1);
  });
  uint16_t async1 = allocSession("async1", 0, net.destAddr(), 255);
  uint16_t async2 = allocSession("async2", 2, net.destAddr(), 255);
  EXPECT_EQ(netnsRun(client, [&] { return traceRouteStart(async1) | traceRouteStart(async2); }), 0);

  // Past the router, so every session has an unanswered probe outstanding.
  bool probing = waitFor(8000, [&] {
    return progress(sync).testAttempt >= 3 && progress(async1).testAttempt >= 3 &&
           progress(async2).testAttempt >= 3;
  });
  EXPECT_TRUE(probing);
  for (uint16_t h : {sync, async1, async2}) EXPECT_EQ(progress(h).operStatus, 1u) << h;

  EXPECT_EQ(traceRouteCnfgrUconfigPhase2Process(), 0);
  const size_t reportsAtStop = reportsSoFar();
  EXPECT_GE(reportsAtStop, 6u) << "per session: the router's answer and a timeout";
  ASSERT_EQ(syncResult.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the synchronous driver did not return";
  EXPECT_EQ(syncResult.get(), 0);
  driver.join();

  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
      traceRouteEntry *e = nullptr;
      traceRouteGetEntry(slot, &e);
      EXPECT_EQ(e->state, TRACEROUTE_STATE_FREE) << "slot " << slot;
    }
    EXPECT_EQ(traceRouteCount, 0u);
    EXPECT_EQ(traceRouteAsyncTaskId, pthread_t{0});
  }
  for (uint16_t h : {sync, async1, async2}) EXPECT_EQ(progress(h).rc, 1) << "handle " << h;
  EXPECT_EQ(openDescriptors(), fdsBefore) << "sockets left open";

  // A probe timeout later nothing has been reported for the stopped sessions.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(reportsSoFar(), reportsAtStop);

  // A fresh task serves the next session: the router answers at once.
  uint16_t after = allocSession("after", 0, NetnsChain::westAddr(1), 5);
  EXPECT_EQ(netnsRun(client, [&] { return traceRouteStart(after); }), 0);
  EXPECT_TRUE(waitFor(5000, [&] { return stateOf(after) == TRACEROUTE_DONE_ENDED; }));
  EXPECT_EQ(traceRouteFree(after), 0);
  EXPECT_TRUE(waitFor(2000, [&] {
    traceRouteLockGuard guard;
    return guard.held && traceRouteAsyncTaskId == pthread_t{0};
  })) << "the task did not end after its last session";
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

}  // namespace
