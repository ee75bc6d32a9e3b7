// The logger: one line per entry in a fixed form, newlines escaped, every severity written,
// entries of concurrent threads whole, and the test capture.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "kqproc.h"
#include "kqproc_log_capture.h"
#include "log_line.h"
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

}  // namespace
