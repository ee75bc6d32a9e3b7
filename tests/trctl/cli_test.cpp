// trctl as a process, without a daemon: the errors that name a missing or silent service, and
// usage errors that are refused before any request is sent.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proc_runner.h"
#include "vrf_ids.h"

namespace {

// The id is padded to two digits, so VRF 5 gives a name ending in .05 and VRF 50 one ending in
// .50.
std::string serverPath(int vrf) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/zxstraceroute.%02d", vrf);
  return path;
}

// Runs the built program with a limit of 20 s. A run that hangs is killed and comes back with
// exited false, which is why the tests assert exited before they look at the status.
ProcResult trctl(std::vector<std::string> args) {
  args.insert(args.begin(), TR_BIN_DIR "/trctl");
  return runProcess(args, {}, 20000);
}

// Client reply sockets that a run of trctl left behind for this VRF.
size_t leftoverClientSockets(int vrf) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "/tmp/zxctraceroute.%02d.*", vrf);
  glob_t g{};
  // glob returns an error code when nothing matches, which counts as 0 here. The zeroed g keeps
  // globfree valid in that case too.
  size_t n = glob(pattern, 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
  globfree(&g);
  return n;
}

// A socket at a VRF's server path that reads requests and never answers.
class SilentServer {
 public:
  explicit SilentServer(int vrf) : path_(serverPath(vrf)) {
    // bind fails if the path already exists, even when no process uses it, so a leftover of an
    // earlier run has to go first.
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
    // Closing a Unix socket leaves its file behind. Removing it lets the next test on the same VRF
    // start with a free path.
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // Counts the datagrams queued so far and consumes them, so a second call reports only newer
  // ones. The socket is non-blocking, so the loop ends once the queue is empty; a request longer
  // than the buffer is cut but still counts once.
  int received() {
    int n = 0;
    char buf[512];
    while (recv(fd_, buf, sizeof buf, 0) > 0) n++;
    return n;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(TrctlCli, MissingServiceIsNamedWithItsSocket) {
  // A leftover socket file would make this a different case, so the path is cleared to be sure
  // that it doesn't exist.
  unlink(serverPath(kVrfTrctlNoService).c_str());
  const std::string want =
      "trctl: no traceroute service for VRF 50 (nothing listens on /tmp/zxstraceroute.50)\n";
  const std::vector<std::vector<std::string>> runs = {{"--vrf", "50", "list"},
                                                      {"--vrf", "50", "trace", "198.18.0.1"},
                                                      {"--vrf", "50", "free", "16"}};
  for (const auto &args : runs) {
    ProcResult r = trctl(args);
    // The third word is the command, which tells the three runs apart in a failure.
    ASSERT_TRUE(r.exited) << args[2];
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_EQ(r.err, want) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
  }
  EXPECT_EQ(leftoverClientSockets(kVrfTrctlNoService), 0u);
}

TEST(TrctlCli, SilentServiceTimesOut) {
  SilentServer srv(kVrfTrctlSilent);
  ASSERT_TRUE(srv.ok());
  ProcResult r = trctl({"--vrf", "52", "--timeout", "1", "list"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "trctl: service busy: no reply from the traceroute service for VRF 52 "
            "(/tmp/zxstraceroute.52) within 1 s\n");
  // Exactly one request arrived: the client did send it, and didn't repeat it while waiting.
  EXPECT_EQ(srv.received(), 1);
  EXPECT_EQ(leftoverClientSockets(kVrfTrctlSilent), 0u);
}

// A listening socket that would see any request proves that bad usage sends none.
TEST(TrctlCli, BadUsageExitsTwoWithoutARequest) {
  SilentServer srv(kVrfTrctlSilent);
  ASSERT_TRUE(srv.ok());
  struct Case {
    std::vector<std::string> args;
    const char *err;
  };
  // The rows fail at different stages: an option's range, the destination address, a missing
  // argument and an unknown command. Each names the VRF of the listening socket, so a request sent
  // by mistake would be counted below.
  const Case cases[] = {
      {{"--vrf", "52", "trace", "-q", "11", "198.18.0.1"},
       "trctl: -q 11: probes per hop must be 1 to 10\n"},
      {{"--vrf", "52", "trace", "198.18.300.1"},
       "trctl: bad destination '198.18.300.1': not an IPv4 address\n"},
      {{"--vrf", "52", "hops"}, "trctl: hops needs a handle (see 'trctl hops --help')\n"},
      {{"--vrf", "52", "launch"}, "trctl: unknown command 'launch' (see 'trctl --help')\n"},
  };
  for (const Case &c : cases) {
    ProcResult r = trctl(c.args);
    ASSERT_TRUE(r.exited) << c.err;
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(srv.received(), 0);
}

// With --json every error is one JSON object on standard output, with the same exit status.
TEST(TrctlCli, JsonErrorsGoToStandardOutput) {
  unlink(serverPath(kVrfTrctlNoService).c_str());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *out;
  };
  // The first two rows need no VRF because they fail before a service is contacted. In the second,
  // --json comes after the bad -f, so the output format must be known even though an earlier
  // option is wrong. The third reaches the missing service and exits with 1 instead of 2.
  const Case cases[] = {
      {{"--json", "trace", "-q", "11", "198.18.0.1"}, 2,
       "{\"error\":\"-q 11: probes per hop must be 1 to 10\"}\n"},
      {{"trace", "-f", "0", "--json", "198.18.0.1"}, 2,
       "{\"error\":\"-f 0: first TTL must be 1 to 255\"}\n"},
      {{"--vrf", "50", "--json", "list"}, 1,
       "{\"error\":\"no traceroute service for VRF 50 (nothing listens on "
       "/tmp/zxstraceroute.50)\"}\n"},
  };
  for (const Case &c : cases) {
    ProcResult r = trctl(c.args);
    ASSERT_TRUE(r.exited) << c.out;
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(TrctlCli, HelpListsCommandsAndOptions) {
  // Help needs neither a daemon nor a destination; it goes to standard output and exits with 0.
  ProcResult general = trctl({"--help"});
  ProcResult trace = trctl({"trace", "--help"});
  ASSERT_TRUE(general.exited && trace.exited);
  EXPECT_EQ(general.status, 0);
  EXPECT_EQ(trace.status, 0);
  for (const char *w : {"trace [options] DEST", "list", "show OWNER NAME", "hops HANDLE",
                        "end HANDLE", "free HANDLE", "flush", "--vrf N", "--json"})
    EXPECT_NE(general.out.find(w), std::string::npos) << w;
  for (const char *w : {"-q, --queries", "-w, --wait", "-f, --first", "-m, --max-hops",
                        "-p, --port", "-s, --source", "--size", "--max-fail", "--json"})
    EXPECT_NE(trace.out.find(w), std::string::npos) << w;
}

}  // namespace
