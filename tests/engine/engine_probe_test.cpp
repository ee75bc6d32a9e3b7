// Probe payloads, probe completion and the timer step, on session records; the sending cases use
// real sockets in a namespace with loopback only, so no probe can leave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <time.h>

#include <cstring>

#include "engine_session.h"
#include "kqproc_log_capture.h"
#include "netns.h"
#include "traceroute_engine.h"

namespace {

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(traceRouteProcessInit(), 1);
    reportsTake();
    kqprocLogCaptureStart();
    handle = sessionAlloc(0, 0xC6120202);
    sessionEdit(handle, [](traceRouteEntry &e) { e.state = TRACEROUTE_STATE_RUNNING; });
  }
  void TearDown() override { kqprocLogCaptureStop(); }

  // Ends the outstanding probe with the mutex held, as the reply path does.
  int end(int32_t timedOut, uint16_t code, uint32_t rtt = 100) {
    int rc = -1;
    sessionEdit(handle, [&](traceRouteEntry &e) {
      e.currProbeCount++;
      rc = traceRouteProbeEnd(&e, timedOut, code, rtt);
    });
    return rc;
  }
  uint16_t handle = 0;
};

TEST(PayloadTest, LayoutBySize) {
  struct Case {
    uint16_t size;
    size_t offset;
    uint8_t byte;
  };
  const Case cases[] = {
      {23, 0, 0x00}, {23, 22, 0x16},                   // fill only, below the signature size
      {24, 0, 'R'},  {24, 18, ' '},   {24, 19, 0x00},  // signature and its NUL
      {24, 20, 0x00}, {24, 21, 0x01},                  // sequence number 1
      {24, 22, 0x00}, {24, 23, 0x15},                  // handle 0x0015
      {300, 24, 24}, {300, 256, 0x00}, {300, 299, 0x2B},
  };
  for (const Case &c : cases) {
    uint8_t buf[400];
    memset(buf, 0xEE, sizeof buf);
    traceRoutePayloadFill(buf, c.size, 1, 0x0015);
    EXPECT_EQ(buf[c.offset], c.byte) << "size " << c.size << " offset " << c.offset;
    EXPECT_EQ(buf[c.size], 0xEE) << "written beyond size " << c.size;
  }
  uint8_t sig[24];
  traceRoutePayloadFill(sig, 24, 0x1234, 0xABCD);
  EXPECT_EQ(memcmp(sig, "RFC2925-TRACEROUTE \0\x12\x34\xAB\xCD", 24), 0);
}

TEST_F(ProbeTest, OutcomeByReplyCode) {
  struct Case {
    int32_t timedOut;
    uint16_t code;
    int32_t status;  // hop status after the probe (it starts at 0)
    char response;
    bool success;
  };
  const Case cases[] = {
      {0, TRACEROUTE_CODE_TIME_EXCEEDED, 0, ' ', true},
      {0, 0, 6, 'N', false}, {0, 1, 6, 'H', false}, {0, 2, 3, 'P', true},
      {0, 3, 3, ' ', true},  {0, 4, 7, 'F', false}, {0, 5, 6, 'S', false},
      {0, 6, 0, ' ', true},  {0, 8, 0, ' ', true},  {0, 9, 6, 'A', false},
      {0, 10, 6, 'C', false}, {0, 11, 0, ' ', true}, {0, 12, 0, ' ', true},
      {0, 13, 6, 'A', false},  // communication administratively prohibited: as code 9
      {0, 14, 0, ' ', true},  {0, 255, 0, ' ', true},
      {1, 3, 0, '*', false},  // a timeout ignores the code
  };
  for (const Case &c : cases) {
    sessionEdit(handle, [](traceRouteEntry &e) {
      e.hops[0] = traceRouteHop{};
      e.currProbeCount = 0;
      e.failCount = 2;
      e.testSuccess = 0;
    });
    EXPECT_EQ(end(c.timedOut, c.code, 1234), 0);
    traceRouteEntry s = sessionSnapshot(handle);
    SCOPED_TRACE(testing::Message() << "code " << c.code << " timeout " << c.timedOut);
    EXPECT_EQ(s.hops[0].status, c.status);
    EXPECT_EQ(s.hops[0].code, c.response);
    EXPECT_EQ(s.failCount, c.success ? 0 : 3);
    EXPECT_EQ(s.testSuccess, c.success ? 1 : 0);
    EXPECT_EQ(s.state, TRACEROUTE_STATE_RUNNING);
    auto r = reportsTake();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, c.response);
    EXPECT_EQ(r[0].rtt, c.timedOut ? 0u : 1234u);
  }
}

TEST_F(ProbeTest, HopEndsWithItsStatusAndMaxTtlWins) {
  struct Case {
    const char *what;
    std::vector<uint16_t> codes;  // replies of the hop's three probes
    uint16_t maxTtl;
    uint32_t state;
  };
  const Case cases[] = {
      {"port unreachable", {3, 3, 3}, 30, TRACEROUTE_DONE_ENDED},
      {"port then net unreachable", {3, 0, TRACEROUTE_CODE_TIME_EXCEEDED}, 30,
       TRACEROUTE_DONE_UNREACHABLE},
      {"host unreachable, 3 of 5 failures", {1, 1, 1}, 30, TRACEROUTE_DONE_UNREACHABLE},
      {"fragmentation needed", {4, TRACEROUTE_CODE_TIME_EXCEEDED, 11}, 30, TRACEROUTE_DONE_FRAG_NEEDED},
      {"a later status replaces an earlier one", {4, 3, 11}, 30, TRACEROUTE_DONE_ENDED},
      {"destination at the maximum TTL", {3, 3, 3}, 1, TRACEROUTE_DONE_MAX_TTL},
      {"time exceeded", {TRACEROUTE_CODE_TIME_EXCEEDED, TRACEROUTE_CODE_TIME_EXCEEDED,
                         TRACEROUTE_CODE_TIME_EXCEEDED}, 30, TRACEROUTE_STATE_RUNNING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sessionEdit(handle, [&](traceRouteEntry &e) { e.maxTtl = c.maxTtl; });
    for (uint16_t code : c.codes) end(0, code);
    traceRouteEntry s = sessionSnapshot(handle);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.currHopCount, 1);  // completion or the next hop raise it
    if (c.state == TRACEROUTE_STATE_RUNNING) {
      EXPECT_EQ(s.currTtl, 2);
      EXPECT_EQ(s.currProbeCount, 0);
      EXPECT_EQ(s.hops[1].ttl, 2);
    }
  }
}

TEST_F(ProbeTest, FailureLimitEndsMidHopAfterTheCallback) {
  for (uint16_t maxFail : {0, 1}) {
    SetUp();
    sessionEdit(handle, [&](traceRouteEntry &e) { e.maxFail = maxFail; });
    EXPECT_EQ(end(1, 0), 1);
    traceRouteEntry s = sessionSnapshot(handle);
    EXPECT_EQ(s.state, TRACEROUTE_DONE_MAX_FAIL);
    EXPECT_EQ(s.currProbeCount, 1);
    auto r = reportsTake();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, '*');
  }
  // Consecutive failures count across hops: 3 host unreachable, then 2 timeouts at the next hop.
  SetUp();
  for (int i = 0; i < 3; i++) EXPECT_EQ(end(0, 1), 0);
  EXPECT_EQ(sessionSnapshot(handle).state, TRACEROUTE_DONE_UNREACHABLE);
  SetUp();
  sessionEdit(handle, [](traceRouteEntry &e) { e.failCount = 3; });
  EXPECT_EQ(end(1, 0), 0);
  EXPECT_EQ(end(1, 0), 1);
  EXPECT_EQ(sessionSnapshot(handle).state, TRACEROUTE_DONE_MAX_FAIL);
}

TEST_F(ProbeTest, CallbackNumbersAndRingWrap) {
  sessionEdit(handle, [](traceRouteEntry &e) {
    e.probePerHop = 2;
    e.hops[0].addr = 0xC6120002;
  });
  end(0, TRACEROUTE_CODE_TIME_EXCEEDED);
  end(0, TRACEROUTE_CODE_TIME_EXCEEDED);
  auto r = reportsTake();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].probePerHop, 2);
  EXPECT_EQ(r[1].ttl, 1);
  EXPECT_EQ(r[1].hop, 0);
  EXPECT_EQ(r[1].probe, 2);
  EXPECT_EQ(r[1].addr, 0xC6120002u);
  // Advancing to hop index 29 reuses and clears slot 0.
  sessionEdit(handle, [](traceRouteEntry &e) {
    e.probePerHop = 1;
    e.currHopCount = 28;
    e.currTtl = 29;
    e.hops[0].probeSent = 7;
  });
  end(0, TRACEROUTE_CODE_TIME_EXCEEDED);
  traceRouteEntry s = sessionSnapshot(handle);
  EXPECT_EQ(s.currHopCount, 29);
  EXPECT_EQ(s.hops[0].probeSent, 0u);
  EXPECT_EQ(s.hops[0].minRtt, 0xFFFFFFFFu);
  EXPECT_EQ(s.hops[0].ttl, 30);
}

// Sending needs a socket: a namespace with loopback only, where the destination has no route.
class SendTest : public ProbeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns.ok());
    ProbeTest::SetUp();
    int rc = -1;
    sessionEdit(handle, [&](traceRouteEntry &e) { rc = traceRouteCreateSock(&e); });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    sessionEdit(handle, [](traceRouteEntry &e) { traceRouteDone(&e, TRACEROUTE_DONE_ENDED); });
    ProbeTest::TearDown();
  }
  Netns ns;
  NetnsEnter in{ns.name()};
};

TEST_F(SendTest, TimerCountsDownThenTimesOutAndSendsInOneStep) {
  sessionEdit(handle, [](traceRouteEntry &e) {
    EXPECT_EQ(traceRouteProcessTimer(0, &e), 0);  // first probe: refused (no route), counted
    EXPECT_EQ(e.timer, 3000000u);
    EXPECT_EQ(traceRouteProcessTimer(2999999, &e), 0);
    EXPECT_EQ(e.timer, 1u);
    EXPECT_EQ(e.testAttempt, 1);
    EXPECT_EQ(traceRouteProcessTimer(1, &e), 0);
    EXPECT_EQ(e.testAttempt, 2);
    EXPECT_EQ(e.currProbeCount, 2);
    EXPECT_EQ(e.hops[0].probeSent, 2u);
    EXPECT_EQ(e.timer, 3000000u);
    EXPECT_EQ(traceRouteProcessTimer(3000000, &e), 0);  // the whole timer at once
    EXPECT_EQ(e.testAttempt, 3);
    EXPECT_EQ(e.timer, 3000000u);
    // Send times are on the monotonic clock, which no time-of-day step moves.
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_LE(mono.tv_sec - e.sendTime.sec, 1);
    EXPECT_GE(mono.tv_sec - e.sendTime.sec, 0);
  });
  auto r = reportsTake();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, '*');
  EXPECT_EQ(r[1].probe, 2);
  auto logs = kqprocLogCaptureTake();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].severity, 7);
  EXPECT_EQ(logs[0].text, "[VRF \"\"]: Failed to send the probe, errno = 101 (Network is unreachable).");
}

TEST_F(SendTest, TtlZeroIsRefusedAndNothingCounted) {
  int rc = -1;
  sessionEdit(handle, [&](traceRouteEntry &e) {
    e.currTtl = 0;
    rc = traceRouteProcessTimer(0, &e);
  });
  EXPECT_EQ(rc, 1);
  traceRouteEntry s = sessionSnapshot(handle);
  EXPECT_EQ(s.testAttempt, 0);
  EXPECT_EQ(s.timer, 0u);
  auto logs = kqprocLogCaptureTake();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].severity, 4);
  EXPECT_EQ(logs[0].text,
            "[VRF \"\"]: Setting IP_TTL socket option to 0 failed with error Invalid argument (22)..");
}

// Without a source address the UDP socket is still bound (any address, a port of the kernel's),
// so that its port is known, and the ICMP socket filtered on it, before the first probe.
TEST_F(SendTest, NoChecksumOnlyWithAVrfNameAndBoundBeforeTheFirstProbe) {
  for (const char *name : {"", "blue"}) {
    snprintf(vrfName, sizeof vrfName, "%s", name);
    int value = -1;
    sessionEdit(handle, [&](traceRouteEntry &e) {
      traceRouteDone(&e, TRACEROUTE_DONE_ENDED);
      e.state = TRACEROUTE_STATE_RUNNING;
      ASSERT_EQ(traceRouteCreateSock(&e), 0);
      socklen_t len = sizeof value;
      getsockopt(e.udpSock, SOL_SOCKET, SO_NO_CHECK, &value, &len);
      sockaddr_in sin{};
      socklen_t slen = sizeof sin;
      getsockname(e.udpSock, reinterpret_cast<sockaddr *>(&sin), &slen);
      EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_ANY));
      EXPECT_NE(sin.sin_port, 0) << "bound before the first probe";
      EXPECT_EQ(e.udpPort, ntohs(sin.sin_port));
      EXPECT_EQ(e.testAttempt, 0);
    });
    EXPECT_EQ(value, name[0] ? 1 : 0) << "vrf name '" << name << "'";
  }
  vrfName[0] = '\0';
}

}  // namespace
