// The debug shell of a running daemon as a whole: its socket's access and lifetime, and the
// devsh client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "proc_runner.h"
#include "shell_daemon.h"
#include "vrf_ids.h"

namespace {

const std::string kDevsh = std::string(TR_BIN_DIR) + "/devsh";

TEST(ShellProcess, SocketIsPrivateAndGoesWithTheDaemon) {
  ShellDaemon daemon(kVrfDiagShell);
  ASSERT_TRUE(daemon.ready()) << daemon.child().err();
  struct stat st {};
  ASSERT_EQ(stat(daemon.shellPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProcResult r = runProcess({kDevsh, std::to_string(daemon.pid()), "vrfIdGet"}, {}, 5000);
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_EQ(r.out, "value = 42 (0x2a)\n");

  daemon.child().stop(SIGTERM, 5000);
  EXPECT_NE(access(daemon.shellPath().c_str(), F_OK), 0) << "removed when the daemon ended";
}

TEST(ShellProcess, DevshSendsStandardInputAndJoinsItsArguments) {
  ShellDaemon daemon(kVrfDiagShell);
  ASSERT_TRUE(daemon.ready()) << daemon.child().err();
  std::string pid = std::to_string(daemon.pid());
  ProcResult lines =
      runProcess({"sh", "-c", "printf 'vrfIdGet\\nnope\\n\\ndbgTraceRouteQuery 5' | \"$0\" \"$1\"",
                  kDevsh, pid},
                 {}, 5000);
  EXPECT_TRUE(lines.exited && lines.status == 0) << lines.err;
  EXPECT_EQ(lines.out,
            "value = 42 (0x2a)\n"
            "error: unknown command \"nope\" (help lists the commands)\n"
            "Error in quering session\nvalue = 0 (0x0)\n");
  ProcResult joined = runProcess({kDevsh, pid, "dbgTraceRouteTest", "\"127.0.0.1\""}, {}, 10000);
  EXPECT_NE(joined.out.find("addr = 7f000001 addr_str = 127.0.0.1"), std::string::npos)
      << joined.out;
  ProcResult help = runProcess({kDevsh, pid, "help"}, {}, 5000);
  for (const char *name :
       {"dbgTraceRouteExec\n", "dbgTraceRouteSync\n", "traceRouteDevShellHelp\n", "vrfIdGet\n",
        "traceRouteCnfgrUconfigPhase2Process\n", "test_app_main\n", "osapi_test\n"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

struct Usage {
  std::vector<std::string> args;
  int status;
  const char *err;
};

TEST(ShellProcess, DevshRejectsBadUse) {
  const Usage cases[] = {
      {{}, 64, "usage: devsh PID"},
      {{"12ab"}, 64, "devsh: not a process id: 12ab"},
      {{"-5"}, 64, "devsh: not a process id: -5"},
      {{"999999999"}, 69, "devsh: cannot connect to /tmp/kqproc-devshell.999999999"},
  };
  for (const Usage &c : cases) {
    std::vector<std::string> argv = {kDevsh};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult r = runProcess(argv, {}, 5000);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// A daemon killed outright leaves its socket; the next one to start removes it.
TEST(ShellProcess, SocketOfAKilledProcessIsSweptAtStart) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  std::string stale = "/tmp/kqproc-devshell." + std::to_string(dead);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
  ShellDaemon daemon(kVrfDiagShell);
  ASSERT_TRUE(daemon.ready()) << daemon.child().err();
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  unlink(stale.c_str());
}

}  // namespace
