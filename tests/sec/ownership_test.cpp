// Sessions of other users: only the user that allocated a session, root and the daemon's own
// user may configure, start, end or free it; reads stay open; flush frees only what the caller
// may free. First through the API with the caller's uid set by the test, then over RPC as a
// throwaway user against the daemon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "api_fixture.h"
#include "hostile.h"
#include "sec_daemon.h"
#include "throwaway_user.h"
#include "vrf_ids.h"

namespace {

uid_t callerUid = 0;
uid_t testCaller(void) { return callerUid; }

constexpr uid_t kOwner = 4242;
constexpr uid_t kOther = 4343;

class Ownership : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    traceRouteCallerUidSourceSet(testCaller);
    callerUid = kOwner;
    handle_ = alloc("owner", "s1");
    logs();
  }
  void TearDown() override {
    traceRouteCallerUidSourceSet(nullptr);
    ApiTest::TearDown();
  }
  uint16_t handle_ = 0;
};

TEST_F(Ownership, ChangesByAnotherUserAreInvalidHandlesReadsAreNot) {
  struct Change {
    const char *what;
    std::function<int32_t(uint16_t)> op;
  };
  const Change changes[] = {
      {"destination", [](uint16_t h) { return traceRouteDestAddrSet(h, 0x7f000001); }},
      {"vrId", [](uint16_t h) { return traceRouteVrIdSet(h, 1); }},
      {"probes per hop", [](uint16_t h) { return traceRouteProbePerHopSet(h, 1); }},
      {"interval", [](uint16_t h) { return traceRouteProbeIntervalSet(h, 1); }},
      {"size", [](uint16_t h) { return traceRouteProbeSizeSet(h, 1); }},
      {"port", [](uint16_t h) { return traceRouteDestPortSet(h, 1); }},
      {"max TTL", [](uint16_t h) { return traceRouteMaxTtlSet(h, 1); }},
      {"initial TTL", [](uint16_t h) { return traceRouteInitTtlSet(h, 2); }},
      {"max fail", [](uint16_t h) { return traceRouteMaxFailSet(h, 1); }},
      {"source", [](uint16_t h) { return traceRouteSourceAddrSet(h, 1); }},
      {"don't fragment", [](uint16_t h) { return traceRouteDontFragSet(h, 1); }},
      {"start", [](uint16_t h) { return traceRouteStart(h); }},
      {"end", [](uint16_t h) { return traceRouteSessionEnd(h); }},
      {"free", [](uint16_t h) { return traceRouteFree(h); }},
  };
  traceRouteEntry before{};
  withLock([&] { before = *slot(handle_ & 15); });
  callerUid = kOther;
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(handle_), 1);
    Logs got = logs();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].text, "[VRF \"\"]: Invalid handle.");
    EXPECT_EQ(got[0].severity, 4);
    withLock([&] { EXPECT_EQ(memcmp(slot(handle_ & 15), &before, sizeof before), 0); });
  }
  uint32_t ipDa = 1;
  EXPECT_EQ(traceRouteDestAddrGet(handle_, &ipDa), 0) << "reads stay open";
  EXPECT_EQ(ipDa, 0u);
  uint16_t maxTtl = 0;
  EXPECT_EQ(traceRouteMaxTtlGet(handle_, &maxTtl), 0);
  EXPECT_EQ(maxTtl, 30u);
  Key i("owner"), n("s1");
  uint16_t found = 0;
  EXPECT_EQ(traceRouteHandleGet(&i.desc, &n.desc, &found), 0);
  EXPECT_EQ(found, handle_);

  // The owner and root may.
  for (uid_t who : {kOwner, static_cast<uid_t>(0)}) {
    callerUid = who;
    EXPECT_EQ(traceRouteMaxTtlSet(handle_, 7 + who % 2), 0) << who;
  }
  EXPECT_EQ(traceRouteFree(handle_), 0) << "root frees any session";
}

TEST_F(Ownership, FlushFreesOnlyCompletedSessionsTheCallerMayFree) {
  callerUid = kOther;
  uint16_t others = alloc("other", "s2");
  withLock([&] {
    slot(handle_ & 15)->state = 3;
    slot(others & 15)->state = 5;
  });
  callerUid = kOther;
  EXPECT_EQ(traceRouteFlushDone(), 0);
  withLock([&] {
    EXPECT_EQ(slot(handle_ & 15)->state, 3u) << "another user's completed session was flushed";
    EXPECT_EQ(slot(others & 15)->state, 0u);
  });
  callerUid = 0;
  EXPECT_EQ(traceRouteFlushDone(), 0);
  withLock([&] { EXPECT_EQ(slot(handle_ & 15)->state, 0u); });
}

// Over RPC: a throwaway user against root's session in the daemon.
TEST(OwnershipRpc, AUserCannotTouchRootsSessionAndFlushLeavesIt) {
  ThrowawayUser user;
  ASSERT_TRUE(user.ok()) << "useradd failed";
  SecDaemon d(kVrfSecOwnership);
  ASSERT_TRUE(d.ready()) << d.log();
  genrpcClient root;
  ASSERT_TRUE(root.connect(kVrfSecOwnership).ok());
  auto rc = [](genrpcOutcome o) { return o.ok() ? o.result : -1; };
  uint16_t h = 0;
  ASSERT_EQ(rc(trcAlloc(root, "root", "mine", 0, h, 3000)), 0);
  // A completed session of root's as well, for the flush.
  uint16_t done = 0;
  ASSERT_EQ(rc(trcAlloc(root, "root", "done", 0, done, 3000)), 0);
  ASSERT_EQ(rc(trcDestAddrSet(root, done, 0x7f000001, 3000)), 0);
  ASSERT_EQ(rc(trcStart(root, done, 3000)), 0);
  ASSERT_EQ(rc(trcSessionEnd(root, done, 3000)), 0);

  int status = user.run([&] {
    genrpcClient c;
    if (!c.connect(kVrfSecOwnership).ok()) return 10;
    uint16_t maxTtl = 0;
    struct Try {
      std::function<genrpcOutcome()> call;
      int32_t want;
    };
    const Try tries[] = {
        {[&] { return trcSessionEnd(c, h, 3000); }, 1},
        {[&] { return trcFree(c, h, 3000); }, 1},
        {[&] { return trcMaxTtlSet(c, h, 3, 3000); }, 1},
        {[&] { return trcDestAddrSet(c, h, 0x7f000001, 3000); }, 1},
        {[&] { return trcStart(c, h, 3000); }, 1},
        {[&] { return trcFlushDone(c, 3000); }, 0},
        {[&] { return trcMaxTtlGet(c, h, maxTtl, 3000); }, 0},
    };
    int i = 11;
    for (const Try &t : tries) {
      if (rc(t.call()) != t.want) return i;
      i++;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "step " << status - 11 << " of the user's tries came out otherwise";
  EXPECT_NE(d.log().find("Invalid handle."), std::string::npos) << d.log();
  uint16_t maxTtl = 0;
  ASSERT_EQ(rc(trcMaxTtlGet(root, h, maxTtl, 3000)), 0) << "root's session is gone";
  EXPECT_EQ(maxTtl, 30u) << "reconfigured by the user";
  trcProgress progress;
  EXPECT_EQ(rc(trcQuery(root, done, progress, 3000)), 0) << "the user's flush freed root's session";
  EXPECT_EQ(rc(trcFree(root, h, 3000)), 0);
}

}  // namespace
