// Session table: initial state, handle validation and completion.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "kqproc_log_capture.h"
#include "traceroute.h"

namespace {

// The tests hold the table lock while they reach into slots directly, setting fields by hand where
// they need a certain state instead of allocating a session, then check what the lookup or
// completion function returned and left behind. Setup initialises the table before log capture
// starts, so the counted entries come from the test's own calls.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(traceRouteProcessInit(), 1);
    kqprocLogCaptureStart();
  }
  void TearDown() override { kqprocLogCaptureStop(); }

  traceRouteEntry *slot(uint16_t i) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    return e;
  }
};

TEST_F(TableTest, FreshTableHasFreeSlotsAndNoValidHandle) {
  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
      EXPECT_EQ(slot(i)->handle, i);
      EXPECT_EQ(slot(i)->state, TRACEROUTE_STATE_FREE);
      traceRouteEntry *e = nullptr;
      // Handles 0 to 15 are only the numbers of slots not yet allocated, so each is refused with
      // one log entry, 16 in all, though e still receives the slot.
      EXPECT_EQ(traceRouteHandleToEntry(i, &e), 1) << "handle " << i;
      EXPECT_EQ(e, slot(i));
    }
  }
  auto logs = kqprocLogCaptureTake();
  ASSERT_EQ(logs.size(), 16u);
  EXPECT_EQ(logs[0].severity, 4);
  EXPECT_EQ(logs[0].component, 1000);
  EXPECT_EQ(logs[0].text, "[VRF \"\"]: Invalid handle..");
}

TEST_F(TableTest, HandleOfOlderAllocationIsRejected) {
  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    traceRouteEntry *e5 = slot(5);
    // Slot 5 issues 5 + 16 = 21 first and 5 + 32 = 37 next. Both are 5 modulo 16, so only the
    // handle stored in the slot tells them apart.
    e5->handle = 37;  // second allocation of slot 5
    e5->state = TRACEROUTE_STATE_ALLOCATED;
    traceRouteEntry *e = nullptr;
    EXPECT_EQ(traceRouteHandleToEntry(37, &e), 0);
    EXPECT_EQ(e, e5);
    EXPECT_EQ(traceRouteHandleToEntry(21, &e), 1);
    EXPECT_EQ(e, e5);
  }
  EXPECT_EQ(kqprocLogCaptureTake().size(), 1u);
}

TEST_F(TableTest, DoneOnlyCompletesRunningSessions) {
  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    traceRouteEntry *e = slot(2);
    // None of these is the running state; completing such a session must not replace its state or
    // advance its hop count.
    for (uint32_t state : {1u, 3u, 5u, 8u}) {
      e->state = state;
      e->currHopCount = 2;
      e->udpSock = 0;
      e->icmpSock = -1;
      EXPECT_EQ(traceRouteDone(e, TRACEROUTE_DONE_MAX_TTL), 1);
      EXPECT_EQ(e->state, state);
      EXPECT_EQ(e->currHopCount, 2);
    }
  }
}

TEST_F(TableTest, DoneClosesSocketsAndCountsAsyncSessions) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    traceRouteCount = 2;
    struct Row {
      uint32_t asyncMode;
      uint32_t countAfter;
    };
    // Row order matters: the asynchronous session takes the count from 2 to 1, then the
    // synchronous one must leave it at 1.
    for (Row row : {Row{1, 1}, Row{0, 1}}) {
      traceRouteEntry *e = slot(3);
      e->state = TRACEROUTE_STATE_RUNNING;
      e->asyncMode = row.asyncMode;
      e->currHopCount = 2;
      e->udpSock = row.asyncMode ? fds[0] : 0;
      e->icmpSock = row.asyncMode ? fds[1] : 0;
      e->hops[2].probeRecvd = 3;
      EXPECT_EQ(traceRouteDone(e, TRACEROUTE_DONE_UNREACHABLE), 0);
      EXPECT_EQ(e->state, TRACEROUTE_DONE_UNREACHABLE);
      EXPECT_EQ(e->currHopCount, 3);
      EXPECT_EQ(traceRouteCount, row.countAfter);
      EXPECT_EQ(e->hops[2].probeRecvd, 3u) << "results stay for the queries";
      if (row.asyncMode) {
        EXPECT_EQ(e->udpSock, -1);
        EXPECT_EQ(e->icmpSock, -1);
      } else {
        EXPECT_EQ(e->udpSock, 0) << "0 is not a socket of the session";
        EXPECT_EQ(e->icmpSock, 0);
      }
    }
  }
  // F_GETFD fails on a closed descriptor, so this shows the sockets were really closed and not
  // just set to -1 in the slot.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
}

}  // namespace
