// Start-up of the daemon as a process, with the scripted management client: argument parsing,
// registration failure, waiting for connectivity and the VRF-name lookup.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "genrpc_srv.h"
#include "kqproc_devshell.h"
#include "log_line.h"
#include "proc_runner.h"
#include "vrf_ids.h"

namespace {

const std::string kDaemon = std::string(TR_BIN_DIR) + "/tracerouted-scripted";

struct ScriptCall {
  int64_t ms;
  std::string name;
  std::vector<int64_t> values;
  std::string text;
};

// Lines of ZEFO_SCRIPT_LOG: <ms> <name> [numbers...] ["text"]
std::vector<ScriptCall> readCalls(const std::string &path) {
  std::vector<ScriptCall> calls;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    ScriptCall c;
    std::istringstream words(line);
    words >> c.ms >> c.name;
    for (std::string w; words >> w;) {
      if (w[0] == '"') {
        size_t open = line.find('"');
        c.text = line.substr(open + 1, line.rfind('"') - open - 1);
        break;
      }
      c.values.push_back(std::stoll(w));
    }
    calls.push_back(c);
  }
  return calls;
}

struct LogEntry {
  int severity;
  std::string text;
};

// Entries of the daemon's standard error that come from the start-up code.
std::vector<LogEntry> startupEntries(const std::string &err) {
  std::vector<LogEntry> out;
  for (const std::string &line : splitLines(err)) {
    LogLine l;
    if (parseLogLine(line, &l) && l.component == 1000 &&
        l.file == "../../../../src/system_support/base/network/traceroute/core/traceroute") {
      out.push_back({l.severity, l.text});
    }
  }
  return out;
}

std::string serverPath(int vrf) {
  sockaddr_un addr{};
  genrpcUnixSockSrvAddrGet(&addr, vrf, GENRPC_GRP_TRACEROUTE);
  return addr.sun_path;
}

// Stops a daemon of this test and removes the sockets a stopped daemon may leave behind.
ProcResult stopDaemon(ChildProcess &daemon, int vrf) {
  ProcResult r = daemon.stop(SIGTERM, 5000);
  unlink(serverPath(vrf).c_str());
  char shell[108];
  kqprocDevshellPath(daemon.pid(), shell, sizeof shell);
  unlink(shell);
  return r;
}

class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(scriptLog.c_str()); }
  std::vector<std::string> env(std::vector<std::string> extra) {
    extra.push_back("ZEFO_SCRIPT_LOG=" + scriptLog);
    return extra;
  }
  std::string scriptLog = "/tmp/trtest." + std::to_string(getpid()) + ".zefo";
};

TEST_F(StartupTest, ArgumentShorterThanItsPrefixGivesUsage) {
  for (std::vector<std::string> argv :
       {std::vector<std::string>{kDaemon}, {kDaemon, "traceroute"}, {kDaemon, ""}}) {
    ProcResult r = runProcess(argv, env({}), 10000);
    ASSERT_TRUE(r.exited) << argv.size();
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.rfind("usage: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_TRUE(readCalls(scriptLog).empty()) << "no registration";
  }
}

// Registration fails, so each run ends right after parsing; none of these ids reaches the RPC
// socket, so they need no place among the test VRF ids.
TEST_F(StartupTest, VrfIdParsingAndFailedRegistration) {
  struct Row {
    std::string arg;
    int registerResult;
    std::string clientName;
    std::string vrfIdText;  // printed unsigned in the message
  };
  const Row rows[] = {
      {"traceroute-" + std::to_string(kVrfStartupParse), 7, "traceroute-5", "5"},
      {"traceroute-00042xyz", 7, "traceroute-42", "42"},
      {"traceroute-xyz", 7, "traceroute-0", "0"},
      {"traceroute-", 7, "traceroute-0", "0"},
      {"traceroute-12345", 7, "traceroute-1234", "12345"},
      {"XXXXXXXXXXX8", -5, "traceroute-8", "8"},
      {"traceroute-  -3", 1, "traceroute--3", "4294967293"},
  };
  for (const Row &row : rows) {
    std::string reg = "ZEFO_SCRIPT_REGISTER=" + std::to_string(row.registerResult);
    ProcResult r = runProcess({kDaemon, row.arg}, env({reg}), 10000);
    std::vector<ScriptCall> calls = readCalls(scriptLog);
    unlink(scriptLog.c_str());
    ASSERT_TRUE(r.exited) << row.arg;
    EXPECT_EQ(r.status, 2) << row.arg;
    ASSERT_EQ(calls.size(), 1u) << row.arg << ": registration only, no connectivity check";
    EXPECT_EQ(calls[0].name, "register");
    EXPECT_EQ(calls[0].text, row.clientName);
    std::vector<LogEntry> logs = startupEntries(r.err);
    ASSERT_EQ(logs.size(), 1u) << r.err;
    EXPECT_EQ(logs[0].severity, 1);
    EXPECT_EQ(logs[0].text, "[VRF \"\"]: VRF-ID " + row.vrfIdText +
                                ": Failed to initialize RPC to Zefo. Exiting (result = " +
                                std::to_string(row.registerResult) + ").");
  }
}

TEST_F(StartupTest, FailedConnectivityChecksDelayTheVrfLookup) {
  ChildProcess daemon({kDaemon, "traceroute-" + std::to_string(kVrfStartupIdle)},
                      env({"ZEFO_SCRIPT_CONNECT_FAILS=3"}));
  auto lookedUp = [&] {
    for (const ScriptCall &c : readCalls(scriptLog)) {
      if (c.name == "vrfname") return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(20000, lookedUp));
  std::vector<ScriptCall> calls = readCalls(scriptLog);
  ASSERT_EQ(calls.size(), 6u);  // register, 4 connectivity checks, vrfname
  for (int i = 1; i <= 4; i++) EXPECT_EQ(calls[i].name, "connectivity");
  EXPECT_EQ(calls[5].values, (std::vector<int64_t>{kVrfStartupIdle, 65}));
  // Three sleeps of a second; the upper bound only guards against waiting without end.
  int64_t waited = calls[5].ms - calls[1].ms;
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 10000);
  EXPECT_TRUE(startupEntries(daemon.err()).empty()) << "no entry while waiting";
  EXPECT_TRUE(daemon.running());
  stopDaemon(daemon, kVrfStartupIdle);
}

TEST_F(StartupTest, VrfLookupFailureIsLoggedAndStartupGoesOn) {
  struct Row {
    int vrfResult;
    std::vector<LogEntry> want;
  };
  const Row rows[] = {
      {0, {}},
      {1, {{3, "[VRF \"\"]: Failed to get VRF Name for VRF Id - 5."}}},
      {-2, {{3, "[VRF \"\"]: Failed to get VRF Name for VRF Id - 5."}}},
  };
  char path[64];
  snprintf(path, sizeof path, "/tmp/zxstraceroute.%02d", kVrfStartupParse);
  for (const Row &row : rows) {
    unlink(path);  // a socket file left by an earlier daemon must not pass for this one's
    ChildProcess daemon({kDaemon, "traceroute-" + std::to_string(kVrfStartupParse)},
                        env({"ZEFO_SCRIPT_VRF_RESULT=" + std::to_string(row.vrfResult)}));
    ASSERT_TRUE(waitFor(10000, [&] { return readCalls(scriptLog).size() == 3; }));
    EXPECT_EQ(readCalls(scriptLog)[2].values,
              (std::vector<int64_t>{kVrfStartupParse, 65}));
    // The RPC service starts whatever the lookup gave.
    EXPECT_TRUE(waitFor(5000, [&] { return access(path, F_OK) == 0; })) << path;
    usleep(500 * 1000);  // time to log, and to end if it wrongly would
    EXPECT_TRUE(daemon.running()) << "result " << row.vrfResult;
    ProcResult r = stopDaemon(daemon, kVrfStartupParse);
    EXPECT_EQ(r.signal, SIGTERM);
    std::vector<LogEntry> logs = startupEntries(r.err);
    ASSERT_EQ(logs.size(), row.want.size()) << r.err;
    for (size_t i = 0; i < logs.size(); i++) {
      EXPECT_EQ(logs[i].severity, row.want[i].severity);
      EXPECT_EQ(logs[i].text, row.want[i].text);
    }
    unlink(scriptLog.c_str());
  }
}

}  // namespace
