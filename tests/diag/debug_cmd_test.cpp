// The traceroute debug commands, called through the debug shell of a running daemon whose
// namespace has loopback only: every destination they use is in 127.0.0.0/8.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "genrpc_client.h"
#include "shell_client.h"
#include "shell_daemon.h"
#include "traceroute_client.h"
#include "vrf_ids.h"

namespace {

const char *kHeader = "  Id   HNDL    STATE    IP-DA\n------------------------------------\n";

// Every slot free; the first `used` slots were allocated once, so hold the slot number plus 16.
std::string freeTable(int used = 0) {
  std::string t = kHeader;
  char line[64];
  for (int slot = 0; slot < 16; slot++) {
    snprintf(line, sizeof line, "%4d  %4d   FREE    \n", slot, slot < used ? slot + 16 : slot);
    t += line;
  }
  return t;
}

class DebugCmdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.ready()) << daemon.child().err(); }
  ShellDaemon daemon{kVrfDiagCommands};
};

TEST_F(DebugCmdTest, ShowTableOnAFreshTable) {
  EXPECT_EQ(daemon.run("dbgTraceRouteShowTable\n"), freeTable() + "value = 0 (0x0)\n");
}

struct RejectedValue {
  const char *args;     // probes interval
  const char *failure;  // the setter's line
  const char *inForce;  // what the request line shows instead
};

// A rejected value leaves the default in force, and the run still goes ahead.
TEST_F(DebugCmdTest, RunWithARejectedValueKeepsTheDefault) {
  const RejectedValue cases[] = {
      {"0 2", "Error in setting probePerHop", "probePerHop=03 probeInterval=02"},
      {"2 61", "Error in setting porbeInterval", "probePerHop=02 probeInterval=03"},
  };
  int session = 0;
  for (const RejectedValue &c : cases) {
    SCOPED_TRACE(c.failure);
    std::string out =
        daemon.run(std::string("dbgTraceRouteExec 1 0x7f000001 ") + c.args + " 33434 4 1\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        out, m,
        std::regex("Handle for session is 0x([0-9a-f]+)\n" + std::string(c.failure) +
                   "\nhandle = (\\d+) \\(0x\\1\\)\nvalue = 0 \\(0x0\\)\n")))
        << out;
    std::string line = daemon.run("dbgTraceRouteHandleGet " + std::to_string(session++) + "\n");
    EXPECT_NE(
        line.find(std::string("ipDa=127.0.0.1 ") + c.inForce + " port=33434 maxTtl=04 minTtl=01\n"),
        std::string::npos)
        << line;
    EXPECT_NE(line.find("Index=dbgTraceRoute name=" + std::to_string(session - 1) + " handle=0x" +
                        m[1].str()),
              std::string::npos)
        << line;
  }
}

// Sixteen sessions fill the table; the seventeenth run fails but uses up its number.
TEST_F(DebugCmdTest, SeventeenthRunOnAFullTable) {
  std::string lines;
  for (int i = 0; i < 17; i++) lines += "dbgTraceRouteExec 0 0x7f000001 1 1 33434 1 1\n";
  std::string out = daemon.run(lines);
  EXPECT_EQ(countOf(out, "Handle for session is 0x"), 16) << out;
  EXPECT_EQ(countOf(out, "value = 0 (0x0)\n"), 16);
  EXPECT_NE(out.find("Error in allocating session\nhandle = 0 (0x0)\nvalue = 1 (0x1)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(countOf(out, "Error in allocating session"), 1);

  // Once the table is emptied, the next run is named 17: number 16 was taken by the failure.
  daemon.run("traceRouteCnfgrUconfigPhase2Process\n");
  daemon.run("dbgTraceRouteExec 1 0x7f000001 1 1 33434 1 1\n");
  EXPECT_NE(daemon.run("dbgTraceRouteHandleGet 17\n").find("Index=dbgTraceRoute name=17 "),
            std::string::npos);
  EXPECT_EQ(daemon.run("dbgTraceRouteHandleGet 16\n"),
            "Error in quering session\nvalue = 0 (0x0)\n");
}

TEST_F(DebugCmdTest, RandomLoadShowsTheTableEverySixteenRounds) {
  std::string out = daemon.run("dbgTraceRouteRandom 17\n", 30000);
  EXPECT_EQ(countOf(out, kHeader), 2) << out;
  EXPECT_TRUE(out.size() >= 16 && out.compare(out.size() - 16, 16, "value = 0 (0x0)\n") == 0)
      << out;
  // Every random destination is a loopback address.
  std::istringstream in(out);
  int runs = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Calling ", 0) != 0 || line.find("dbgTraceRouteSync") == std::string::npos)
      continue;
    runs++;
    EXPECT_TRUE(std::regex_match(
        line, std::regex("Calling A?SYNC dbgTraceRouteSync with addr = 7f[0-9a-f]{6} "
                         "count = [0-7] interval = [0-7]")))
        << line;
  }
  EXPECT_GT(runs, 0) << out;
  EXPECT_NE(daemon.run("vrfIdGet\n"), "") << "the daemon is still serving";
}

// Called from the shell, the synchronous random run cancels its own thread: the connection goes on.
TEST_F(DebugCmdTest, SynchronousRandomRunEndsOnlyItsOwnThread) {
  std::string out = daemon.run("dbgTraceRouteSync\nvrfIdGet\n");
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^Calling SYNC dbgTraceRouteSync with addr = 7f[0-9a-f]{6} ")))
      << out;
  EXPECT_TRUE(out.size() > 18 && out.compare(out.size() - 18, 18, "value = 40 (0x28)\n") == 0)
      << out;
}

TEST_F(DebugCmdTest, FixedTestRunsToLoopbackAndFreesItsSession) {
  EXPECT_EQ(daemon.run("dbgTraceRouteTest \"127.0.0.1\"\n"),
            "Calling dbgTraceRouteTest with addr = 7f000001 addr_str = 127.0.0.1 count = 3 "
            "interval = 3\n\n"
            "Handle for session is 0x10\n"
            "Hop Count = 1 Last TTL = 1 Test attempt = 3 Test Success = 3\n"
            "value = 0 (0x0)\n");
  EXPECT_EQ(
      daemon.run("dbgTraceRouteShowTable\n").find("   0    16   FREE    \n") != std::string::npos,
      true);
}

TEST_F(DebugCmdTest, AsynchronousRunThenItsProgressAndHops) {
  std::string out = daemon.run("dbgTraceRouteExec 0 0x7f000001 2 1 33434 3 1\n");
  ASSERT_EQ(out, "Handle for session is 0x10\nhandle = 16 (0x10)\nvalue = 0 (0x0)\n");
  // Loopback answers at once: wait for the end, then read the hop and the empty one after it,
  // which the window of a completed session includes.
  ASSERT_TRUE(waitFor(5000, [&] {
    return daemon.run("dbgTraceRouteQuery 16\n").find("testAttempt = 2") != std::string::npos;
  }));
  std::string hops = daemon.run("dbgTraceRouteWalkHopTable 16\n");
  EXPECT_TRUE(std::regex_match(
      hops, std::regex("Handle = 0016 HopIndex = 00 TTL = 01 IP-DA = 127.0.0.1  "
                       "Min/Max/Avg RTT = \\d+/\\d+/\\d+ usec ProbeSent = 02 "
                       "ProbeRecvd = 02\n"
                       "Handle = 0016 HopIndex = 01 TTL = 00 IP-DA = 0.0.0.0  "
                       "Min/Max/Avg RTT = 0/0/0 usec ProbeSent = 00 ProbeRecvd = 00\n"
                       "value = 1 \\(0x1\\)\n")))
      << hops;
  std::string resp = daemon.run("dbgTraceRouteWalkRespTable\n");
  EXPECT_NE(resp.find("currHopCount = 1 currProbeCount = 2 testAttempt = 2 testSuccess = 2\n"),
            std::string::npos)
      << resp;
  std::string table = daemon.run("dbgTraceRouteShowTable\n");
  EXPECT_TRUE(std::regex_search(table, std::regex("\n   0    16      [3-8]    7f000001\n")))
      << table;
}

// The session API's release operations, called from the shell: end keeps a running session's
// slot, free releases one (and refuses a handle its slot did not issue), flush releases every
// completed one.
TEST_F(DebugCmdTest, ReleaseOperationsCleanUpWhatTheCommandsAllocated) {
  // No route in the namespace: the first session keeps probing into silence; the others, to
  // loopback, complete at once.
  ASSERT_EQ(daemon.run("dbgTraceRouteExec 0 0xc6120001 1 1 33434 30 1\n"
                       "dbgTraceRouteExec 0 0x7f000001 1 1 33434 1 1\n"
                       "dbgTraceRouteExec 0 0x7f000001 1 1 33434 1 1\n"),
            "Handle for session is 0x10\nhandle = 16 (0x10)\nvalue = 0 (0x0)\n"
            "Handle for session is 0x11\nhandle = 17 (0x11)\nvalue = 0 (0x0)\n"
            "Handle for session is 0x12\nhandle = 18 (0x12)\nvalue = 0 (0x0)\n");
  std::string table;
  ASSERT_TRUE(waitFor(5000, [&] {
    table = daemon.run("dbgTraceRouteShowTable\n");
    return std::regex_search(table, std::regex("\n   1    17      [3-8]    7f000001\n"
                                               "   2    18      [3-8]    7f000001\n"));
  })) << table;
  EXPECT_NE(table.find("\n   0    16      2    c6120001\n"), std::string::npos) << table;

  EXPECT_EQ(daemon.run("traceRouteSessionEnd 16\n"), "value = 0 (0x0)\n");
  table = daemon.run("dbgTraceRouteShowTable\n");
  EXPECT_NE(table.find("\n   0    16      3    c6120001\n"), std::string::npos)
      << "ended with reason 3, slot kept: " << table;
  // Slot 1 holds handle 17, never 33.
  EXPECT_EQ(daemon.run("traceRouteFree 17\ntraceRouteFree 33\n"),
            "value = 0 (0x0)\nvalue = 1 (0x1)\n");
  EXPECT_NE(daemon.run("dbgTraceRouteShowTable\n").find("\n   1    17   FREE    \n"),
            std::string::npos);
  EXPECT_EQ(daemon.run("traceRouteFlushDone\n"), "value = 0 (0x0)\n");
  EXPECT_EQ(daemon.run("dbgTraceRouteShowTable\n"), freeTable(3) + "value = 0 (0x0)\n");
  std::string help = daemon.run("help\n");
  for (const char *name : {"traceRouteFree", "traceRouteSessionEnd", "traceRouteFlushDone"}) {
    EXPECT_NE(help.find(std::string("\n") + name + "\n"), std::string::npos) << help;
  }
}

// No debug command leaves a session allocated but not started: a client allocates it over RPC.
TEST_F(DebugCmdTest, HopWalkOfASessionNeverStartedPrintsNothing) {
  genrpcClient client;
  ASSERT_TRUE(client.connect(kVrfDiagCommands).ok());
  uint16_t h = 0;
  genrpcOutcome o = trcAlloc(client, "client", "a", 0, h);
  ASSERT_TRUE(o.ok() && o.result == 0) << genrpcOutcomeText(o, client.serverPath());
  std::string handle = std::to_string(h);
  EXPECT_EQ(daemon.run("dbgTraceRouteWalkHopTable " + handle + "\n"), "value = 1 (0x1)\n");
  EXPECT_EQ(daemon.run("dbgTraceRouteWalkReqTable\n"),
            "Index=client name=a handle=0x10 operStatus= 0 vrfId=0000 ipDa=0.0.0.0 probePerHop=03 "
            "probeInterval=03 port=33434 maxTtl=30 minTtl=01\nvalue = 0 (0x0)\n");
}

TEST_F(DebugCmdTest, HelpPrintsTheSevenSignatures) {
  const std::string help =
      "dbgTraceRouteExec(KQ_BOOL mode, KQ_uint32 ipDa, KQ_ushort16 probes, KQ_ushort16 interval, "
      "KQ_ushort16 port, KQ_ushort16 maxTtl, KQ_ushort16 initTtl, KQ_ushort16 *handle)\n"
      "dbgTraceRouteQuery(KQ_ushort16 handle)\n"
      "dbgTraceRouteWalkHopTable(KQ_ushort16 handle)\n"
      "dbgTraceRouteWalkReqTable(void)\n"
      "dbgTraceRouteWalkRespTable(void)\n"
      "dbgTraceRouteShowTable(void)\n"
      "dbgTraceRouteRandom()\n"
      "value = 0 (0x0)\n";
  EXPECT_EQ(daemon.run("traceRouteDevShellHelp\n"), help);
  EXPECT_EQ(daemon.run("dbgTraceRouteShowCommands\n"), help);
}

TEST_F(DebugCmdTest, UnknownCommandsAndBadArgumentsCallNothing) {
  EXPECT_EQ(daemon.run("dbgTraceRouteNope\n"),
            "error: unknown command \"dbgTraceRouteNope\" (help lists the commands)\n");
  EXPECT_EQ(daemon.run("dbgTraceRouteTest 127\n"),
            "error: dbgTraceRouteTest: argument 1 (dest) must be a text in double quotes\n");
  EXPECT_EQ(daemon.run("dbgTraceRouteExec 1 2 3\n"),
            "error: dbgTraceRouteExec takes 7 arguments, got 3\n");
  EXPECT_EQ(daemon.run("dbgTraceRouteShowTable\n"), freeTable() + "value = 0 (0x0)\n");
}

}  // namespace
