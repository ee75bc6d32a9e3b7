// The logger: one line per entry in a fixed form, newlines escaped, every severity written,
// entries of concurrent threads whole, the test capture, a stalled standard error, and floods.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kqproc.h"
#include "kqproc_log_capture.h"
#include "log_line.h"
#include "pipe_lines.h"
#include "proc_runner.h"
#include "stderr_capture.h"

namespace {

TEST(LogTest, EntryIsOneLineInTheCommonForm) {
  struct Row {
    int severity;
    const char *text;
    const char *written;  // text as it appears in the line
  };
  const Row rows[] = {
      {0, "plain", "plain"},
      {1, "two\nlines", "two\\nlines"},
      {3, "ends with newline\n", "ends with newline\\n"},
      {4, "\n\n", "\\n\\n"},
      {7, "a trace line : \n", "a trace line : \\n"},
      {6, "", ""},
      {2, "tab\tstays", "tab\tstays"},
      {5, "x", "x"},
  };
  for (const Row &row : rows) {
    StderrCapture err;
    kqproc_logf(row.severity, 1000, "some/dir/file", 42, "%s", row.text);
    err.restore();
    std::string out = err.text();
    ASSERT_FALSE(out.empty()) << "severity " << row.severity << " was not written";
    EXPECT_EQ(out.back(), '\n');
    std::vector<std::string> got = splitLines(out);
    ASSERT_EQ(got.size(), 1u) << out;
    LogLine l;
    ASSERT_TRUE(parseLogLine(got[0], &l)) << got[0];
    EXPECT_EQ(l.severity, row.severity);
    EXPECT_EQ(l.component, 1000);
    EXPECT_EQ(l.file, "some/dir/file");
    EXPECT_EQ(l.line, 42);
    EXPECT_EQ(l.text, row.written);
  }
}

// The time stamp is the UTC time of the call, to the microsecond.
TEST(LogTest, TimeStampIsTheUtcTimeOfTheCall) {
  StderrCapture err;
  timespec before{}, after{};
  clock_gettime(CLOCK_REALTIME, &before);
  kqproc_logf(4, 1000, "f", 1, "when");
  clock_gettime(CLOCK_REALTIME, &after);
  err.restore();
  std::string line = err.text();
  ASSERT_GE(line.size(), 27u) << line;
  auto stamp = [](const timespec &ts) {
    tm parts{};
    gmtime_r(&ts.tv_sec, &parts);
    char buf[40];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts);
    snprintf(buf + n, sizeof buf - n, ".%06ldZ", ts.tv_nsec / 1000);
    return std::string(buf);
  };
  std::string got = line.substr(0, 27);
  EXPECT_TRUE(stamp(before) <= got && got <= stamp(after))
      << stamp(before) << " <= " << got << " <= " << stamp(after);
}

TEST(LogTest, CaptureKeepsEachEntryWithItsExactText) {
  kqprocLogCaptureStart();
  {
    StderrCapture err;  // keeps the test's output clean
    kqproc_logf(4, 1000, "f1", 7, "value %d\nnext", 12);
    kqproc_logf(1, 77, "f2", 8, "second");
  }
  std::vector<kqprocLogEntry> got = kqprocLogCaptureTake();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].severity, 4);
  EXPECT_EQ(got[0].component, 1000);
  EXPECT_EQ(got[0].file, "f1");
  EXPECT_EQ(got[0].line, 7);
  EXPECT_EQ(got[0].text, "value 12\nnext");
  EXPECT_EQ(got[1].component, 77);
  EXPECT_EQ(got[1].text, "second");
  EXPECT_TRUE(kqprocLogCaptureTake().empty()) << "take clears the capture";

  kqprocLogCaptureStop();
  {
    StderrCapture err;
    kqproc_logf(4, 1000, "f", 1, "after stop");
  }
  kqprocLogCaptureStart();
  EXPECT_TRUE(kqprocLogCaptureTake().empty()) << "nothing is kept while not capturing";
  kqprocLogCaptureStop();
}

constexpr int kThreads = 8;
constexpr int kEntriesPerThread = 400;

void *logMany(void *arg) {
  int id = *static_cast<int *>(arg);
  // Long entries make a torn write likely if the logger did not serialise them.
  std::string filler(300, static_cast<char>('a' + id));
  for (int i = 0; i < kEntriesPerThread; i++) {
    kqproc_logf(7, 1000, "thread", id, "t%d n%d %s\nend", id, i, filler.c_str());
  }
  return nullptr;
}

TEST(LogTest, EntriesOfConcurrentThreadsNeverInterleave) {
  StderrCapture err;
  pthread_t threads[kThreads];
  int ids[kThreads];
  for (int i = 0; i < kThreads; i++) {
    ids[i] = i;
    ASSERT_EQ(pthread_create(&threads[i], nullptr, logMany, &ids[i]), 0);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  err.restore();

  std::vector<std::string> got = splitLines(err.text());
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEntriesPerThread));
  int next[kThreads] = {};
  for (const std::string &line : got) {
    LogLine l;
    ASSERT_TRUE(parseLogLine(line, &l)) << line.substr(0, 120);
    int id = l.line;
    ASSERT_TRUE(id >= 0 && id < kThreads) << line.substr(0, 120);
    std::string want = "t" + std::to_string(id) + " n" + std::to_string(next[id]) + " " +
                       std::string(300, static_cast<char>('a' + id)) + "\\nend";
    ASSERT_EQ(l.text, want) << "entry torn or out of order";
    next[id]++;
  }
}

// Standard error that nobody reads: logging goes on without waiting, the capture still sees
// every entry, and once the stream drains the entries that fitted come out in order, followed by
// the count of those that did not.
TEST(LogTest, StalledStderrDropsAndCountsWithoutBlocking) {
  constexpr int kEntries = 6000;  // beyond the queue's 4096 and the small pipe
  kqprocLogCaptureStart();
  StreamPipe err(STDERR_FILENO, 4096);
  PipeLines reader = err.reader();
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kEntries; i++) kqproc_logf(4, 1000, "stall", 1, "entry %d", i);
    done = true;
  });
  bool finished = waitFor(10000, [&] { return done.load(); });
  while (!done.load()) reader.drain(100);  // a producer held by the stream: let it go first
  producer.join();
  ASSERT_TRUE(finished) << "a log call waited on the stream";
  EXPECT_EQ(kqprocLogCaptureTake().size(), static_cast<size_t>(kEntries));
  kqprocLogCaptureStop();

  const std::vector<std::string> &lines = reader.readLines(kEntries + 1);
  err.restore();
  ASSERT_GE(lines.size(), 2u);
  LogLine last;
  ASSERT_TRUE(parseLogLine(lines.back(), &last)) << lines.back();
  int written = static_cast<int>(lines.size()) - 1;
  EXPECT_EQ(last.severity, 4);
  EXPECT_EQ(last.text,
            std::to_string(kEntries - written) + " log entries dropped: stderr too slow.");
  EXPECT_LT(written, kEntries);
  for (int i = 0; i < written; i++) {
    LogLine l;
    ASSERT_TRUE(parseLogLine(lines[static_cast<size_t>(i)], &l)) << lines[static_cast<size_t>(i)];
    ASSERT_EQ(l.text, "entry " + std::to_string(i)) << "the entries that fitted, in order";
  }
}

// Seconds of the entries' time stamps ("YYYY-MM-DDTHH:MM:SS").
std::string secondOf(const std::string &line) { return line.substr(0, 19); }

struct FloodCounts {
  std::map<std::string, int> copiesPerSecond;
  int copies = 0, suppressed = 0, distinct = 0, after = 0;
  bool wellFormed = true;  // every line an entry, the flood's in its form, "after" in order
};

FloodCounts floodCounts(const std::string &text) {
  FloodCounts c;
  for (const std::string &line : splitLines(text)) {
    LogLine l;
    if (!parseLogLine(line, &l)) {
      c.wellFormed = false;
    } else if (l.file == "flood") {
      unsigned long n = 0;
      c.wellFormed = c.wellFormed && l.severity == 4 && l.line == 9;
      if (l.text == "Invalid handle..") {
        c.copies++;
        c.copiesPerSecond[secondOf(line)]++;
      } else if (sscanf(l.text.c_str(), "%lu identical log entries suppressed.", &n) == 1 &&
                 l.text == std::to_string(n) + " identical log entries suppressed.") {
        c.suppressed += static_cast<int>(n);
      } else {
        c.wellFormed = false;
      }
    } else if (l.text.rfind("distinct ", 0) == 0) {
      c.distinct++;
    } else if (l.text.rfind("after ", 0) == 0) {
      c.wellFormed = c.wellFormed && l.text == "after " + std::to_string(c.after);
      c.after++;
    }
  }
  return c;
}

// A flood of one entry: at most 100 copies per second are written and one summary per second
// counts the rest, with the entry's severity and source; entries around it stay whole.
TEST(LogTest, FloodOfOneEntryIsSummarisedOthersStayWhole) {
  constexpr int kCopies = 1000;
  constexpr int kDistinct = 300;
  kqprocLogCaptureStart();
  StderrCapture err;
  for (int i = 0; i < kCopies; i++) {
    kqproc_logf(4, 1000, "flood", 9, "Invalid handle..");
    if (i % 4 == 0) kqproc_logf(7, 1000, "burst", i, "distinct %d", i);
  }
  for (int i = 0; i < kDistinct; i++) kqproc_logf(7, 1000, "burst", 1, "after %d", i);
  EXPECT_EQ(kqprocLogCaptureTake().size(), static_cast<size_t>(kCopies + kCopies / 4 + kDistinct))
      << "the capture sees every entry";
  kqprocLogCaptureStop();
  FloodCounts got;
  // Summaries follow once their second is over (a run may straddle two).
  waitFor(3000, [&] {
    got = floodCounts(err.text());
    return got.copies + got.suppressed >= kCopies;
  });
  err.restore();
  EXPECT_TRUE(got.wellFormed);
  for (const auto &[second, n] : got.copiesPerSecond) EXPECT_LE(n, 100) << second;
  EXPECT_GE(got.copies, 100);
  EXPECT_EQ(got.copies + got.suppressed, kCopies);
  EXPECT_EQ(got.distinct, kCopies / 4);
  EXPECT_EQ(got.after, kDistinct);
}

}  // namespace
