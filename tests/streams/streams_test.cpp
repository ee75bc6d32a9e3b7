// The daemon against its own output streams: standard output or error left unread never stops
// the RPC service or the debug shell, a reader that goes away never ends the daemon, what had to
// be dropped is counted once the stream drains, and floods of one log entry are summarised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "daemon_rpc.h"
#include "log_line.h"
#include "pipe_lines.h"
#include "proc_runner.h"
#include "shell_client.h"
#include "traceroute_rpc.h"
#include "vrf_ids.h"

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint16_t kStaleHandle = 0x7777;  // slot 7 of a fresh table holds handle 7

// Loopback up and no ICMP rate limit in the daemon's own namespace; then the daemon, same pid.
const char *kNetnsScript =
    "ip link set lo up && sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0 && "
    "exec \"$@\"";

// tracerouted (the shipped management client: reports on stdout) in a namespace with loopback
// only, its standard output and error on descriptors the test chose.
class PipedDaemon {
 public:
  PipedDaemon(int vrf, int outFd, int errFd) : vrf_(vrf) {
    std::string bin = std::string(TR_BIN_DIR) + "/tracerouted";
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "KILL", "unshare", "-n", "sh", "-c",
                                     kNetnsScript, "sh", bin, "traceroute-" + std::to_string(vrf)};
    pid_ = fork();
    if (pid_ != 0) return;
    setpgid(0, 0);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ~PipedDaemon() {
    client.close();
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      if (!reaped_) waitpid(pid_, nullptr, 0);
    }
    unlink(("/tmp/kqproc-devshell." + std::to_string(pid_)).c_str());
    char path[64];
    snprintf(path, sizeof path, "/tmp/zxstraceroute.%02d", vrf_);
    unlink(path);
  }
  PipedDaemon(const PipedDaemon &) = delete;
  PipedDaemon &operator=(const PipedDaemon &) = delete;

  pid_t pid() const { return pid_; }
  // True while it runs; once ended, status holds what waitpid gave.
  bool running() {
    if (reaped_) return false;
    reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
    return !reaped_;
  }
  bool waitServing(int timeoutMs) {
    return waitFor(timeoutMs, [&] {
      if (readFile("/proc/" + std::to_string(pid_) + "/comm").rfind("tracerouted", 0) != 0) {
        return false;
      }
      if (!client.connected() && !client.connect(vrf_).ok()) return false;
      return trCall(client, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 200).ok(0);
    });
  }

  genrpcClient client;
  int status = 0;

 private:
  int vrf_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Both ends of a pipe; the test keeps the reading end and may leave it unread.
struct Pipe {
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void closeWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  int fd[2];
};

// A file for a stream the test reads afterwards.
struct TempFile {
  TempFile() : path("/tmp/trtest." + std::to_string(getpid()) + "." + std::to_string(next++)) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~TempFile() {
    close(fd);
    unlink(path.c_str());
  }
  std::string text() const { return readFile(path); }
  static inline int next = 0;
  std::string path;
  int fd;
};

// The service still answers at once: n rejected requests, each within 2 s, then a valid one.
void expectServing(PipedDaemon &d, int rejected) {
  for (int i = 0; i < rejected; i++) {
    ASSERT_TRUE(trCall(d.client, TR_RPC_QUERY, kStaleHandle, 0, "", "", 2000).ok(1))
        << "rejected request " << i << " not answered";
  }
  TrReply r = trCall(d.client, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 2000);
  ASSERT_TRUE(r.ok(0));
  EXPECT_EQ(r.a[0].value, 16u);
}

// A debug-shell command that prints runs to its end.
void expectShellAnswers(const PipedDaemon &d) {
  std::string out = shellRun(d.pid(), "dbgTraceRouteShowTable\n", 5000);
  EXPECT_NE(out.find("value = 0 (0x0)"), std::string::npos) << out;
}

// Synchronous traces of 10 probes to loopback, one session at a time; returns the probes sent,
// each of which the management client reports on stdout.
uint32_t loopbackTraces(genrpcClient &c, int runs) {
  uint32_t probes = 0;
  for (int i = 0; i < runs; i++) {
    uint16_t h = trAlloc(c, "streams", std::to_string(i), 1);
    EXPECT_NE(h, 0xFFFF);
    if (h == 0xFFFF) break;
    TrTraceOpts opts;
    opts.dst = kLoopback;
    opts.probes = 10;
    EXPECT_TRUE(trConfigure(c, h, opts));
    EXPECT_TRUE(trCall(c, TR_RPC_START, h, 0, "", "", 10000).ok(0));
    probes += trQuery(c, h).testAttempt;
    EXPECT_TRUE(trCall(c, TR_RPC_FREE, h).ok(0));
  }
  return probes;
}

int countOfText(const std::vector<std::string> &lines, const std::string &needle) {
  int n = 0;
  for (const std::string &l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// The sum of the counts N of the log entries "<N><suffix>" in text, or -1 without one.
long countIn(const std::string &text, const std::string &suffix) {
  long sum = -1;
  for (const std::string &line : splitLines(text)) {
    LogLine l;
    unsigned long n = 0;
    if (parseLogLine(line, &l) && sscanf(l.text.c_str(), "%lu", &n) == 1 &&
        l.text == std::to_string(n) + suffix) {
      sum = (sum < 0 ? 0 : sum) + static_cast<long>(n);
    }
  }
  return sum;
}

// Reports that do not fit the pipe and the queue behind it are dropped, never waited for: the
// synchronous traces run in the receive thread with the session mutex held.
TEST(StreamsTest, UnreadStdoutHoldsUpNeitherRpcNorShell) {
  Pipe out;
  TempFile err;
  PipedDaemon d(kVrfStreamsStdout, out.fd[1], err.fd);
  out.closeWrite();
  ASSERT_TRUE(d.waitServing(5000)) << err.text();
  uint32_t reports = loopbackTraces(d.client, 600);
  ASSERT_GT(reports, 5500u) << "more than the pipe and the queue hold";
  expectShellAnswers(d);
  expectServing(d, 2000);
  expectShellAnswers(d);

  PipeLines reader(out.fd[0]);
  const std::vector<std::string> &lines = reader.readLines(reports, 1000);
  int written = countOfText(lines, "{\"probePerHop\":10,");
  long dropped = -1;
  EXPECT_TRUE(waitFor(5000, [&] {
    dropped = countIn(err.text(), " probe reports dropped: output too slow");
    return dropped >= 0;
  })) << "no count of the dropped reports once the stream drained";
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(static_cast<long>(written) + dropped, static_cast<long>(reports));
  EXPECT_TRUE(d.running());
}

// Distinct entries (never held back as a flood) beyond what the pipe and the queue hold.
TEST(StreamsTest, UnreadStderrHoldsUpNeitherRpcNorShell) {
  constexpr int kFrees = 6000;
  TempFile out;
  Pipe err;
  PipedDaemon d(kVrfStreamsStderr, out.fd, err.fd[1]);
  err.closeWrite();
  ASSERT_TRUE(d.waitServing(5000));
  for (int i = 0; i < kFrees; i++) {
    // Slot h % 16 of a fresh table holds handle h % 16, so every handle from 16 on is refused.
    ASSERT_TRUE(trCall(d.client, TR_RPC_FREE, static_cast<uint16_t>(16 + i), 0, "", "", 2000).ok(1))
        << "request " << i << " not answered";
  }
  // Each of these logs "Invalid handle." with the session mutex held.
  expectServing(d, 2000);
  expectShellAnswers(d);

  // Every entry is written, held back as a flood (and summarised), or counted as dropped.
  PipeLines reader(err.fd[0]);
  long frees = 0, stale = 0, suppressed = 0, dropped = 0;
  bool complete = waitFor(10000, [&] {
    reader.drain(100);
    std::string all;
    for (const std::string &l : reader.lines()) all += l + "\n";
    frees = countOfText(reader.lines(), " passed to traceRouteFree..");
    stale = countOfText(reader.lines(), "]: Invalid handle..");
    suppressed = std::max(countIn(all, " identical log entries suppressed."), 0L);
    dropped = countIn(all, " log entries dropped: stderr too slow.");
    return frees + stale + suppressed + dropped == kFrees + 2000;
  });
  EXPECT_TRUE(complete) << frees << " frees, " << stale << " stale handles, " << suppressed
                        << " suppressed, " << dropped << " dropped";
  EXPECT_GT(dropped, 0);
  EXPECT_TRUE(d.running());
}

// Without SIGPIPE ignored the first report after the reader closed ended the daemon (141).
TEST(StreamsTest, StdoutReaderGoneMidTraceLeavesTheDaemonRunning) {
  Pipe out;
  TempFile err;
  PipedDaemon d(kVrfStreamsReaderGone, out.fd[1], err.fd);
  out.closeWrite();
  ASSERT_TRUE(d.waitServing(5000)) << err.text();
  // No route in the namespace: every probe fails to send and times out after 1 s, each a report.
  uint16_t h = trAlloc(d.client, "streams", "gone", 0);
  ASSERT_NE(h, 0xFFFF);
  TrTraceOpts opts;
  opts.dst = 0xC6120001;  // 198.18.0.1
  opts.maxTtl = 30;
  opts.maxFail = 30;
  ASSERT_TRUE(trConfigure(d.client, h, opts));
  ASSERT_TRUE(trCall(d.client, TR_RPC_START, h).ok(0));
  PipeLines reader(out.fd[0]);
  ASSERT_EQ(reader.readLines(1, 5000).size(), 1u) << "no report";
  out.closeRead();
  uint16_t sent = trQuery(d.client, h).testAttempt;
  ASSERT_TRUE(waitFor(6000, [&] { return trQuery(d.client, h).testAttempt >= sent + 2; }))
      << "the trace stopped";
  ASSERT_TRUE(d.running()) << "ended with wait status " << d.status;
  expectServing(d, 10);
  expectShellAnswers(d);
  EXPECT_TRUE(trCall(d.client, TR_RPC_FREE, h).ok(0));
}

// Seconds of an entry's time stamp ("YYYY-MM-DDTHH:MM:SS").
std::string secondOf(const std::string &line) { return line.substr(0, 19); }

// What the flood test's log holds: the stale handle's entry, its summaries, the distinct ones.
struct FloodCounts {
  std::map<std::string, int> copiesPerSecond;
  long copies = 0, suppressed = 0, distinct = 0;
  std::string source;               // file:line of the stale handle's entry
  std::vector<std::string> wrong;  // the first lines of those kinds not in their exact form
  void fault(const std::string &line) {
    if (wrong.size() < 5) wrong.push_back(line);
  }
};

FloodCounts floodCounts(const std::string &text) {
  FloodCounts c;
  for (const std::string &line : splitLines(text)) {
    LogLine l;
    if (!parseLogLine(line, &l)) continue;
    std::string source = l.file + ":" + std::to_string(l.line);
    unsigned long n = 0;
    if (l.text == "[VRF \"\"]: Invalid handle..") {
      if (l.severity != 4 || (!c.source.empty() && c.source != source)) c.fault(line);
      c.source = source;
      c.copies++;
      c.copiesPerSecond[secondOf(line)]++;
    } else if (sscanf(l.text.c_str(), "%lu identical", &n) == 1) {
      // The suppressed entry's severity, component and source.
      if (l.text != std::to_string(n) + " identical log entries suppressed." || l.severity != 4 ||
          l.component != 1000 || source != c.source) {
        c.fault(line);
      }
      c.suppressed += static_cast<long>(n);
    } else if (l.text.find(" passed to traceRouteFree") != std::string::npos) {
      if (l.text != "[VRF \"\"]: Invalid handle " + std::to_string(16 + c.distinct) +
                        " passed to traceRouteFree..") {
        c.fault(line);
      }
      c.distinct++;
    }
  }
  return c;
}

// A client repeating one rejected request: per second at most 100 copies of its entry are
// written and a summary counts the rest, with the entry's severity and source; a burst of
// distinct entries next to it comes out whole.
TEST(StreamsTest, FloodOfOneRejectionIsSummarisedDistinctEntriesStayWhole) {
  constexpr int kRepeats = 3000;
  constexpr int kDistinct = 400;
  TempFile out, err;
  PipedDaemon d(kVrfStreamsFlood, out.fd, err.fd);
  ASSERT_TRUE(d.waitServing(5000));
  for (int i = 0; i < kRepeats; i++) {
    ASSERT_TRUE(trCall(d.client, TR_RPC_QUERY, kStaleHandle, 0, "", "", 2000).ok(1));
    if (i % 8 == 0) {
      ASSERT_TRUE(trCall(d.client, TR_RPC_FREE, static_cast<uint16_t>(16 + i / 8)).ok(1));
    }
  }
  ASSERT_EQ(kRepeats / 8, 375);
  for (int i = 375; i < kDistinct; i++) {
    ASSERT_TRUE(trCall(d.client, TR_RPC_FREE, static_cast<uint16_t>(16 + i)).ok(1));
  }

  FloodCounts c;
  // Summaries come once their second is over.
  waitFor(5000, [&] {
    c = floodCounts(err.text());
    return c.copies + c.suppressed >= kRepeats;
  });
  EXPECT_EQ(c.wrong, std::vector<std::string>{});
  for (const auto &[second, n] : c.copiesPerSecond) EXPECT_LE(n, 100) << second;
  EXPECT_GT(c.suppressed, 0);
  EXPECT_EQ(c.copies + c.suppressed, kRepeats);
  EXPECT_EQ(c.distinct, kDistinct);
}

}  // namespace
