// The drivers: synchronous start, the shared asynchronous task, unconfigure, and what the kernel
// cannot produce (exception conditions, failing waits, no thread) through the wait and thread seams.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine_session.h"
#include "kqproc_log_capture.h"
#include "netns.h"
#include "proc_runner.h"
#include "traceroute_api.h"
#include "traceroute_engine.h"

namespace {

constexpr uint32_t kNoRoute = 0xC613FF01;  // 198.19.255.1: sends fail, probes time out

// Seams: a scripted wait and a counted thread creation.
std::atomic<int> pollFailures{0};  // the next calls that fail
std::atomic<int> pollErrno{ENOMEM};  // with this error
std::atomic<int> pollFailAfterUs{0};  // after sleeping this long, as a signal would interrupt it
std::atomic<bool> pollException{false};
std::atomic<int> threadsCreated{0};
std::atomic<int> threadCreateError{0};
std::mutex seenLock;
std::vector<uint32_t> timeoutsSeen;
std::set<long> pollThreads;
// Holds the first task that waits, in a wait that is no cancellation point, until released.
std::atomic<bool> holdArmed{false}, holdRelease{false};
std::atomic<long> heldTid{0};
std::atomic<int> tasksEnded{0};

int scriptedPoll(struct pollfd *fds, nfds_t n, const struct timespec *ts) {
  {
    std::lock_guard<std::mutex> g(seenLock);
    timeoutsSeen.push_back(static_cast<uint32_t>(ts->tv_sec * 1000000 + ts->tv_nsec / 1000));
    pollThreads.insert(syscall(SYS_gettid));
  }
  long me = syscall(SYS_gettid);
  long none = 0;
  if (holdArmed && (heldTid.compare_exchange_strong(none, me) || heldTid == me)) {
    while (!holdRelease) sched_yield();
    return 0;
  }
  if (pollFailures > 0) {
    pollFailures--;
    if (pollFailAfterUs > 0) usleep(pollFailAfterUs);
    errno = pollErrno;
    return -1;
  }
  if (pollException) {
    for (nfds_t i = 0; i < n; i++) fds[i].revents = POLLPRI;
    return static_cast<int>(n);
  }
  return traceRoutePollDefault(fds, n, ts);
}

struct TaskStart {
  void *(*body)(void *);
  void *arg;
};

void *countedTask(void *p) {
  TaskStart s = *static_cast<TaskStart *>(p);
  delete static_cast<TaskStart *>(p);
  void *rc = s.body(s.arg);
  tasksEnded++;
  return rc;
}

int countedCreate(pthread_t *tid, const pthread_attr_t *attr, void *(*body)(void *), void *arg) {
  if (threadCreateError != 0) return threadCreateError;
  threadsCreated++;
  auto *s = new TaskStart{body, arg};
  int rc = pthread_create(tid, attr, countedTask, s);
  if (rc != 0) delete s;
  return rc;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain.ok());
    ASSERT_TRUE(in.ok());
    ASSERT_EQ(traceRouteProcessInit(), 1);
    pollFailures = 0;
    pollErrno = ENOMEM;
    pollFailAfterUs = 0;
    pollException = false;
    threadsCreated = 0;
    threadCreateError = 0;
    holdArmed = false;
    holdRelease = false;
    heldTid = 0;
    tasksEnded = 0;
    {
      std::lock_guard<std::mutex> g(seenLock);
      timeoutsSeen.clear();
      pollThreads.clear();
    }
    traceRoutePoll_g = scriptedPoll;
    traceRouteThreadCreate_g = countedCreate;
    reportsTake();
    kqprocLogCaptureStart();
  }
  void TearDown() override {
    holdRelease = true;
    traceRouteCnfgrUconfigPhase2Process();
    waitFor(5000, [] { return asyncTaskId() == 0; });
    // A cancelled task is never joined: taking the lock orders its last use of the records.
    { std::lock_guard<std::mutex> g(seenLock); }
    traceRoutePoll_g = traceRoutePollDefault;
    traceRouteThreadCreate_g = pthread_create;
    kqprocLogCaptureStop();
  }
  uint16_t timingOut(int32_t mode, uint32_t intervalUs, uint16_t maxFail) {
    uint16_t h = sessionAlloc(mode, kNoRoute);
    sessionEdit(h, [&](traceRouteEntry &e) {
      e.probeInterval = intervalUs;
      e.maxFail = maxFail;
    });
    return h;
  }
  std::vector<std::string> logTexts(int severity) {
    std::vector<std::string> out;
    for (const kqprocLogEntry &l : kqprocLogCaptureTake()) {
      if (l.severity == severity) out.push_back(l.text);
    }
    return out;
  }

  NetnsChain chain{1};
  NetnsEnter in{chain.node(0).name()};
};

TEST_F(DriverTest, ExceptionConditionEndsTheSessionWithReason8) {
  pollException = true;
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "synchronous" : "asynchronous");
    uint16_t h = sessionAlloc(mode, chain.destAddr());
    EXPECT_EQ(traceRouteStart(h), 0);
    ASSERT_TRUE(sessionWaitDone(h, 5000));
    traceRouteEntry e = sessionSnapshot(h);
    EXPECT_EQ(e.state, TRACEROUTE_DONE_SOCK_ERROR);
    EXPECT_EQ(e.testAttempt, 0) << "the exception is handled before the timer step";
    EXPECT_EQ(e.icmpSock, -1);
  }
}

TEST_F(DriverTest, FailingWaitEndsASynchronousSessionButNotTheTask) {
  pollFailures = 1;
  uint16_t h = sessionAlloc(1, chain.destAddr());
  EXPECT_EQ(traceRouteStart(h), 0);
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(sessionSnapshot(h).testAttempt, 0);
  EXPECT_EQ(logTexts(4), std::vector<std::string>{"[VRF \"\"]: Select Returns error -1 in traceRouteSync \n."});

  pollFailures = 2;
  h = sessionAlloc(0, chain.destAddr());
  EXPECT_EQ(traceRouteStart(h), 0);
  ASSERT_TRUE(sessionWaitDone(h, 10000));
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(e.testSuccess, 6) << "the task carries on after a failed wait";
  EXPECT_EQ(logTexts(4), std::vector<std::string>(
                             2, "[VRF \"\"]: Select Returns error -1 in traceRouteASyncTask \n."));
}

// A signal handled during the wait (SIGUSR2, the backtrace request) is no failure: the wait goes
// on for what is left of its time, nothing is logged, and the session runs to its own end.
TEST_F(DriverTest, InterruptedWaitGoesOnForTheRestOfItsTime) {
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "synchronous" : "asynchronous");
    SetUp();
    pollErrno = EINTR;
    pollFailAfterUs = 100000;
    pollFailures = 2;  // the first wait (1 us, for the first probe), then the probe's wait
    uint16_t h = timingOut(mode, 300000, 2);
    EXPECT_EQ(traceRouteStart(h), 0);
    ASSERT_TRUE(sessionWaitDone(h, 5000));
    traceRouteEntry e = sessionSnapshot(h);
    EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_FAIL);
    EXPECT_EQ(e.testAttempt, 2);
    EXPECT_TRUE(logTexts(4).empty());
    std::vector<uint32_t> seen;
    {
      std::lock_guard<std::mutex> g(seenLock);
      seen = timeoutsSeen;
    }
    TearDown();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], 1u) << "an interrupted wait whose time is up is not repeated";
    EXPECT_EQ(seen[1], 300000u);
    EXPECT_LE(seen[2], 200000u) << "the rest of the time, not all of it again";
    EXPECT_GE(seen[2], 100000u);
  }
}

TEST_F(DriverTest, TaskThatCannotBeCreatedUndoesTheStart) {
  threadCreateError = EAGAIN;
  uint16_t h = sessionAlloc(0, chain.destAddr());
  EXPECT_EQ(traceRouteStart(h), 1);
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_STATE_ALLOCATED);
  EXPECT_EQ(e.udpSock, -1);
  EXPECT_EQ(e.icmpSock, -1);
  EXPECT_EQ(logTexts(1), std::vector<std::string>{
                             "[VRF \"\"]: Could not spawn traceRouteAsync task err 11:Resource "
                             "temporarily unavailable\n."});
  // Nothing is left counted without a driver: the next start makes a task and runs.
  threadCreateError = 0;
  EXPECT_EQ(traceRouteStart(h), 0);
  ASSERT_TRUE(sessionWaitDone(h, 10000));
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(threadsCreated, 1);
}

TEST_F(DriverTest, AsynchronousSessionsShareOneTask) {
  uint16_t a = timingOut(0, 300000, 2), b = timingOut(0, 300000, 2);
  EXPECT_EQ(traceRouteStart(a), 0);
  pthread_t task = asyncTaskId();
  EXPECT_NE(task, pthread_t{});
  EXPECT_EQ(traceRouteStart(b), 0);
  EXPECT_TRUE(pthread_equal(asyncTaskId(), task));
  EXPECT_EQ(threadsCreated, 1);
  ASSERT_TRUE(sessionWaitDone(a, 5000));
  ASSERT_TRUE(sessionWaitDone(b, 5000));
  EXPECT_TRUE(waitFor(5000, [] { return asyncTaskId() == 0; })) << "the task ends with its last session";
  EXPECT_EQ(sessionSnapshot(a).state, TRACEROUTE_DONE_MAX_FAIL);
  EXPECT_EQ(sessionSnapshot(b).testAttempt, 2);

  uint16_t c = sessionAlloc(0, chain.destAddr());
  EXPECT_EQ(traceRouteStart(c), 0);
  EXPECT_NE(asyncTaskId(), pthread_t{});
  EXPECT_EQ(threadsCreated, 2);
  ASSERT_TRUE(sessionWaitDone(c, 10000));
  EXPECT_EQ(sessionSnapshot(c).state, TRACEROUTE_DONE_ENDED);
}

// A session started while the task waits on another's long timer is served at once, not when
// that wait ends.
TEST_F(DriverTest, ANewSessionDoesNotWaitForTheTasksWait) {
  uint16_t a = timingOut(0, 10000000, 5);
  EXPECT_EQ(traceRouteStart(a), 0);
  ASSERT_TRUE(waitFor(5000, [] {
    std::lock_guard<std::mutex> g(seenLock);
    return !timeoutsSeen.empty() && timeoutsSeen.back() == 10000000u;
  })) << "the task waits on the first session's timer";
  usleep(50000);  // well inside that wait
  uint16_t b = timingOut(0, 10000000, 5);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(traceRouteStart(b), 0);
  ASSERT_TRUE(waitFor(5000, [&] { return sessionSnapshot(b).testAttempt == 1; }));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(ms.count(), 500) << "the second session's first probe waited for the task's wait";
  EXPECT_EQ(sessionSnapshot(a).testAttempt, 1) << "the first session's probe did not time out";
  EXPECT_EQ(threadsCreated, 1);
}

TEST_F(DriverTest, TaskWaitsForTheNearestTimerAtMostTenSeconds) {
  struct Case {
    std::vector<uint32_t> intervals;
    uint32_t wait;  // the task's wait once every first probe is out
  };
  const Case cases[] = {{{2500000, 40000000}, 2500000}, {{60000000}, 10000000}};
  for (const Case &c : cases) {
    SetUp();
    std::vector<uint16_t> handles;
    {
      traceRouteLockGuard guard;  // both start before the task's first pass
      ASSERT_TRUE(guard.held);
      for (uint32_t us : c.intervals) {
        handles.push_back(timingOut(0, us, 5));
        EXPECT_EQ(traceRouteStart(handles.back()), 0);
      }
    }
    ASSERT_TRUE(waitFor(5000, [] {
      std::lock_guard<std::mutex> g(seenLock);
      return timeoutsSeen.size() >= 2;
    }));
    {
      std::lock_guard<std::mutex> g(seenLock);
      EXPECT_EQ(timeoutsSeen[0], 1u) << "new sessions are due at once";
      EXPECT_EQ(timeoutsSeen[1], c.wait);
    }
    TearDown();
  }
}

TEST_F(DriverTest, EndingASynchronousSessionWhileItsDriverWaits) {
  uint16_t h = timingOut(1, 1000000, 5);
  std::thread ender([&] {
    usleep(200000);
    EXPECT_EQ(traceRouteSessionEnd(h), 0);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(traceRouteStart(h), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  ender.join();
  EXPECT_LT(ms.count(), 1500) << "the driver returns at the end of its wait";
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_ENDED);
  EXPECT_EQ(e.testAttempt, 1);
  EXPECT_TRUE(reportsTake().empty()) << "an ended session reports no probe";
}

TEST_F(DriverTest, DriverLetsGoOfASlotReallocatedWhileItWaits) {
  uint16_t first = timingOut(1, 1000000, 5);
  uint16_t second = 0;
  std::thread other([&] {
    usleep(200000);
    EXPECT_EQ(traceRouteFree(first), 0);
    second = timingOut(0, 3000000, 5);  // the same slot, a new handle
    EXPECT_EQ(traceRouteStart(second), 0);
  });
  EXPECT_EQ(traceRouteStart(first), 0);
  other.join();
  EXPECT_EQ(second & 15, first & 15);
  EXPECT_NE(second, first);
  EXPECT_EQ(sessionSnapshot(second).state, TRACEROUTE_STATE_RUNNING)
      << "the first driver returned without driving its successor";
  EXPECT_EQ(sessionSnapshot(second).testAttempt, 1);
}

// Ended and started again by another thread while its first driver waits: that thread drives it
// now, and the first driver lets go instead of driving the same session a second time.
TEST_F(DriverTest, DriverLetsGoOfItsSessionRestartedElsewhere) {
  uint16_t h = timingOut(1, 500000, 4);
  std::atomic<int> secondResult{-1};
  std::thread other([&] {
    usleep(200000);
    EXPECT_EQ(traceRouteSessionEnd(h), 0);
    secondResult = traceRouteStart(h);
  });
  EXPECT_EQ(traceRouteStart(h), 0);
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_STATE_RUNNING)
      << "the first driver drove the restarted session to its end";
  other.join();
  EXPECT_EQ(secondResult, 0);
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_FAIL);
  // The probe outstanding at the end times out after the restart, then three more.
  EXPECT_EQ(e.testAttempt, 4);
  EXPECT_EQ(reportsTake().size(), 4u);
}

TEST_F(DriverTest, UnconfigureStopsEverything) {
  uint16_t sync = timingOut(1, 2000000, 5);
  uint16_t a = timingOut(0, 2000000, 5), b = timingOut(0, 2000000, 5);
  std::atomic<int> syncResult{-1};
  std::thread driver([&] { syncResult = traceRouteStart(sync); });
  EXPECT_EQ(traceRouteStart(a), 0);
  EXPECT_EQ(traceRouteStart(b), 0);
  EXPECT_TRUE(waitFor(5000, [&] { return sessionSnapshot(b).testAttempt >= 1; }));
  reportsTake();  // reports of probes that ended before
  EXPECT_EQ(traceRouteCnfgrUconfigPhase2Process(), 0);
  driver.join();
  EXPECT_EQ(syncResult, 0);
  EXPECT_TRUE(reportsTake().empty()) << "no report for sessions ended by unconfigure";
  {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    EXPECT_EQ(traceRouteCount, 0u);
    EXPECT_EQ(traceRouteAsyncTaskId, pthread_t{});
    for (uint16_t slot = 0; slot < TRACEROUTE_MAX_SESSIONS; slot++) {
      traceRouteEntry *e = nullptr;
      traceRouteGetEntry(slot, &e);
      EXPECT_EQ(e->state, TRACEROUTE_STATE_FREE);
      EXPECT_LE(e->icmpSock, 0);
    }
  }

  // A new start makes one new task, and only it serves the new session.
  {
    std::lock_guard<std::mutex> g(seenLock);
    pollThreads.clear();
  }
  uint16_t c = sessionAlloc(0, chain.destAddr());
  EXPECT_EQ(traceRouteStart(c), 0);
  ASSERT_TRUE(sessionWaitDone(c, 10000));
  EXPECT_EQ(sessionSnapshot(c).testAttempt, 6);
  EXPECT_EQ(threadsCreated, 2);
  std::lock_guard<std::mutex> g(seenLock);
  EXPECT_EQ(pollThreads.size(), 1u);
}

// A task whose sessions all ended (or that unconfigure let go) while it waited may be slow to
// wake; a start meanwhile makes a new task, and the old one must not serve the new task's sessions.
TEST_F(DriverTest, ALetGoTaskServesNoSuccessorsSessions) {
  struct Case {
    const char *what;
    void (*letGo)(uint16_t);
  };
  const Case cases[] = {
      {"last session ended", [](uint16_t h) { EXPECT_EQ(traceRouteSessionEnd(h), 0); }},
      {"unconfigured", [](uint16_t) { EXPECT_EQ(traceRouteCnfgrUconfigPhase2Process(), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    holdArmed = true;
    uint16_t a = timingOut(0, 60000000, 5);
    EXPECT_EQ(traceRouteStart(a), 0);
    ASSERT_TRUE(waitFor(5000, [] { return heldTid != 0; }));
    c.letGo(a);
    uint16_t b = timingOut(0, 60000000, 5);
    EXPECT_EQ(traceRouteStart(b), 0);
    EXPECT_EQ(threadsCreated, 2);
    ASSERT_TRUE(waitFor(5000, [&] { return sessionSnapshot(b).testAttempt == 1; }));
    holdRelease = true;
    ASSERT_TRUE(waitFor(5000, [] { return tasksEnded == 1; })) << "the old task ends";
    traceRouteEntry e = sessionSnapshot(b);
    EXPECT_EQ(e.timer, 60000000u) << "the old task counted the new task's timer down";
    EXPECT_EQ(e.testAttempt, 1);
    EXPECT_NE(asyncTaskId(), pthread_t{}) << "the new task still runs";
    TearDown();
  }
}

// A completed session started again probes on from the TTL where it stopped.
TEST_F(DriverTest, RestartAfterMaximumTtl) {
  uint16_t h = sessionAlloc(1, chain.destAddr());
  sessionEdit(h, [](traceRouteEntry &e) { e.maxTtl = 1; });
  EXPECT_EQ(traceRouteStart(h), 0);
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_DONE_MAX_TTL);
  EXPECT_EQ(sessionSnapshot(h).testAttempt, 3);
  reportsTake();
  EXPECT_EQ(traceRouteStart(h), 0);
  traceRouteEntry e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_TTL);
  EXPECT_EQ(e.testAttempt, 4);
  auto r = reportsTake();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ttl, 1);
  EXPECT_EQ(r[0].probe, 4);
  EXPECT_EQ(r[0].code, ' ');
}

// A restart after the ring wrapped: its probe goes into a clean slot at its own TTL, not into
// the record of the hop 29 numbers back; counters, TTL and probe numbers go on.
TEST_F(DriverTest, RestartAfterTheRingWrapped) {
  uint16_t h = timingOut(1, 10000, 255);
  sessionEdit(h, [](traceRouteEntry &e) {
    e.maxTtl = 31;
    e.probePerHop = 1;
  });
  EXPECT_EQ(traceRouteStart(h), 0);
  traceRouteEntry e = sessionSnapshot(h);
  ASSERT_EQ(e.state, TRACEROUTE_DONE_MAX_TTL);
  ASSERT_EQ(e.currHopCount, 31);
  EXPECT_EQ(e.hops[31 % TRACEROUTE_MAX_HOPS].ttl, 3) << "slot 2 holds hop 2 before the restart";
  // The restart's probe reaches the destination, which answers.
  EXPECT_EQ(traceRouteDestAddrSet(h, chain.destAddr()), 0);
  reportsTake();
  EXPECT_EQ(traceRouteStart(h), 0);
  e = sessionSnapshot(h);
  EXPECT_EQ(e.state, TRACEROUTE_DONE_MAX_TTL);
  EXPECT_EQ(e.testAttempt, 32);
  EXPECT_EQ(e.currTtl, 31);
  const traceRouteHop &slot = e.hops[31 % TRACEROUTE_MAX_HOPS];
  EXPECT_EQ(slot.ttl, 31);
  EXPECT_EQ(slot.probeSent, 1u);
  EXPECT_EQ(slot.probeRecvd, 1u);
  EXPECT_EQ(slot.addr, chain.destAddr());
  EXPECT_EQ(slot.status, 3);
  EXPECT_GT(slot.minRtt, 0u);
  EXPECT_EQ(slot.minRtt, slot.maxRtt);
  EXPECT_EQ(slot.sumRtt, slot.minRtt);
  const traceRouteHop &hop30 = e.hops[30 % TRACEROUTE_MAX_HOPS];
  EXPECT_EQ(hop30.ttl, 31);
  EXPECT_EQ(hop30.code, '*');
  EXPECT_EQ(hop30.probeSent, 1u);
  auto r = reportsTake();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ttl, 31);
  EXPECT_EQ(r[0].hop, 31);
  EXPECT_EQ(r[0].probe, 2);
}

// The last probe timed out: a restart sends a new probe instead of timing that one out again.
TEST_F(DriverTest, RestartAfterATimedOutLastProbe) {
  uint16_t h = timingOut(1, 200000, 10);
  sessionEdit(h, [](traceRouteEntry &e) {
    e.maxTtl = 1;
    e.probePerHop = 1;
  });
  EXPECT_EQ(traceRouteStart(h), 0);
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_DONE_MAX_TTL);
  reportsTake();
  EXPECT_EQ(traceRouteStart(h), 0);
  EXPECT_EQ(sessionSnapshot(h).testAttempt, 2);
  auto r = reportsTake();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].probe, 2);
}

TEST_F(DriverTest, StartRefusals) {
  uint16_t h = timingOut(0, 1000000, 5);
  EXPECT_EQ(traceRouteStart(h), 0);
  kqprocLogCaptureTake();
  EXPECT_EQ(traceRouteStart(h), 1);
  EXPECT_EQ(logTexts(4), std::vector<std::string>{"[VRF \"\"]: Invalid state - cannot start."});
  EXPECT_EQ(sessionSnapshot(h).state, TRACEROUTE_STATE_RUNNING);
  EXPECT_EQ(traceRouteStart(static_cast<uint16_t>(h + 16)), 1);
  EXPECT_EQ(logTexts(4), std::vector<std::string>{"[VRF \"\"]: Invalid handle.."});
}

}  // namespace
