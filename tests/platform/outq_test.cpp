// The bounded output queue: records come out whole and in order, a stalled stream never holds up
// a producer, drops are counted per kind and reported where they happened, flush waits for the
// writer, and a forked child writes only its own records.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kqproc_outq.h"
#include "proc_runner.h"

namespace {

// A stream whose writes can be held at a gate; what it saw, in order.
struct FakeStream {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool open = true;
  int blockedWrites = 0;  // writers waiting at the closed gate
  std::vector<std::string> seen;  // "tag:text" for records, "drop tag:count" for drop reports
};

FakeStream fake;

void fakeWrite(const char *data, size_t len, uint8_t tag) {
  pthread_mutex_lock(&fake.lock);
  fake.blockedWrites++;
  pthread_cond_broadcast(&fake.changed);
  while (!fake.open) pthread_cond_wait(&fake.changed, &fake.lock);
  fake.blockedWrites--;
  fake.seen.push_back(std::to_string(tag) + ":" + std::string(data, len));
  pthread_mutex_unlock(&fake.lock);
}

void fakeDropped(uint8_t tag, unsigned long count) {
  pthread_mutex_lock(&fake.lock);
  fake.seen.push_back("drop " + std::to_string(tag) + ":" + std::to_string(count));
  pthread_mutex_unlock(&fake.lock);
}

constexpr kqprocOutqOps kFakeOps{fakeWrite, fakeDropped, nullptr};
kqprocOutq queue = KQPROC_OUTQ_INIT(&kFakeOps);

void setGate(bool open) {
  pthread_mutex_lock(&fake.lock);
  fake.open = open;
  pthread_cond_broadcast(&fake.changed);
  pthread_mutex_unlock(&fake.lock);
}

std::vector<std::string> takeSeen() {
  pthread_mutex_lock(&fake.lock);
  std::vector<std::string> out;
  out.swap(fake.seen);
  pthread_mutex_unlock(&fake.lock);
  return out;
}

// Waits until the writer is held at the gate with one record.
bool writerAtGate() {
  return waitFor(5000, [] {
    pthread_mutex_lock(&fake.lock);
    bool at = fake.blockedWrites == 1;
    pthread_mutex_unlock(&fake.lock);
    return at;
  });
}

bool put(uint8_t tag, const std::string &text) {
  return kqprocOutqPut(&queue, tag, text.data(), text.size());
}

class OutqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setGate(true);
    ASSERT_TRUE(kqprocOutqFlush(&queue, 5000));
    takeSeen();
  }
  void TearDown() override { setGate(true); }
};

TEST_F(OutqTest, RecordsComeOutWholeInOrderWithTheirTags) {
  std::vector<std::string> want;
  for (int i = 0; i < 1000; i++) {
    std::string text = "record " + std::to_string(i) + std::string(i % 97u, 'x');
    uint8_t tag = static_cast<uint8_t>(i % KQPROC_OUTQ_TAGS);
    ASSERT_TRUE(put(tag, text));
    want.push_back(std::to_string(tag) + ":" + text);
  }
  ASSERT_TRUE(put(0, std::string(KQPROC_OUTQ_REC_MAX + 100, 'L')));
  want.push_back("0:" + std::string(KQPROC_OUTQ_REC_MAX, 'L'));  // cut at the record limit
  ASSERT_TRUE(kqprocOutqFlush(&queue, 5000));
  EXPECT_EQ(takeSeen(), want);
}

// Fills the queue behind a held writer by count of records or by bytes; what does not fit is
// refused at once and reported, per kind, just before the first record accepted after it.
TEST_F(OutqTest, StalledStreamDropsCountsAndReportsInSequence) {
  struct Case {
    const char *name;
    size_t recordBytes;
  };
  const Case cases[] = {
      {"records limit", 8},                  // 4096 small records fill the record slots
      {"bytes limit", KQPROC_OUTQ_REC_MAX},  // large ones fill the ring's bytes first
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setGate(false);
    ASSERT_TRUE(put(0, "first"));
    ASSERT_TRUE(writerAtGate());
    std::string filler(c.recordBytes, 'f');
    size_t accepted = 0;
    while (put(1, filler)) accepted++;  // the refused one is the first drop of kind 1
    ASSERT_GT(accepted, 100u);
    ASSERT_LE(accepted, KQPROC_OUTQ_ENTRIES);
    for (int i = 0; i < 5; i++) EXPECT_FALSE(put(0, filler));
    for (int i = 0; i < 3; i++) EXPECT_FALSE(put(1, filler));
    setGate(true);
    // Once two records are written, one has left the ring and another one fits.
    ASSERT_TRUE(waitFor(5000, [] {
      pthread_mutex_lock(&fake.lock);
      bool room = fake.seen.size() >= 2;
      pthread_mutex_unlock(&fake.lock);
      return room;
    }));
    ASSERT_TRUE(put(0, "after"));
    ASSERT_TRUE(kqprocOutqFlush(&queue, 5000));

    std::vector<std::string> want = {"0:first"};
    want.insert(want.end(), accepted, "1:" + filler);
    want.insert(want.end(), {"drop 0:5", "drop 1:4", "0:after"});
    EXPECT_EQ(takeSeen(), want);
  }
}

TEST_F(OutqTest, DropsWithNothingAfterThemAreReportedOnceTheQueueEmpties) {
  setGate(false);
  ASSERT_TRUE(put(0, "first"));
  ASSERT_TRUE(writerAtGate());
  while (put(0, "fill")) {  // the refused one is dropped
  }
  EXPECT_FALSE(put(1, "lost"));
  setGate(true);
  ASSERT_TRUE(waitFor(5000, [] {
    pthread_mutex_lock(&fake.lock);
    bool reported = !fake.seen.empty() && fake.seen.back() == "drop 1:1";  // kinds in order
    pthread_mutex_unlock(&fake.lock);
    return reported;
  }));
  std::vector<std::string> seen = takeSeen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2], "drop 0:1");
  EXPECT_EQ(seen.back(), "drop 1:1");
}

TEST_F(OutqTest, FlushWaitsForTheWriterAndGivesUpAtItsLimit) {
  setGate(false);
  ASSERT_TRUE(put(0, "held"));
  ASSERT_TRUE(writerAtGate());
  EXPECT_FALSE(kqprocOutqFlush(&queue, 200)) << "the record is still being written";
  setGate(true);
  EXPECT_TRUE(kqprocOutqFlush(&queue, 5000));
  EXPECT_EQ(takeSeen(), std::vector<std::string>{"0:held"});
}

// The child's writer is a thread of its own; what the parent had queued stays the parent's.
TEST_F(OutqTest, ForkedChildWritesOnlyItsOwnRecords) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
  setGate(false);
  ASSERT_TRUE(put(0, "parent 1"));
  ASSERT_TRUE(writerAtGate());
  ASSERT_TRUE(put(0, "parent 2"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The gate is the parent's state; the child's copy starts open.
    fake.open = true;
    fake.blockedWrites = 0;
    pthread_mutex_init(&fake.lock, nullptr);
    pthread_cond_init(&fake.changed, nullptr);
    fake.seen.clear();
    bool ok = put(0, "child") && kqprocOutqFlush(&queue, 5000);
    ok = ok && fake.seen == std::vector<std::string>{"0:child"};
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  setGate(true);
  ASSERT_TRUE(kqprocOutqFlush(&queue, 5000));
  EXPECT_EQ(takeSeen(), (std::vector<std::string>{"0:parent 1", "0:parent 2"}));
}

}  // namespace
