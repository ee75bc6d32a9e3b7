// A hostile sender tries to make the daemon answer itself, or two daemons answer each other,
// for ever: one datagram, then at most one refusal line, no spinning core, and every daemon
// still serves.
#include <gtest/gtest.h>
#include <unistd.h>

#include "hostile.h"
#include "sec_daemon.h"
#include "throwaway_user.h"
#include "vrf_ids.h"

namespace {

std::vector<uint8_t> maxSessionsRequest() {
  std::vector<uint8_t> m;
  genrpcRequestBuild(m, GENRPC_GRP_TRACEROUTE, TR_RPC_MAX_SESSIONS_GET, 1,
                     trcRequest<TR_L_MAX_SESSIONS_GET>());
  return m;
}

// What the daemons did within 700 ms of the datagram: refusal lines, and CPU ticks used.
struct Aftermath {
  int refused = 0;
  long ticks = 0;
};

Aftermath watch(std::vector<SecDaemon *> daemons, const std::function<void()> &attack) {
  std::vector<int> linesBefore;
  long ticks = 0;
  for (SecDaemon *d : daemons) {
    linesBefore.push_back(linesOf(d->out(), kRefusedLine));
    ticks -= d->cpuTicks();
  }
  attack();
  usleep(700000);
  Aftermath a;
  for (size_t i = 0; i < daemons.size(); i++) {
    a.refused += linesOf(daemons[i]->out(), kRefusedLine) - linesBefore[i];
    ticks += daemons[i]->cpuTicks();
  }
  a.ticks = ticks;
  return a;
}

class DaemonLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok()) << "useradd failed";
    ASSERT_TRUE(dir_.ok());
  }
  ThrowawayUser user_;
  UserDir dir_{user_};
};

TEST_F(DaemonLoopTest, DatagramThatWouldMakeTheDaemonAnswerItself) {
  SecDaemon d(kVrfSecLoopA);
  ASSERT_TRUE(d.ready()) << d.log();
  std::string own = serverPath(kVrfSecLoopA);  // /tmp/zxstraceroute.81
  ASSERT_EQ(mkdir(dir_.at("tmp").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.at("tmp").c_str(), user_.uid(), user_.gid()), 0);
  ASSERT_EQ(mkdir(dir_.at("d").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.at("d").c_str(), user_.uid(), user_.gid()), 0);
  struct Case {
    const char *what;
    HostileSend h;
  };
  Case cases[2];
  // Relative to the daemon's working directory "/", tmp/zxstraceroute.81 is its own path.
  cases[0].what = "relative name";
  cases[0].h.cwd = dir_.at("");
  cases[0].h.bindName = own.substr(1);
  // An absolute name in the user's folder, which then becomes a link to /tmp.
  cases[1].what = "folder swapped for a link to /tmp";
  cases[1].h.bindName = dir_.at("d") + own.substr(4);
  cases[1].h.between = [&] { return folderSwap(dir_.at("d"), "/tmp"); };
  for (Case &k : cases) {
    SCOPED_TRACE(k.what);
    k.h.server = own;
    k.h.request = maxSessionsRequest();
    int rc = -1;
    Aftermath a = watch({&d}, [&] { rc = user_.run([&] { return hostileSend(k.h); }); });
    EXPECT_EQ(rc, 1) << "the user's socket got an answer";
    EXPECT_EQ(a.refused, 1) << d.out();
    EXPECT_LT(a.ticks, 20) << "the daemon kept a core busy";
    EXPECT_TRUE(d.answers());
  }
}

TEST_F(DaemonLoopTest, DatagramThatWouldSetTwoDaemonsOnEachOther) {
  SecDaemon a(kVrfSecLoopA);
  ASSERT_TRUE(a.ready()) << a.log();
  std::string other = serverPath(kVrfSecLoopB);  // /tmp/zxstraceroute.82
  struct Case {
    const char *what;
    std::string bindName;       // the user's name, taken before the second daemon starts
    std::function<bool()> swap;  // after the second daemon runs, before the send
  };
  ASSERT_EQ(mkdir(dir_.at("d").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.at("d").c_str(), user_.uid(), user_.gid()), 0);
  const Case cases[] = {
      {"folder swapped for a link to /tmp", dir_.at("d") + other.substr(4),
       [&] { return folderSwap(dir_.at("d"), "/tmp"); }},
      {"the other server's path spelled with //", "/tmp/" + other.substr(4), nullptr},
      {"the other server's path spelled with /./", "/tmp/." + other.substr(4), nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    unlink(other.c_str());
    // The user holds its socket from before the second daemon took the path over it.
    int toUser[2], toTest[2];
    ASSERT_EQ(pipe(toUser), 0);
    ASSERT_EQ(pipe(toTest), 0);
    HostileSend h;
    h.bindName = k.bindName;
    h.server = serverPath(kVrfSecLoopA);
    h.request = maxSessionsRequest();
    h.between = [&] {
      char c = 'b';
      if (write(toTest[1], &c, 1) != 1 || read(toUser[0], &c, 1) != 1) return false;
      return !k.swap || k.swap();
    };
    pid_t attacker = user_.start([&] { return hostileSend(h); });
    char c;
    ASSERT_EQ(read(toTest[0], &c, 1), 1) << "the user could not bind " << k.bindName;
    SecDaemon b(kVrfSecLoopB);
    ASSERT_TRUE(b.ready()) << b.log();
    int rc = -1;
    Aftermath m = watch({&a, &b}, [&] {
      c = 'g';
      ASSERT_EQ(write(toUser[1], &c, 1), 1);
      int st = 0;
      waitpid(attacker, &st, 0);
      rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    });
    for (int fd : {toUser[0], toUser[1], toTest[0], toTest[1]}) close(fd);
    EXPECT_EQ(rc, 1) << "the user's socket got an answer";
    EXPECT_EQ(m.refused, 1) << a.out() << b.out();
    EXPECT_LT(m.ticks, 20) << "the daemons kept a core busy";
    EXPECT_TRUE(a.answers());
    EXPECT_TRUE(b.answers());
    if (k.swap) {
      unlink(dir_.at("d").c_str());
      ASSERT_EQ(rename(dir_.at("d.old").c_str(), dir_.at("d").c_str()), 0);
    }
  }
}

}  // namespace
