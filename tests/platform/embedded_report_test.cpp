// The embedded management client's probe reports: one JSON object per line on standard output,
// written by a thread of its own; a full queue drops and counts reports instead of blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kqproc_log_capture.h"
#include "pipe_lines.h"
#include "proc_runner.h"
#include "zefoapi.h"

namespace {

class EmbeddedReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zefoapiInternalClientRegister("traceroute-1", &handle), 0); }
  zefoapiClientHandle_t handle{};
};

TEST_F(EmbeddedReportTest, EachReportIsOneJsonLine) {
  struct Row {
    uint16_t probePerHop;
    int32_t ttl;
    uint32_t addr;
    uint16_t hop, probe;
    uint32_t rtt;
    uint8_t code;
    const char *line;
  };
  const Row rows[] = {
      {3, 1, 0xC6120001u, 0, 1, 1234, '*',
       R"({"probePerHop":3,"ttl":1,"addr":"198.18.0.1","hop":0,"probe":1,"rtt":1234,"code":"*"})"},
      {65535, -1, 0, 65535, 65535, 4294967295u, ' ',
       R"({"probePerHop":65535,"ttl":-1,"addr":"0.0.0.0","hop":65535,"probe":65535,"rtt":4294967295,"code":" "})"},
      {1, 30, 0xC613FFFEu, 29, 2, 0, '"',
       R"({"probePerHop":1,"ttl":30,"addr":"198.19.255.254","hop":29,"probe":2,"rtt":0,"code":"\""})"},
      {1, 2, 0, 1, 1, 0, '\\',
       R"({"probePerHop":1,"ttl":2,"addr":"0.0.0.0","hop":1,"probe":1,"rtt":0,"code":"\\"})"},
      {1, 2, 0, 1, 1, 0, 0,
       R"({"probePerHop":1,"ttl":2,"addr":"0.0.0.0","hop":1,"probe":1,"rtt":0,"code":"\u0000"})"},
  };
  StreamPipe out(STDOUT_FILENO, 0);
  PipeLines reader = out.reader();
  std::vector<int> results;
  for (const Row &r : rows) {
    results.push_back(rpcclt_zefoapiTraceRouteCallbackFn(&handle, r.probePerHop, r.ttl, r.addr,
                                                         r.hop, r.probe, r.rtt, r.code));
  }
  std::vector<std::string> lines = reader.readLines(std::size(rows));
  out.restore();
  EXPECT_EQ(results, std::vector<int>(std::size(rows), 0));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], rows[i].line);
}

TEST_F(EmbeddedReportTest, FullQueueDropsAndCountsWithoutBlocking) {
  constexpr uint32_t kReports = 20000;  // far more than the queue and a small pipe hold
  kqprocLogCaptureStart();
  StreamPipe out(STDOUT_FILENO, 4096);  // nobody reads it yet: the writer blocks once it is full
  PipeLines reader = out.reader();
  std::vector<uint32_t> accepted;
  for (uint32_t i = 0; i < kReports; i++) {
    if (rpcclt_zefoapiTraceRouteCallbackFn(&handle, 1, 1, 0, 0, 1, i, '*') == 0) {
      accepted.push_back(i);
    }
  }
  std::vector<std::string> lines = reader.readLines(accepted.size());
  out.restore();
  uint32_t dropped = kReports - static_cast<uint32_t>(accepted.size());
  ASSERT_GT(dropped, 0u);
  ASSERT_EQ(lines.size(), accepted.size());
  for (size_t i = 0; i < lines.size(); i++) {
    std::string rtt = "\"rtt\":" + std::to_string(accepted[i]) + ",";
    ASSERT_NE(lines[i].find(rtt), std::string::npos) << "line " << i << ": " << lines[i];
  }
  std::string want = std::to_string(dropped) + " probe reports dropped: output too slow";
  EXPECT_TRUE(waitFor(5000, [&] {
    for (const kqprocLogEntry &e : kqprocLogCaptureTake()) {
      if (e.text == want && e.severity == 4) return true;
    }
    return false;
  })) << want;
  kqprocLogCaptureStop();
}

}  // namespace
