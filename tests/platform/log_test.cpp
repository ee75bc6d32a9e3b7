// The logger: one line per entry in a fixed form, newlines escaped, every severity written,
// entries of concurrent threads whole, and the test capture.
#include <gtest/gtest.h>
#include <pthread.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kqproc.h"
#include "kqproc_log_capture.h"
#include "stderr_capture.h"

namespace {

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::regex kEntry(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z <(-?\d+)> \[(\d+)\] ([^:]*):(\d+): (.*)$)");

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
    std::vector<std::string> got = lines(out);
    ASSERT_EQ(got.size(), 1u) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, kEntry)) << got[0];
    EXPECT_EQ(m[1], std::to_string(row.severity));
    EXPECT_EQ(m[2], "1000");
    EXPECT_EQ(m[3], "some/dir/file");
    EXPECT_EQ(m[4], "42");
    EXPECT_EQ(m[5], row.written);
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

  std::vector<std::string> got = lines(err.text());
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEntriesPerThread));
  int next[kThreads] = {};
  for (const std::string &line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kEntry)) << line.substr(0, 120);
    int id = std::stoi(m[4]);
    ASSERT_TRUE(id >= 0 && id < kThreads) << line.substr(0, 120);
    std::string want = "t" + std::to_string(id) + " n" + std::to_string(next[id]) + " " +
                       std::string(300, static_cast<char>('a' + id)) + "\\nend";
    ASSERT_EQ(m[5], want) << "entry torn or out of order";
    next[id]++;
  }
}

}  // namespace
