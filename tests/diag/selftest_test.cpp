// The process self-tests, chosen by flag files and entered through the debug shell of a
// throwaway daemon. /tmp/debug-flags is shared by the whole machine: each case holds a lock on
// it, writes the files it needs and puts back what was there. Tests 2, 8 and 9 never end (they
// write, spin or run a command for ever) and are not run here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "proc_runner.h"
#include "shell_client.h"
#include "shell_daemon.h"
#include "vrf_ids.h"

namespace {

const std::string kFlagDir = "/tmp/debug-flags";
const char *kFlags[] = {"PROCTEST", "PROC_SYSLOG_COUNT", "PROC_MAX_MEM"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // sanitizers reserve more address space than any sane limit
#else
constexpr bool kSanitized = false;
#endif
const char *kAddressSpace = "2147483648";

// Holds the flag directory for one case and restores its files afterwards.
class FlagFiles {
 public:
  FlagFiles() {
    mkdir(kFlagDir.c_str(), 0755);
    lockFd_ = open((kFlagDir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
    for (const char *f : kFlags) {
      std::string path = kFlagDir + "/" + f;
      if (access(path.c_str(), F_OK) == 0) saved_[f] = readFile(path);
      unlink(path.c_str());
    }
    set("PROC_MAX_MEM", "102400");  // without it the limit test allocates until memory runs out
  }
  ~FlagFiles() {
    for (const char *f : kFlags) {
      std::string path = kFlagDir + "/" + f;
      unlink(path.c_str());
      if (saved_.count(f) != 0) write(f, saved_[f]);
    }
    if (lockFd_ >= 0) close(lockFd_);  // releases the lock
  }
  void set(const char *name, const std::string &text) { write(name, text); }
  void remove(const char *name) { unlink((kFlagDir + "/" + name).c_str()); }

 private:
  static void write(const std::string &name, const std::string &text) {
    int fd = open((kFlagDir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    close(fd);
  }
  int lockFd_ = -1;
  std::map<std::string, std::string> saved_;
};

std::vector<std::string> limitPrefix() {
  if (kSanitized) return {};
  return {"prlimit", std::string("--as=") + kAddressSpace};
}

class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.ready()) << daemon.child().err(); }

  // Enters test_app_main and reads what it prints until `until` appears.
  std::string enter(const std::string &until, int timeoutMs = 10000) {
    conn = std::make_unique<ShellConn>(daemon.pid());
    conn->send("test_app_main\n");
    conn->readUntil(until, timeoutMs);
    return conn->out();
  }

  FlagFiles flags;
  ShellDaemon daemon{kVrfDiagSelfTest, limitPrefix()};
  std::unique_ptr<ShellConn> conn;
};

struct Selection {
  const char *flag;  // null: no PROCTEST file
  const char *output;
};

TEST_F(SelfTest, TheFlagFileSelectsTheTest) {
  const char *none = "Did not find /tmp/debug-flags/PROCTEST file.\n";
  const std::string running = "Test Application Process is Running. PROCTEST=";
  const Selection cases[] = {
      {nullptr, none},
      {"0", none},
      {"no digits", none},
      {"11", "Unsupported test.\n"},
      {"-1", "Unsupported test.\n"},
  };
  for (const Selection &c : cases) {
    SCOPED_TRACE(c.flag != nullptr ? c.flag : "(missing)");
    if (c.flag == nullptr) {
      flags.remove("PROCTEST");
    } else {
      flags.set("PROCTEST", c.flag);
    }
    const char *number = c.flag == nullptr || c.flag[0] == 'n' ? "0" : c.flag;
    std::string expected = running + number + "\n" + c.output;
    EXPECT_EQ(enter(expected), expected);
    // It never returns: the shell keeps the connection open until the client leaves.
    EXPECT_FALSE(conn->readToEnd(300));
  }
}

TEST_F(SelfTest, SyslogCountTwoLogsThreeMessages) {
  flags.set("PROCTEST", "3");
  flags.set("PROC_SYSLOG_COUNT", "2");
  EXPECT_EQ(enter("COUNT=2\n"),
            "Test Application Process is Running. PROCTEST=3\n"
            "Runinng SYSLOG test. PROC_SYSLOG_COUNT=2\n");
  std::regex entry(
      "<4> \\[0\\] \\.\\./\\.\\./\\.\\./\\.\\./src/process/proc_apps/proctest/test_app:\\d+: Test "
      "Message:2\n");
  ASSERT_TRUE(waitFor(5000, [&] { return std::regex_search(daemon.child().err(), entry); }))
      << daemon.child().err();
  std::string err = daemon.child().err();
  for (const char *m : {"Test Message:0\n", "Test Message:1\n", "Test Message:2\n"})
    EXPECT_EQ(countOf(err, m), 1) << m;
  EXPECT_EQ(countOf(err, "Test Message:3"), 0);
}

TEST_F(SelfTest, MemoryLimitOfOneBlockHoldsTwoBlocks) {
  flags.set("PROCTEST", "6");
  std::string out = enter("Allocated 102400 bytes\n");
  std::string limit = kSanitized ? "\\d+" : kAddressSpace;
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex("Test Application Process is Running. PROCTEST=6\n"
                 "Runinng SETRLIMIT test. PROC_MAX_MEM=102400, rlim_max=" +
                 limit + ", rlim_cur=" + limit + "\nAllocated 0 bytes\nAllocated 102400 bytes\n")))
      << out;
  EXPECT_FALSE(conn->readUntil("Allocated 204800", 500));
}

TEST_F(SelfTest, OsapiTestPassesEveryCheck) {
  flags.set("PROCTEST", "10");
  enter("Testing osapiSleepMSec(1500)...");
  ASSERT_TRUE(conn->readUntilCount("(milliseconds since boot)\n", 2, 5000)) << conn->out();
  std::string out = conn->out();
  EXPECT_EQ(countOf(out, "FAILED"), 0) << out;
  EXPECT_EQ(countOf(out, "OK\n"), 37) << out;
  EXPECT_NE(out.find("Testing osapiStrncpySafe()...\n" + std::string(99, 'z') + "\n...OK\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Testing osapiMessagePeek(q1,5,4,3)...OK\nTesting "
                     "osapiMessageReceive(q1,2,4,KQ_WAIT_FOREVER)...OK\n"),
            std::string::npos)
      << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(
          "Testing osapiUpTimeMillisecondsGet\\(\\)\\.\\.\\.(\\d+) \\(milliseconds since boot\\)\n"
          "Testing osapiSleepMSec\\(1500\\)\\.\\.\\.(\\d+) \\(milliseconds since boot\\)\n")))
      << out;
  EXPECT_GE(std::stol(m[2]) - std::stol(m[1]), 1500);
}

TEST_F(SelfTest, MemtrackTestReportsItsBlocks) {
  flags.set("PROCTEST", "5");
  std::string out = enter("r3:");
  conn->readUntil(")\n", 2000);
  out = conn->out();
  EXPECT_TRUE(std::regex_search(
      out, std::regex("Memtrack Test.\np1:0x[0-9a-f]+ p2:0x[0-9a-f]+ p3:0x[0-9a-f]+ "
                      "p4:0x[0-9a-f]+ p5:0x[0-9a-f]+ p6:0x[0-9a-f]+\n"
                      "r1:0x[0-9a-f]+ r2:0x[0-9a-f]+ r3:\\(nil\\)\n")))
      << out;
}

TEST_F(SelfTest, ProcessTreeChildrenReportTheirGroupAndPid) {
  flags.set("PROCTEST", "1");
  enter("Test Child Proc\n");
  conn->readUntil("Daemonized Test Child Proc\n", 5000);
  std::string out = conn->out();
  std::string group = "\\[" + std::to_string(daemon.pid()) + "\\]:\\[\\d+\\]";
  EXPECT_TRUE(std::regex_search(out, std::regex(group + " - Test Child Proc\n"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(group + " - Daemonized Test Child Proc\n"))) << out;
  // The middle child exited through exit(): the socket belongs to the daemon and stays.
  EXPECT_EQ(access(daemon.shellPath().c_str(), F_OK), 0);
}

TEST_F(SelfTest, WatchdogTestStartsItsChildren) {
  flags.set("PROCTEST", "7");
  EXPECT_EQ(enter("Watchdog Test\n"),
            "Test Application Process is Running. PROCTEST=7\nProcess Hang Watchdog Test\n");
  EXPECT_TRUE(daemon.child().running());
}

// The daemon and its three children abort after 5 seconds; the crash log records each.
TEST_F(SelfTest, CrashlogTestAbortsFourProcesses) {
  flags.set("PROCTEST", "4");
  enter("PROCTEST=4\n");
  ProcResult r = daemon.child().stop(0, 10000);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  ASSERT_TRUE(waitFor(3000, [&] {
    return countOf(daemon.child().err(), "*** crash: SIGABRT (6) in pid ") == 4;
  })) << daemon.child().err();
  EXPECT_NE(access(daemon.shellPath().c_str(), F_OK), 0)
      << "the crashed daemon removed its shell socket";
}

}  // namespace
