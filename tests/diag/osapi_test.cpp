// The process support library's queues, semaphores, clocks, string helpers, hang watchdog and
// memory tracking, used directly.
#include "osapi.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fork_child.h"
#include "kqproc.h"

namespace {

#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t recv32(osapiQueue_t q, int32_t wait, int *rc) {
  uint32_t v = 0;
  *rc = osapiMessageReceive(q, &v, sizeof v, wait);
  return v;
}

TEST(OsapiQueue, FirstInFirstOutWithinCapacityAcrossWrapAround) {
  osapiQueue_t q = osapiMsgQueueCreate("", 3, 4);
  ASSERT_NE(q, nullptr);
  uint32_t limit = 0, count = 9;
  EXPECT_EQ(osapiMsgQueueLimitGet(q, &limit), 0);
  EXPECT_EQ(limit, 3u);
  int rc = 0;
  for (uint32_t round = 0; round < 3; round++) {  // the ring's head moves on each round
    for (uint32_t v = 1; v <= 3; v++) {
      uint32_t m = round * 10 + v;
      EXPECT_EQ(osapiMessageSend(q, &m, 4, KQ_WAIT_FOREVER, 0), 0);
    }
    uint32_t extra = 99;
    EXPECT_NE(osapiMessageSend(q, &extra, 4, KQ_NO_WAIT, 0), 0) << "full";
    EXPECT_EQ(osapiMsgQueueGetNumMsgs(q, &count), 0);
    EXPECT_EQ(count, 3u);
    for (uint32_t pos = 0; pos < 3; pos++) {
      uint32_t v = 0;
      EXPECT_EQ(osapiMessagePeek(q, &v, 4, pos), 0);
      EXPECT_EQ(v, round * 10 + pos + 1);
    }
    uint32_t v = 0;
    EXPECT_NE(osapiMessagePeek(q, &v, 4, 3), 0) << "past the last";
    EXPECT_EQ(recv32(q, KQ_WAIT_FOREVER, &rc), round * 10 + 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(recv32(q, KQ_WAIT_FOREVER, &rc), round * 10 + 2);
    EXPECT_EQ(recv32(q, KQ_NO_WAIT, &rc), round * 10 + 3);
    recv32(q, KQ_NO_WAIT, &rc);
    EXPECT_NE(rc, 0) << "empty";
  }
  EXPECT_EQ(osapiMsgQueueDelete(q), 0);
}

TEST(OsapiQueue, RejectsBadSizesAndHandles) {
  EXPECT_EQ(osapiMsgQueueCreate("", 0, 4), nullptr);
  EXPECT_EQ(osapiMsgQueueCreate("", 3, 0), nullptr);
  EXPECT_EQ(osapiMsgQueueCreate("", 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
  osapiQueue_t q = osapiMsgQueueCreate("", 2, 4);
  ASSERT_NE(q, nullptr);
  char big[5] = "abcd";
  EXPECT_NE(osapiMessageSend(q, big, 5, KQ_NO_WAIT, 0), 0) << "longer than a message";
  EXPECT_NE(osapiMessageSend(q, big, 0, KQ_NO_WAIT, 0), 0);
  // A shorter message comes back with its own length; a smaller buffer gets the first bytes.
  EXPECT_EQ(osapiMessageSend(q, "xy", 2, KQ_NO_WAIT, 0), 0);
  char out[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(osapiMessageReceive(q, out, 4, KQ_NO_WAIT), 0);
  EXPECT_EQ(std::string(out, 4), "xy--");
  EXPECT_EQ(osapiMessageSend(q, "abcd", 4, KQ_NO_WAIT, 0), 0);
  char small[2] = {};
  EXPECT_EQ(osapiMessageReceive(q, small, 2, KQ_NO_WAIT), 0);
  EXPECT_EQ(std::string(small, 2), "ab");
  uint32_t n = 0;
  EXPECT_NE(osapiMsgQueueGetNumMsgs(nullptr, &n), 0);
  EXPECT_NE(osapiMsgQueueLimitGet(nullptr, &n), 0);
  EXPECT_NE(osapiMessageReceive(nullptr, out, 4, KQ_NO_WAIT), 0);
  EXPECT_NE(osapiMsgQueueDelete(nullptr), 0);
  EXPECT_EQ(osapiMsgQueueDelete(q), 0);
}

TEST(OsapiQueue, WaitsForRoomAndForMessages) {
  osapiQueue_t q = osapiMsgQueueCreate("", 1, 4);
  ASSERT_NE(q, nullptr);
  int rc = 0;
  int64_t start = nowMs();
  recv32(q, 150, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_GE(nowMs() - start, 150) << "a timed receive waits its time";

  // A receiver waiting for ever gets the message sent later; a sender waiting for room gets in
  // once the receiver took the first message.
  std::atomic<uint32_t> got{0};
  std::thread receiver([&] {
    int r = 0;
    got = recv32(q, KQ_WAIT_FOREVER, &r);
  });
  usleep(50000);
  EXPECT_NE(osapiMsgQueueDelete(q), 0) << "a thread waits on it";
  uint32_t one = 1, two = 2;
  EXPECT_EQ(osapiMessageSend(q, &one, 4, KQ_WAIT_FOREVER, 0), 0);
  receiver.join();
  EXPECT_EQ(got.load(), 1u);
  EXPECT_EQ(osapiMessageSend(q, &one, 4, KQ_NO_WAIT, 0), 0);
  std::thread drainer([&] {
    usleep(50000);
    int r = 0;
    recv32(q, KQ_WAIT_FOREVER, &r);
  });
  EXPECT_EQ(osapiMessageSend(q, &two, 4, KQ_WAIT_FOREVER, 0), 0);
  drainer.join();
  EXPECT_EQ(recv32(q, KQ_NO_WAIT, &rc), 2u);
  EXPECT_EQ(osapiMsgQueueDelete(q), 0);
}

TEST(OsapiSema, CountingSemaphoreWaitsForAGive) {
  osapiSema_t s = osapiSemaCCreate(0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(osapiSemaTake(s, KQ_NO_WAIT), 0);
  EXPECT_NE(osapiSemaTake(s, KQ_NO_WAIT), 0);
  int64_t start = nowMs();
  EXPECT_NE(osapiSemaTake(s, 100), 0);
  EXPECT_GE(nowMs() - start, 100);
  std::thread giver([s] {
    usleep(50000);
    osapiSemaGive(s);
  });
  EXPECT_EQ(osapiSemaTake(s, KQ_WAIT_FOREVER), 0);
  giver.join();
  EXPECT_EQ(osapiSemaDelete(s), 0);
  EXPECT_EQ(osapiSemaCCreate(0, -1), nullptr);
}

TEST(OsapiClock, UptimeFollowsBootTimeAndSleepLastsItsTime) {
  double procUptime = 0;
  std::ifstream("/proc/uptime") >> procUptime;
  uint32_t raw = osapiUpTimeRaw();
  EXPECT_NEAR(static_cast<double>(raw), procUptime, 2.0);
  uint32_t before = osapiUpTimeMillisecondsGet();
  EXPECT_NEAR(static_cast<double>(before) / 1000.0, static_cast<double>(raw), 2.0);
  osapiSleepMSec(300);
  uint32_t slept = osapiUpTimeMillisecondsGet() - before;
  EXPECT_GE(slept, 300u);
  EXPECT_LT(slept, 5000u);
}

TEST(OsapiString, ResultsFitTheirBuffers) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(osapiSnprintf(buf, sizeof buf, "%d-%s", 12, "abcdef"), 9);
  EXPECT_STREQ(buf, "12-abcd");
  EXPECT_STREQ(osapiStrncpy(buf, "0123456789", sizeof buf), "0123456");
  EXPECT_STREQ(osapiStrncpy(buf, "ab", sizeof buf), "ab");
  std::string run(200, 'z');
  char wide[100];
  EXPECT_EQ(strlen(osapiStrncpySafe(wide, run.c_str(), 99)), 99u);
  EXPECT_STREQ(osapiStrncpySafe(buf, "abc", 5), "abc");
  osapiStrncpy(buf, "abc", sizeof buf);
  EXPECT_STREQ(osapiStrncat(buf, "defghij", sizeof buf), "abcdefg");
  EXPECT_STREQ(osapiStrncat(buf, "more", sizeof buf), "abcdefg") << "already full";
}

TEST(KqprocWatchdog, ExpiryLogsTheNameAndAbortsTheProcess) {
  if (kThreadSanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot start the timer thread in a forked child";
  ForkResult r = runForked(
      [] {
        kqproc_crashlog_register();
        if (kqproc_watchdog_start(1, "unit-hang") != 0) return 3;
        sleep(5);
        return 0;
      },
      8000);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("<1> [0]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("watchdog \"unit-hang\" expired after 1 seconds"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("*** crash: SIGABRT"), std::string::npos) << r.err;
}

TEST(KqprocWatchdog, RearmingAndStoppingKeepTheProcessAlive) {
  if (kThreadSanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot start the timer thread in a forked child";
  ForkResult r = runForked(
      [] {
        for (int i = 0; i < 8; i++) {  // 2.4 seconds in all, never 1 second without a re-arm
          if (kqproc_watchdog_start(1, "kept-alive") != 0) return 3;
          usleep(300000);
        }
        if (kqproc_watchdog_stop() != 0) return 4;
        if (kqproc_watchdog_stop() == 0) return 5;  // nothing armed any more
        usleep(1500000);
        return 0;
      },
      10000);
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kqproc_watchdog_start(0, "zero"), 1);
}

TEST(KqprocMemtrack, CountsFromInitAndReportsOnSignalAndAtExit) {
  ForkResult r = runForked(
      [] {
        void *volatile before = malloc(16);
        if (kqproc_memtrack_init() != 0) return 3;
        kqprocMemtrackCounts start = kqprocMemtrackGet();
        if (start.allocs != 0 || start.frees != 0) return 4;
        void *volatile a = malloc(100);
        void *volatile b = calloc(2, 50);
        void *volatile c = realloc(nullptr, 10);
        c = realloc(c, 1000);
        void *d = nullptr;
        if (posix_memalign(&d, 64, 32) != 0) return 5;
        free(a);
        cfree(b);
        free(before);  // allocated before tracking began: still a free
        kqprocMemtrackCounts now = kqprocMemtrackGet();
        // A sanitizer's hooks see a moving realloc as an allocation and a free.
        if (now.allocs + now.reallocs < 4 || now.frees < 3 || now.bytes < 210) return 6;
        raise(SIGUSR1);
        free(c);
        free(d);
        return 0;
      },
      5000);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // One report on the signal and one at exit.
  size_t first = r.err.find("*** memtrack of pid ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("*** memtrack of pid ", first + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": allocs "), std::string::npos);
}

}  // namespace
