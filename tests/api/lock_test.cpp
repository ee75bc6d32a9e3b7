// Every session API call gives the session mutex back, on success and on each early return.
#include <thread>

#include "api_fixture.h"

namespace {

using ApiLock = ApiTest;

struct LockCase {
  const char *name;
  int32_t expected;      // the call's own result, to show which path it took
  int32_t (*call)(uint16_t allocated);  // allocated: a session in state 1, never started
};

constexpr uint16_t kBadHandle = 0xFFF7;

// Marks the session completed with no hop sent, so hop reads get past the state check.
uint16_t completed(uint16_t h) {
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  traceRouteGetEntry(h & 15, &e);
  e->state = TRACEROUTE_DONE_ENDED;
  return h;
}

int32_t hopGetAt(uint16_t h, uint16_t hopIndex) {
  uint16_t ttl = 0, sent = 0, recvd = 0;
  uint32_t addr = 0, rtt[3] = {};
  return traceRouteHopGet(h, hopIndex, &ttl, &addr, &rtt[0], &rtt[1], &rtt[2], &sent, &recvd);
}

int32_t hopNextAt(uint16_t h, uint16_t hopIndex) {
  uint16_t ttl = 0, sent = 0, recvd = 0;
  uint32_t addr = 0, rtt[3] = {};
  return traceRouteHopGetNext(h, &hopIndex, &ttl, &addr, &rtt[0], &rtt[1], &rtt[2], &sent, &recvd);
}

int32_t walk(bool first, const char *index) {
  Key i(index), n("");
  uint16_t handle = 0;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  int32_t df = 0;
  auto fn = first ? traceRouteGetFirst : traceRouteGetNext;
  return fn(&i.desc, &n.desc, &handle, &u32, &u16, &u32, &u16, &u16, &u16, &df, &u16, &u16, &u16,
            &u16, &u32);
}

const LockCase kCases[] = {
    {"alloc ok", 0,
     [](uint16_t) {
       Key i("b"), n("b");
       uint16_t h = 0;
       return traceRouteAlloc(&i.desc, &n.desc, 0, &h);
     }},
    {"alloc duplicate", 1,
     [](uint16_t) {
       Key i("a"), n("a");
       uint16_t h = 0;
       return traceRouteAlloc(&i.desc, &n.desc, 0, &h);
     }},
    {"set ok", 0, [](uint16_t h) { return traceRouteMaxTtlSet(h, 9); }},
    {"set bad handle", 1, [](uint16_t) { return traceRouteMaxTtlSet(kBadHandle, 9); }},
    {"get bad handle", 1,
     [](uint16_t) {
       uint32_t ip = 0;
       return traceRouteDestAddrGet(kBadHandle, &ip);
     }},
    {"query ok", 0,
     [](uint16_t h) {
       uint32_t s = 0;
       uint16_t v[5];
       return traceRouteQuery(h, &s, &v[0], &v[1], &v[2], &v[3], &v[4]);
     }},
    {"query bad handle", 1,
     [](uint16_t) {
       uint32_t s = 0;
       uint16_t v[5];
       return traceRouteQuery(kBadHandle, &s, &v[0], &v[1], &v[2], &v[3], &v[4]);
     }},
    {"hop of a session never started", 1, [](uint16_t h) { return hopGetAt(h, 0); }},
    {"hop ok", 0, [](uint16_t h) { return hopGetAt(completed(h), 0); }},
    {"hop above the last", 1, [](uint16_t h) { return hopGetAt(completed(h), 5); }},
    {"hop walk past the last", 1, [](uint16_t h) { return hopNextAt(completed(h), 0); }},
    {"walk first ok", 0, [](uint16_t) { return walk(true, ""); }},
    {"walk past the end", 1, [](uint16_t) { return walk(false, "zzz"); }},
    {"lookup miss", 1,
     [](uint16_t) {
       Key i("none"), n("none");
       uint16_t h = 0;
       return traceRouteHandleGet(&i.desc, &n.desc, &h);
     }},
    {"end bad handle", 1, [](uint16_t) { return traceRouteSessionEnd(kBadHandle); }},
    {"flush", 0, [](uint16_t) { return traceRouteFlushDone(); }},
    {"free ok", 0, [](uint16_t h) { return traceRouteFree(h); }},
};

TEST_F(ApiLock, EveryCallGivesTheMutexBack) {
  for (const LockCase &c : kCases) {
    uint16_t h = alloc("a", "a");
    int32_t rc = -1;
    std::thread caller([&] { rc = c.call(h); });
    caller.join();
    EXPECT_EQ(rc, c.expected) << c.name;
    // Held by the ended thread it could never be taken again here.
    ASSERT_EQ(osapiSemaTake(traceRouteSema_g, 0), 0) << c.name << " left the mutex held";
    osapiSemaGive(traceRouteSema_g);
    ASSERT_EQ(traceRouteProcessInit(), 1);  // a fresh table for the next case
  }
}

}  // namespace
