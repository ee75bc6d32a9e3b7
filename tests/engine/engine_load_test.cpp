// The engine under unrelated ICMP: a router floods the client with pings while 15 sessions wait
// on a silent destination; traces beside them must lose no reply.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_session.h"
#include "netns.h"
#include "proc_runner.h"
#include "traceroute_api.h"
#include "traceroute_engine.h"

namespace {

constexpr uint16_t kSilentPort = 40000;  // router 1 drops these probes

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain.ok());
    ASSERT_TRUE(in.ok());
    ASSERT_TRUE(chain.node(1).nft("table ip t {\n chain p {\n  type filter hook prerouting priority 0;\n"
                                  "  udp dport " + std::to_string(kSilentPort) + " drop\n }\n}"));
    ASSERT_EQ(traceRouteProcessInit(), 1);
    reportsTake();
  }
  void TearDown() override { traceRouteCnfgrUconfigPhase2Process(); }

  NetnsChain chain{3};
  NetnsEnter in{chain.node(0).name()};
};

TEST_F(LoadTest, PingFloodBesideWaitingSessionsCostsNoReply) {
  for (int i = 0; i < TRACEROUTE_MAX_SESSIONS - 1; i++) {
    uint16_t h = sessionAlloc(0, chain.destAddr());
    sessionEdit(h, [](traceRouteEntry &e) {
      e.port = kSilentPort;
      e.probeInterval = 60000000;
    });
    ASSERT_EQ(traceRouteStart(h), 0);
  }
  // 5000 echo requests a second from router 1, for at most 30 s; ended once the traces are done.
  ChildProcess flood({"ip", "netns", "exec", chain.node(1).name(), "ping", "-q", "-i", "0.0002",
                      "-w", "30", ipText(chain.clientAddr())},
                     {});
  usleep(300000);  // the flood is under way and the waiting sessions' queues are full
  ASSERT_TRUE(flood.running()) << flood.err();
  uint32_t sent = 0, answered = 0;
  for (int trace = 0; trace < 5; trace++) {
    uint16_t h = sessionAlloc(0, chain.destAddr());
    sessionEdit(h, [](traceRouteEntry &e) {
      e.probeInterval = 2000000;
      e.maxFail = 255;  // a lost reply shows as a timeout, not as an early end
    });
    ASSERT_EQ(traceRouteStart(h), 0);
    ASSERT_TRUE(sessionWaitDone(h, 60000));
    traceRouteEntry e = sessionSnapshot(h);
    EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
    sent += e.testAttempt;
    answered += e.testSuccess;
    ASSERT_EQ(traceRouteFree(h), 0);
  }
  ProcResult r = flood.stop(SIGINT, 5000);
  EXPECT_NE(r.out.find("packets transmitted"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(sent, 60u);
  EXPECT_EQ(answered, sent) << "replies lost under the flood";
}

}  // namespace
