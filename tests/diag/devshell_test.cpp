// The debug shell in this process: calls by name, outputs and results, errors, and the
// per-connection threads and output routing.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kqproc.h"
#include "kqproc_devshell.h"
#include "kqproc_devshell_out.h"
#include "osapi.h"
#include "proc_runner.h"
#include "shell_client.h"

namespace {

std::atomic<int> calls{0};
osapiSema_t gate = nullptr;  // blockUntilReleased waits on it

int32_t addArgs(int32_t a, uint16_t b, uint8_t c) {
  calls++;
  return a + b + c;
}
int32_t outPair(uint32_t in, uint16_t *half, int32_t *neg) {
  calls++;
  *half = static_cast<uint16_t>(in / 2);
  *neg = -static_cast<int32_t>(in);
  return 0;
}
int32_t textLen(const char *s) {
  calls++;
  return static_cast<int32_t>(strlen(s));
}
void voidPrint(const char *s) { printf("said %s", s); }  // no newline: the shell adds one
int32_t blockUntilReleased(void) {
  printf("blocked\n");
  osapiSemaTake(gate, KQ_WAIT_FOREVER);
  printf("released\n");
  return 7;
}
int32_t cancelOnReturn(void) {
  pthread_cancel(pthread_self());
  return 5;
}
int32_t cancelNow(void) {
  printf("cancelling\n");
  pthread_cancel(pthread_self());
  pthread_testcancel();
  printf("not reached\n");
  return 6;
}
int32_t printBurst(int32_t id, int32_t lines) {
  for (int i = 0; i < lines; i++) printf("burst %d line %d\n", id, i);
  return id;
}
void *childPrinter(void *arg) {
  printf("from the child thread\n");
  osapiSemaGive(static_cast<osapiSema_t>(arg));
  return nullptr;
}
int32_t spawnPrinter(void) {
  osapiSema_t ended = osapiSemaCCreate(0, 0);
  pthread_t tid;
  int rc = kqproc_devshell_thread_create(&tid, childPrinter, ended);
  if (rc == 0) osapiSemaTake(ended, 5000);
  osapiSemaDelete(ended);
  return rc;
}

const kqprocDevshellCmd testCmds[] = {
    KQPROC_DEVSHELL_CMD(addArgs, "a b c"),       KQPROC_DEVSHELL_CMD(outPair, "in half neg"),
    KQPROC_DEVSHELL_CMD(textLen, "text"),        KQPROC_DEVSHELL_CMD(voidPrint, "text"),
    KQPROC_DEVSHELL_CMD(blockUntilReleased, ""), KQPROC_DEVSHELL_CMD(cancelOnReturn, ""),
    KQPROC_DEVSHELL_CMD(cancelNow, ""),          KQPROC_DEVSHELL_CMD(printBurst, "id lines"),
    KQPROC_DEVSHELL_CMD(spawnPrinter, ""),
};

class DevshellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gate = osapiSemaCCreate(0, 0);
    ASSERT_EQ(kqproc_devshell_init(), 0);
    ASSERT_EQ(kqproc_devshell_register(testCmds, sizeof testCmds / sizeof testCmds[0]), 0);
  }
};

struct Case {
  const char *line;
  const char *output;
};

TEST_F(DevshellTest, SocketIsPrivateToTheOwner) {
  char path[108];
  kqprocDevshellPath(getpid(), path, sizeof path);
  struct stat st {};
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DevshellTest, CallsByNameAndPrintsOutputsThenValue) {
  const Case cases[] = {
      {"addArgs 1 2 3", "value = 6 (0x6)\n"},
      {"addArgs 0 0x10005 0x1ff", "value = 260 (0x104)\n"},  // 16 and 8 bits: the low bits
      {"addArgs -5 0 0", "value = -5 (0xfffffffb)\n"},
      {"outPair 10", "half = 5 (0x5)\nneg = -10 (0xfffffff6)\nvalue = 0 (0x0)\n"},
      {"textLen \"a \\\"b\\\"\"", "value = 5 (0x5)\n"},
      {"voidPrint \"hi\"", "said hi\nvalue = 0 (0x0)\n"},
      {"  addArgs\t1 1 1  \r", "value = 3 (0x3)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shellRun(getpid(), std::string(c.line) + "\n"), c.output);
  }
  // The last line may come without a newline; several lines run in order on one connection.
  EXPECT_EQ(shellRun(getpid(), "addArgs 1 0 0\naddArgs 2 0 0"),
            "value = 1 (0x1)\nvalue = 2 (0x2)\n");
}

TEST_F(DevshellTest, BadCallsGiveOneErrorLineAndCallNothing) {
  const Case cases[] = {
      {"noSuchThing 1", "error: unknown command \"noSuchThing\" (help lists the commands)\n"},
      {"addArgs 1 2", "error: addArgs takes 3 arguments, got 2\n"},
      {"addArgs 1 2 3 4", "error: addArgs takes 3 arguments, got 4\n"},
      {"outPair 1 2", "error: outPair takes 1 argument, got 2\n"},  // outputs are not passed
      {"addArgs 1 \"2\" 3", "error: addArgs: argument 2 (b) must be an integer\n"},
      {"textLen 12", "error: textLen: argument 1 (text) must be a text in double quotes\n"},
      {"addArgs 1 2 x3", "error: column 13: expected an integer or a text in double quotes\n"},
      {"addArgs 1 2 4294967296", "error: column 13: integer out of range\n"},
      {"textLen \"abc", "error: column 13: text without its closing quote\n"},
      {"", ""},
  };
  int before = calls.load();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shellRun(getpid(), std::string(c.line) + "\n"), c.output);
  }
  EXPECT_EQ(calls.load(), before);
  std::string overlong(2000, 'a');
  EXPECT_EQ(shellRun(getpid(), overlong + "\naddArgs 1 1 0\n"),
            "error: column 1025: line too long\nvalue = 2 (0x2)\n");
}

TEST_F(DevshellTest, HelpListsTheRegisteredNames) {
  std::string out = shellRun(getpid(), "help\n");
  for (const kqprocDevshellCmd &c : testCmds)
    EXPECT_EQ(countOf(out, std::string(c.name) + "\n"), 1) << c.name;
}

TEST_F(DevshellTest, BlockedCommandHoldsOnlyItsOwnConnection) {
  ShellConn blocked(getpid());
  ASSERT_TRUE(blocked.ok());
  blocked.send("blockUntilReleased\naddArgs 9 0 0\n");
  blocked.endInput();
  ASSERT_TRUE(blocked.readUntil("blocked\n", 5000));
  EXPECT_EQ(shellRun(getpid(), "addArgs 4 0 0\n"), "value = 4 (0x4)\n");
  EXPECT_EQ(blocked.out(), "blocked\n");
  osapiSemaGive(gate);
  ASSERT_TRUE(blocked.readToEnd(5000));
  EXPECT_EQ(blocked.out(), "blocked\nreleased\nvalue = 7 (0x7)\nvalue = 9 (0x9)\n");
}

TEST_F(DevshellTest, ClientLeavingDuringACommandFreesTheShell) {
  {
    ShellConn leaving(getpid());
    leaving.send("blockUntilReleased\n");
    ASSERT_TRUE(leaving.readUntil("blocked\n", 5000));
  }  // closed while the command still waits
  osapiSemaGive(gate);
  EXPECT_EQ(shellRun(getpid(), "addArgs 8 0 0\n"), "value = 8 (0x8)\n");
}

TEST_F(DevshellTest, ConcurrentConnectionsGetOnlyTheirOwnOutput) {
  constexpr int kLines = 300;
  std::string outs[3];
  std::thread t[3];
  for (int id = 0; id < 3; id++) {
    t[id] = std::thread([&outs, id] {
      outs[id] = shellRun(getpid(),
                          "printBurst " + std::to_string(id) + " " + std::to_string(kLines) + "\n");
    });
  }
  for (auto &th : t) th.join();
  for (int id = 0; id < 3; id++) {
    std::string expected;
    for (int i = 0; i < kLines; i++)
      expected += "burst " + std::to_string(id) + " line " + std::to_string(i) + "\n";
    expected += "value = " + std::to_string(id) + " (0x" + std::to_string(id) + ")\n";
    EXPECT_EQ(outs[id], expected) << "connection " << id;
  }
}

TEST_F(DevshellTest, CommandCancellingItsThreadEndsOnlyItself) {
  EXPECT_EQ(shellRun(getpid(), "cancelOnReturn\naddArgs 1 0 0\n"),
            "value = 5 (0x5)\nvalue = 1 (0x1)\n");
  EXPECT_EQ(shellRun(getpid(), "cancelNow\naddArgs 2 0 0\n"), "cancelling\nvalue = 2 (0x2)\n");
}

TEST_F(DevshellTest, ConnectionsBeyondTheLimitAreRefused) {
  constexpr int kLimit = 32;
  std::vector<std::unique_ptr<ShellConn>> open;
  for (int i = 0; i < kLimit; i++) {
    open.push_back(std::make_unique<ShellConn>(getpid()));
    ASSERT_TRUE(open.back()->ok());
  }
  // The server counts a connection once it accepted it: the last one proves all were taken.
  open.back()->send("addArgs 1 1 1\n");
  ASSERT_TRUE(open.back()->readUntil("value = 3 (0x3)\n", 5000));
  ShellConn refused(getpid());
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused.readToEnd(5000));
  EXPECT_EQ(refused.out(), "error: too many debug shell connections\n");
  open.clear();
  EXPECT_TRUE(
      waitFor(5000, [] { return shellRun(getpid(), "addArgs 2 0 0\n") == "value = 2 (0x2)\n"; }));
}

TEST_F(DevshellTest, ThreadsACommandCreatesPrintToItsConnection) {
  EXPECT_EQ(shellRun(getpid(), "spawnPrinter\n"), "from the child thread\nvalue = 0 (0x0)\n");
}

// dbgTraceRouteSync cancels its own thread on its way out: the thread that ran it still lets go of
// its connection, also when it is the last to hold it.
void *cancelSelfWhenReleased(void *arg) {
  osapiSemaTake(static_cast<osapiSema_t>(arg), KQ_WAIT_FOREVER);
  pthread_cancel(pthread_self());
  return nullptr;
}

TEST_F(DevshellTest, SelfCancellingThreadClosesTheConnectionItHeldLast) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  kqprocDevshellOut *out = kqprocDevshellOutNew(sv[0]);
  ASSERT_NE(out, nullptr);
  osapiSema_t go = osapiSemaCCreate(0, 0);
  kqprocDevshellOutSet(out);
  pthread_t tid;
  int rc = kqproc_devshell_thread_create(&tid, cancelSelfWhenReleased, go);
  kqprocDevshellOutSet(nullptr);
  ASSERT_EQ(rc, 0);
  kqprocDevshellOutRelease(out);  // the thread now holds the last reference
  osapiSemaGive(go);
  pollfd p{sv[1], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1) << "the connection was never closed";
  char byte;
  EXPECT_EQ(recv(sv[1], &byte, 1, MSG_DONTWAIT), 0);
  close(sv[1]);
  osapiSemaDelete(go);  // the thread was done with it before it let go of the connection
}

}  // namespace
