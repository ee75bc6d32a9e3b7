// Mutexes and counting semaphores: recursion by the holder, give by a non-holder, timed takes
// and mutual exclusion under contention.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "osapi.h"

namespace {

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs fn on a thread of its own and returns its result.
int onOtherThread(const std::function<int()> &fn) {
  struct Job {
    const std::function<int()> *fn;
    int result;
  } job{&fn, -100};
  pthread_t t;
  pthread_create(
      &t, nullptr,
      [](void *p) -> void * {
        auto *j = static_cast<Job *>(p);
        j->result = (*j->fn)();
        return nullptr;
      },
      &job);
  pthread_join(t, nullptr);
  return job.result;
}

class SemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mutex, nullptr); }
  void TearDown() override {
    while (osapiSemaGive(mutex) == 0) {
    }
    EXPECT_EQ(osapiSemaDelete(mutex), 0);
  }
  osapiSema_t mutex = osapiSemaMCreate(0);
};

TEST_F(SemaTest, HolderMayTakeAgainAndOthersWaitForTheLastGive) {
  ASSERT_EQ(osapiSemaTake(mutex, KQ_WAIT_FOREVER), 0);
  ASSERT_EQ(osapiSemaTake(mutex, KQ_NO_WAIT), 0);
  EXPECT_NE(onOtherThread([&] { return osapiSemaTake(mutex, KQ_NO_WAIT); }), 0);
  ASSERT_EQ(osapiSemaGive(mutex), 0);
  EXPECT_NE(onOtherThread([&] { return osapiSemaTake(mutex, KQ_NO_WAIT); }), 0)
      << "still held once";
  ASSERT_EQ(osapiSemaGive(mutex), 0);
  EXPECT_EQ(onOtherThread([&] {
              int taken = osapiSemaTake(mutex, KQ_NO_WAIT);
              return taken == 0 ? osapiSemaGive(mutex) : 99;
            }),
            0);
  EXPECT_NE(osapiSemaGive(mutex), 0) << "a give beyond the takes";
}

TEST_F(SemaTest, GiveFailsForACallerThatDoesNotHoldIt) {
  EXPECT_NE(osapiSemaGive(mutex), 0) << "nobody holds it";
  ASSERT_EQ(osapiSemaTake(mutex, KQ_WAIT_FOREVER), 0);
  EXPECT_NE(onOtherThread([&] { return osapiSemaGive(mutex); }), 0);
  EXPECT_NE(onOtherThread([&] { return osapiSemaTake(mutex, KQ_NO_WAIT); }), 0)
      << "the failed give released nothing";
  EXPECT_NE(osapiSemaDelete(mutex), 0) << "a held mutex is not deleted";
  EXPECT_EQ(osapiSemaGive(mutex), 0);

  EXPECT_NE(osapiSemaTake(nullptr, KQ_NO_WAIT), 0);
  EXPECT_NE(osapiSemaGive(nullptr), 0);
  EXPECT_NE(osapiSemaDelete(nullptr), 0);
}

// A holder thread keeps the mutex for holdMs, then gives it.
struct Holder {
  osapiSema_t sema;
  int holdMs;
  std::atomic<bool> holding{false};
  pthread_t thread{};

  void start() {
    pthread_create(
        &thread, nullptr,
        [](void *p) -> void * {
          auto *h = static_cast<Holder *>(p);
          osapiSemaTake(h->sema, KQ_WAIT_FOREVER);
          h->holding = true;
          usleep(static_cast<useconds_t>(h->holdMs) * 1000);
          osapiSemaGive(h->sema);
          return nullptr;
        },
        this);
    while (!holding) usleep(1000);
  }
  void join() { pthread_join(thread, nullptr); }
};

TEST_F(SemaTest, TimedTakeWaitsUpToItsLimit) {
  struct Row {
    int holdMs;  // how long another thread keeps the mutex
    int waitMs;
    int result;
    int64_t minElapsedMs;  // the take may not give up before its limit
  };
  // Bounds are loose on purpose: this checks results, not speed.
  const Row rows[] = {
      {400, KQ_NO_WAIT, 1, 0},
      {1000, 100, 1, 100},
      {50, 20000, 0, 0},
      {50, KQ_WAIT_FOREVER, 0, 0},
  };
  for (const Row &row : rows) {
    Holder holder{mutex, row.holdMs};
    holder.start();
    int64_t start = nowMs();
    int rc = osapiSemaTake(mutex, row.waitMs);
    int64_t elapsed = nowMs() - start;
    if (rc == 0) osapiSemaGive(mutex);
    holder.join();
    EXPECT_EQ(rc, row.result) << "wait " << row.waitMs;
    EXPECT_GE(elapsed, row.minElapsedMs) << "wait " << row.waitMs;
    if (row.result == 0) {
      EXPECT_LT(elapsed, 15000) << "taken once given";
    }
  }
}

TEST(CountingSemaTest, CountsUnitsAndAnyThreadMayGive) {
  EXPECT_EQ(osapiSemaCCreate(0, -1), nullptr);
  osapiSema_t sema = osapiSemaCCreate(0, 2);
  ASSERT_NE(sema, nullptr);
  EXPECT_EQ(osapiSemaTake(sema, KQ_NO_WAIT), 0);
  EXPECT_EQ(osapiSemaTake(sema, KQ_NO_WAIT), 0);
  EXPECT_NE(osapiSemaTake(sema, KQ_NO_WAIT), 0);
  EXPECT_NE(osapiSemaTake(sema, 50), 0);
  EXPECT_EQ(onOtherThread([&] { return osapiSemaGive(sema); }), 0);
  EXPECT_EQ(osapiSemaTake(sema, KQ_NO_WAIT), 0);
  EXPECT_EQ(osapiSemaDelete(sema), 0);
}

constexpr int kWorkers = 4;
constexpr int kRounds = 20000;

struct Contention {
  osapiSema_t mutex;
  osapiSema_t pool;  // counting semaphore with two units
  long counter = 0;  // guarded by mutex only: a lost update shows a broken mutex
  std::atomic<int> inPool{0};
  std::atomic<int> poolOverflows{0};
};

void *contend(void *arg) {
  auto *c = static_cast<Contention *>(arg);
  for (int i = 0; i < kRounds; i++) {
    osapiSemaTake(c->mutex, KQ_WAIT_FOREVER);
    osapiSemaTake(c->mutex, KQ_WAIT_FOREVER);
    c->counter++;
    osapiSemaGive(c->mutex);
    c->counter++;
    osapiSemaGive(c->mutex);
    if (i % 16 == 0) {
      osapiSemaTake(c->pool, KQ_WAIT_FOREVER);
      if (++c->inPool > 2) c->poolOverflows++;
      c->inPool--;
      osapiSemaGive(c->pool);
    }
  }
  return nullptr;
}

TEST_F(SemaTest, ExcludesUnderContention) {
  Contention c{mutex, osapiSemaCCreate(0, 2)};
  ASSERT_NE(c.pool, nullptr);
  pthread_t threads[kWorkers];
  for (pthread_t &t : threads) ASSERT_EQ(pthread_create(&t, nullptr, contend, &c), 0);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  EXPECT_EQ(c.counter, 2L * kWorkers * kRounds);
  EXPECT_EQ(c.poolOverflows, 0);
  EXPECT_EQ(osapiSemaDelete(c.pool), 0);
}

}  // namespace
