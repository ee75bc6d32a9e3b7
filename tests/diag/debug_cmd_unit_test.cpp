// Debug commands on sessions made directly through the session API, in this process: lookups
// that fail and walks over sessions of other owners.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kqproc.h"
#include "shell_client.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_devshell.h"

namespace {

class DebugCmdUnitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(kqproc_devshell_init(), 0);
    traceRouteDevShellRegister();
  }
  void SetUp() override { ASSERT_EQ(traceRouteProcessInit(), 1); }

  static uint16_t alloc(const char *index, const char *name) {
    char i[32] = {}, n[32] = {};
    strncpy(i, index, sizeof i - 1);
    strncpy(n, name, sizeof n - 1);
    bufDesc id{32, i}, nd{32, n};
    uint16_t handle = 0;
    EXPECT_EQ(traceRouteAlloc(&id, &nd, 0, &handle), 0);
    return handle;
  }
  static std::string run(const std::string &line) { return shellRun(getpid(), line + "\n"); }
};

TEST_F(DebugCmdUnitTest, LookupsOfMissingSessionsSayTheyFailed) {
  alloc("dbgTraceRoute", "3");
  EXPECT_EQ(run("dbgTraceRouteHandleGet 4"), "Error in quering session\nvalue = 0 (0x0)\n");
  EXPECT_EQ(run("dbgTraceRouteQuery 0x1f"), "Error in quering session\nvalue = 0 (0x0)\n");
}

TEST_F(DebugCmdUnitTest, FixedTestRefusesATextThatIsNoAddress) {
  for (const char *text : {"", "not-an-address", "300.1.1.1", "127.0.0.1 x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run(std::string("dbgTraceRouteTest \"") + text + "\""),
              std::string("dbgTraceRouteTest: \"") + text + "\" is not an IPv4 address\nvalue = 1 (0x1)\n");
  }
}

// Every session, debug or not, in key order: owner index, then test name.
TEST_F(DebugCmdUnitTest, RequestWalkCoversAllSessionsInKeyOrder) {
  alloc("zeta", "1");
  alloc("dbgTraceRoute", "7");
  alloc("alpha", "2");
  alloc("alpha", "10");
  std::string out = run("dbgTraceRouteWalkReqTable");
  size_t a10 = out.find("Index=alpha name=10 ");
  size_t a2 = out.find("Index=alpha name=2 ");
  size_t d7 = out.find("Index=dbgTraceRoute name=7 ");
  size_t z1 = out.find("Index=zeta name=1 ");
  ASSERT_NE(z1, std::string::npos) << out;
  EXPECT_LT(a10, a2);
  EXPECT_LT(a2, d7);
  EXPECT_LT(d7, z1);
  EXPECT_EQ(countOf(out, "Index="), 4);
  EXPECT_EQ(countOf(run("dbgTraceRouteWalkRespTable"), "OperStatus = "), 4);
}

}  // namespace
