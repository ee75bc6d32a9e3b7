// Whole traces against the real kernel: a client, routers that forward and answer with real ICMP,
// and a destination, each in a namespace of its own. Debian's traceroute is the referee.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "engine_session.h"
#include "kqproc_log_capture.h"
#include "netns.h"
#include "traceroute_engine.h"

namespace {

// Gives each test a chain of its own with three routers: node 0 is the client, nodes 1 to 3 route,
// and the destination is the fourth hop. The engine runs inside the test process, which works in
// the client's namespace while the test lasts.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain.ok());
    ASSERT_TRUE(in.ok());
    ASSERT_EQ(traceRouteProcessInit(), 1);
    // The report vector outlives a test, so whatever an earlier one left must go before reports
    // are counted.
    reportsTake();
    kqprocLogCaptureStart();
  }
  void TearDown() override {
    traceRouteCnfgrUconfigPhase2Process();
    kqprocLogCaptureStop();
  }
  // Runs a synchronous session to its end and returns its final record.
  traceRouteEntry trace(uint32_t dst, const std::function<void(traceRouteEntry &)> &set = {}) {
    // Mode 1 makes traceRouteStart return only when the trace is over, so the snapshot below needs
    // no wait.
    uint16_t h = sessionAlloc(1, dst);
    // The default argument is an empty std::function, and calling that would throw.
    if (set) sessionEdit(h, set);
    EXPECT_EQ(traceRouteStart(h), 0);
    return sessionSnapshot(h);
  }
  std::vector<std::string> hopAddrs(const traceRouteEntry &e) {
    std::vector<std::string> out;
    for (int i = 0; i < e.currHopCount; i++) {
      // Address 0 marks a hop from which no answer came.
      out.push_back(e.hops[i].addr ? ipText(e.hops[i].addr) : "*");
    }
    return out;
  }
  // The forward hook sees only packets that the router passes on. A probe whose TTL runs out at
  // this router is answered before the hook, so the router still shows up as a hop and the rule
  // first acts on probes with a higher TTL.
  static std::string forwardRule(const std::string &rule) {
    return "table ip t {\n chain f {\n  type filter hook forward priority 0;\n  " + rule +
           "\n }\n}";
  }
  static std::string nftReject(uint32_t dst, const std::string &verdict) {
    return forwardRule("ip daddr " + ipText(dst) + " " + verdict);
  }

  // Declared before the namespace guard because members are built in order and destroyed in
  // reverse: the client's namespace must exist before it is entered, and is left before the chain
  // goes away.
  NetnsChain chain{3};
  NetnsEnter in{chain.node(0).name()};
};

TEST_F(TraceTest, ThreeRoutersAsTheRefereeSeesThem) {
  const std::vector<std::string> expected = {
      ipText(NetnsChain::westAddr(1)), ipText(NetnsChain::westAddr(2)),
      ipText(NetnsChain::westAddr(3)), ipText(chain.destAddr())};
  EXPECT_EQ(refereeHops(chain.node(0), chain.destAddr(), "-q 1 -N 1 -w 2"), expected);
  for (uint16_t size : {0, 64}) {
    SCOPED_TRACE(testing::Message() << "probeSize " << size);
    traceRouteEntry e = trace(chain.destAddr(), [&](traceRouteEntry &s) { s.probeSize = size; });
    EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
    EXPECT_EQ(hopAddrs(e), expected);
    // Four hops of three probes each, all answered.
    EXPECT_EQ(e.testAttempt, 12);
    EXPECT_EQ(e.testSuccess, 12);
    EXPECT_EQ(e.udpSock, -1);
    EXPECT_EQ(e.icmpSock, -1);
    for (int i = 0; i < 4; i++) {
      const traceRouteHop &h = e.hops[i];
      EXPECT_EQ(h.ttl, i + 1);
      EXPECT_EQ(h.probeSent, 3u);
      EXPECT_EQ(h.probeRecvd, 3u);
      // The sum covers three answers, so a third of it is the mean. Rounding down cannot push it
      // below the minimum, since the sum is at least three times that whole number.
      EXPECT_LE(h.minRtt, h.sumRtt / 3);
      EXPECT_LE(h.sumRtt / 3, h.maxRtt);
      EXPECT_GT(h.maxRtt, 0u);
      // Status 3 marks the hop where the destination answered; a router that only reported an
      // expired TTL leaves 0.
      EXPECT_EQ(h.status, i == 3 ? 3 : 0);
      EXPECT_EQ(h.code, ' ');
    }
    auto r = reportsTake();
    ASSERT_EQ(r.size(), 12u);
    for (size_t i = 0; i < r.size(); i++) {
      // Reports arrive in probe order, with hop counted from 0 but probe and TTL from 1. Report 7,
      // for example, is hop 2, probe 2, TTL 3.
      EXPECT_EQ(r[i].hop, i / 3);
      EXPECT_EQ(r[i].probe, i % 3 + 1);
      EXPECT_EQ(r[i].ttl, static_cast<int32_t>(i / 3 + 1));
      EXPECT_EQ(r[i].probePerHop, 3);
      EXPECT_GT(r[i].rtt, 0u);
    }
  }
}

TEST_F(TraceTest, MaximumTtlEndsTheTraceAlsoAtTheDestination) {
  // 2 stops the trace at a router, while 4 is just enough to reach the destination. In the second
  // case the last hop has the destination's status 3, yet the session's state still names the TTL
  // limit.
  for (uint16_t maxTtl : {2, 4}) {
    traceRouteEntry e = trace(chain.destAddr(), [&](traceRouteEntry &s) { s.maxTtl = maxTtl; });
    EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_TTL) << "maxTtl " << maxTtl;
    EXPECT_EQ(e.currHopCount, maxTtl);
    EXPECT_EQ(e.hops[maxTtl - 1].status, maxTtl == 4 ? 3 : 0);
  }
}

TEST_F(TraceTest, UnreachableCodesOfARouterThatRejects) {
  struct Case {
    const char *icmpType;  // nftables name
    char code;
    uint32_t state;
    int32_t status;
  };
  // Only the protocol code counts as having reached the end, with status 3 like an answer from the
  // destination; the others end the trace as unreachable with status 6.
  const Case cases[] = {
      {"net-unreachable", 'N', TRACEROUTE_DONE_UNREACHABLE, 6},
      {"host-unreachable", 'H', TRACEROUTE_DONE_UNREACHABLE, 6},
      {"prot-unreachable", 'P', TRACEROUTE_DONE_ENDED, 3},
      {"net-prohibited", 'A', TRACEROUTE_DONE_UNREACHABLE, 6},
      {"host-prohibited", 'C', TRACEROUTE_DONE_UNREACHABLE, 6},
      {"admin-prohibited", 'A', TRACEROUTE_DONE_UNREACHABLE, 6},  // code 13: the path ends there
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.icmpType);
    // Without the flush the rule of the previous case would stay in front and keep rejecting with
    // its own type.
    ASSERT_TRUE(chain.node(2).nft("flush ruleset\n" +
                                  nftReject(chain.destAddr(), std::string("reject with icmp type ") +
                                                                  c.icmpType)));
    reportsTake();
    traceRouteEntry e = trace(chain.destAddr());
    EXPECT_EQ(e.state, c.state);
    // Router 2 forwards the TTL-3 probes into its rule, so the third hop is its answer.
    ASSERT_EQ(e.currHopCount, 3);
    // The same address as the second hop: router 2 answers both the probes that expire there and
    // those it rejects.
    EXPECT_EQ(e.hops[2].addr, NetnsChain::westAddr(2));
    EXPECT_EQ(e.hops[2].status, c.status);
    EXPECT_EQ(e.hops[2].code, c.code);
    EXPECT_EQ(e.hops[2].probeRecvd, 3u);
    // The first two hops give 6 successes. The three answers of the third hop are added only for
    // 'P', although probeRecvd counts them in each case.
    EXPECT_EQ(e.testSuccess, c.code == 'P' ? 9 : 6);
    auto r = reportsTake();
    ASSERT_EQ(r.size(), 9u);
    // Index 8 is the third probe of the third hop, the last one sent.
    EXPECT_EQ(r[8].code, c.code);
  }
}

TEST_F(TraceTest, ConsecutiveFailuresBehindARouterThatDrops) {
  ASSERT_TRUE(chain.node(2).nft(nftReject(chain.destAddr(), "drop")));
  traceRouteEntry e = trace(chain.destAddr(), [](traceRouteEntry &s) {
    s.probeInterval = 1000000;
    s.maxFail = 2;
  });
  EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_FAIL);
  EXPECT_EQ(e.currHopCount, 3);
  // The second failure in a row reaches maxFail, so the hop's third probe is never sent.
  EXPECT_EQ(e.hops[2].probeSent, 2u);
  EXPECT_EQ(e.hops[2].probeRecvd, 0u);
  EXPECT_EQ(e.hops[2].addr, 0u);
  EXPECT_EQ(e.hops[2].code, '*');
  // Three probes at each of two answering hops, then the two lost ones: 3 + 3 + 2.
  EXPECT_EQ(e.testAttempt, 8);
  EXPECT_EQ(e.testSuccess, 6);
}

TEST_F(TraceTest, FragmentationNeededFromASmallLink) {
  // Narrows the link behind router 1. Probes with TTL 1 expire before they would have to cross it,
  // so the first hop answers normally and the error belongs to the second.
  ASSERT_TRUE(chain.setEastMtu(1, 1000));
  traceRouteEntry e = trace(chain.destAddr(), [](traceRouteEntry &s) { s.probeSize = 1200; });
  EXPECT_EQ(e.state, TRACEROUTE_DONE_FRAG_NEEDED);
  ASSERT_EQ(e.currHopCount, 2);
  EXPECT_EQ(e.hops[1].status, 7);
  auto r = reportsTake();
  ASSERT_GE(r.size(), 4u);
  // The first probe over the link draws the error from router 1; the kernel fragments the rest.
  EXPECT_EQ(r[3].code, 'F');
  EXPECT_EQ(r[3].addr, NetnsChain::westAddr(1));
}

// Sockets numbered beyond what an fd_set can hold are waited on like any other.
TEST_F(TraceTest, SocketsAboveFdSetSize) {
  rlimit old{}, raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  raised = old;
  raised.rlim_cur = std::max<rlim_t>(old.rlim_cur, FD_SETSIZE + 64);
  // The soft limit may not exceed the hard one, so a low hard limit is lifted too, which takes
  // privilege.
  if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> fillers;
  // dup returns the lowest free number, so when it reaches FD_SETSIZE all smaller numbers are
  // taken and the engine's new sockets must lie above them.
  for (int fd = dup(0); fd >= 0 && fd < FD_SETSIZE; fd = dup(0)) fillers.push_back(fd);
  traceRouteEntry sync = trace(chain.destAddr());  // both drivers
  uint16_t h = sessionAlloc(0, chain.destAddr());
  int icmp = -1;
  EXPECT_EQ(traceRouteStart(h), 0);
  // Read while the trace is running, because a session that has ended holds -1 here.
  sessionEdit(h, [&](traceRouteEntry &s) { icmp = s.icmpSock; });
  EXPECT_TRUE(sessionWaitDone(h, 10000));
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_GE(icmp, FD_SETSIZE);
  EXPECT_EQ(sync.state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(sync.testSuccess, 12);
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(e.testSuccess, 12);
}

TEST_F(TraceTest, ConcurrentSessionsKeepTheirOwnReplies) {
  // Empty payloads carry no signature: only the quoted source port tells the sessions apart.
  const uint32_t nearDst = NetnsChain::eastAddr(2);
  const std::vector<std::string> farPath = {
      ipText(NetnsChain::westAddr(1)), ipText(NetnsChain::westAddr(2)),
      ipText(NetnsChain::westAddr(3)), ipText(chain.destAddr())};
  const std::vector<std::string> nearPath = {ipText(NetnsChain::westAddr(1)), ipText(nearDst)};
  EXPECT_EQ(refereeHops(chain.node(0), nearDst, "-q 1 -N 1 -w 2"), nearPath);
  for (int round = 0; round < 3; round++) {
    traceRouteProcessInit();
    uint16_t far = sessionAlloc(0, chain.destAddr());
    uint16_t near = sessionAlloc(0, nearDst);
    // Both are started before either is waited for, so that their probes and replies overlap.
    ASSERT_EQ(traceRouteStart(far), 0);
    ASSERT_EQ(traceRouteStart(near), 0);
    ASSERT_TRUE(sessionWaitDone(far, 20000));
    ASSERT_TRUE(sessionWaitDone(near, 20000));
    traceRouteEntry f = sessionSnapshot(far), n = sessionSnapshot(near);
    EXPECT_EQ(f.state, TRACEROUTE_DONE_ENDED);
    EXPECT_EQ(n.state, TRACEROUTE_DONE_ENDED);
    EXPECT_EQ(hopAddrs(f), farPath);
    EXPECT_EQ(hopAddrs(n), nearPath);
    EXPECT_EQ(f.testSuccess, 12);
    // Two hops of three probes; a reply credited to the wrong session would upset these counts or
    // the paths above.
    EXPECT_EQ(n.testSuccess, 6);
    for (int i = 0; i < 2; i++) EXPECT_EQ(n.hops[i].probeRecvd, 3u);
  }
}

TEST_F(TraceTest, SourceAddressBindsTheProbes) {
  // Router 1 passes only probes from the second client address.
  const uint32_t second = 0xC6120005;  // 198.18.0.5
  ASSERT_TRUE(chain.node(0).ip("addr add 198.18.0.5/24 dev e"));
  ASSERT_TRUE(chain.node(1).nft(forwardRule("udp dport 33434 ip saddr != 198.18.0.5 drop")));
  // A control run without a source address: it shows that the filter really stops such probes, so
  // the success of the bound trace proves that the address was used.
  traceRouteEntry unbound = trace(chain.destAddr(), [](traceRouteEntry &s) {
    s.probeInterval = 1000000;
    s.maxFail = 2;
  });
  EXPECT_EQ(unbound.state, TRACEROUTE_DONE_MAX_FAIL) << "the filter must stop other sources";
  traceRouteEntry e = trace(chain.destAddr(), [&](traceRouteEntry &s) {
    s.srcAddr = second;
    s.probeInterval = 1000000;
  });
  EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(e.currHopCount, 4);
  EXPECT_EQ(e.testSuccess, 12);
}

TEST_F(TraceTest, StartRefusedOrEndedWhenProbesCannotGo) {
  // A source address that is not local: the bind fails, no socket stays open, the start fails.
  uint16_t h = sessionAlloc(1, chain.destAddr());
  sessionEdit(h, [](traceRouteEntry &s) { s.srcAddr = 0xC612004D; });
  EXPECT_EQ(traceRouteStart(h), 1);
  traceRouteEntry e = sessionSnapshot(h);
  // A refused start leaves the session as allocated, with its socket fields at 0 and not at the -1
  // that a finished trace leaves.
  EXPECT_EQ(e.state, TRACEROUTE_STATE_ALLOCATED);
  EXPECT_EQ(e.udpSock, 0);
  EXPECT_EQ(e.icmpSock, 0);
  auto logs = kqprocLogCaptureTake();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].severity, 4);
  EXPECT_EQ(logs[0].text, "[VRF \"\"]: Failed to bind traceroute socket to IPv4 address 198.18.0.77..");

  // Initial TTL 0: the kernel refuses it, the send step fails and the session ends.
  e = trace(chain.destAddr(), [](traceRouteEntry &s) { s.currTtl = 0; });
  EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
  // The refused probe is not counted as an attempt, unlike the unroutable ones below, which are.
  EXPECT_EQ(e.testAttempt, 0);

  // No route: every send fails, every probe times out.
  kqprocLogCaptureTake();
  e = trace(0xC613FF01, [](traceRouteEntry &s) {
    s.probeInterval = 300000;
    s.maxFail = 2;
  });
  EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_FAIL);
  EXPECT_EQ(e.testAttempt, 2);
  EXPECT_EQ(e.hops[0].probeSent, 2u);
  logs = kqprocLogCaptureTake();
  // One line for each of the two failed sends that maxFail allows.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].text, "[VRF \"\"]: Failed to send the probe, errno = 101 (Network is unreachable).");
}

}  // namespace
