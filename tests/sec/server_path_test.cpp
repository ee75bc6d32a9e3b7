// Who holds the server path: the socket handed over by socket activation is used and never
// removed; a daemon started by hand takes the path over whatever a user bound there; a path it
// cannot take is a failed start; clients refuse a path that root or the service user does not own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostile.h"
#include "sec_daemon.h"
#include "throwaway_user.h"
#include "vrf_ids.h"

namespace {

uid_t ownerOf(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(ServerPath, SocketActivationHandsOverTheSocketAndKeepsItsPath) {
  std::string path = serverPath(kVrfSecActivated);
  unlink(path.c_str());
  {
    SecDaemon d(kVrfSecActivated, {"systemd-socket-activate", "--datagram", "-l", path}, "tracerouted");
    ASSERT_TRUE(d.ready()) << d.log() << d.out();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0777u) << "the daemon bound a socket of its own over the handed one";
    ProcResult r = d.proc().stop(SIGTERM, 5000);
    EXPECT_TRUE(r.exited || r.signal == SIGTERM);
  }
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the path of the service manager's socket was removed";
  unlink(path.c_str());

  // A socket handed over for another path is not taken: a failed start. (The activator starts
  // the daemon once a datagram waits.)
  std::string wrong = serverPath(kVrfSecActivated) + "x";
  unlink(wrong.c_str());
  ChildProcess activator({"env", "-C", "/", "systemd-socket-activate", "--datagram", "-l", wrong,
                          std::string(TR_BIN_DIR) + "/tracerouted",
                          "traceroute-" + std::to_string(kVrfSecActivated)},
                         {});
  ASSERT_TRUE(waitFor(3000, [&] { return access(wrong.c_str(), F_OK) == 0; }));
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", wrong.c_str());
  EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 1);
  close(s);
  waitFor(5000, [&] { return !activator.running(); });
  ProcResult r = activator.stop(SIGKILL, 1000);
  r.err = activator.err();
  unlink(wrong.c_str());
  EXPECT_TRUE(r.exited) << "still running without its socket";
  EXPECT_EQ(r.status, 69) << r.err;
  EXPECT_NE(r.err.find("Traceroute Gen RPC Server creation failed."), std::string::npos) << r.err;
  EXPECT_EQ(access(path.c_str(), F_OK), -1) << "bound a path of its own instead";
}

class ServerPathUser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(user_.ok()) << "useradd failed"; }
  ThrowawayUser user_;
};

// The user binds the server path whenever it is free and listens on it: a request that reaches
// its socket ends it with status 3.
int bindLoop(const std::string &path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  std::vector<int> held;
  for (;;) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      chmod(path.c_str(), 0777);
      held.push_back(s);
    } else {
      close(s);
    }
    for (int h : held) {
      pollfd p{h, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) return 3;
    }
  }
}

TEST_F(ServerPathUser, UserRacingTheStartLosesEveryTime) {
  std::string path = serverPath(kVrfSecRace);
  unlink(path.c_str());
  pid_t racer = user_.start([&] { return bindLoop(path); });
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    unlink(path.c_str());
    ASSERT_TRUE(waitFor(3000, [&] { return ownerOf(path) == user_.uid(); })) << "the user never won the bind";
    genrpcClient c;
    genrpcOutcome o = c.connect(kVrfSecRace);
    EXPECT_EQ(o.err, GENRPC_CLNT_UNTRUSTED) << "a client trusted the user's socket";
    EXPECT_EQ(genrpcOutcomeText(o, c.serverPath()),
              "refused server path " + path + ": owned by neither root nor the service user");
    if (round == 0) {  // trctl says so and ends with its status of a missing service
      ProcResult t = runProcess({std::string(TR_BIN_DIR) + "/trctl", "--vrf",
                                 std::to_string(kVrfSecRace), "list"},
                                {}, 10000);
      EXPECT_EQ(t.status, 1);
      EXPECT_EQ(t.err, "trctl: no trusted traceroute service for VRF " + std::to_string(kVrfSecRace) +
                           ": refused server path " + path +
                           ": owned by neither root nor the service user\n");
    }
    SecDaemon d(kVrfSecRace);
    ASSERT_TRUE(d.ready()) << d.log() << d.out();
    EXPECT_EQ(ownerOf(path), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    usleep(50000);  // the user keeps trying meanwhile
    EXPECT_TRUE(d.answers());
  }
  int st = 0;
  EXPECT_EQ(waitpid(racer, &st, WNOHANG), 0) << "a request reached the user's socket";
  stopChild(racer);
  unlink(path.c_str());
}

TEST_F(ServerPathUser, PathTheDaemonCannotTakeIsAFailedStart) {
  std::string path = serverPath(kVrfSecRace);
  unlink(path.c_str());
  // Root's socket in the sticky /tmp: an unprivileged daemon may not rename over it.
  int s = boundSocket(path);
  ASSERT_GE(s, 0);
  std::vector<std::string> argv = {"env", "-C", "/"};
  for (const std::string &p : user_.setprivArgv()) argv.push_back(p);
  argv.push_back(std::string(TR_BIN_DIR) + "/tracerouted-scripted");
  argv.push_back("traceroute-" + std::to_string(kVrfSecRace));
  ProcResult r = runProcess(argv, {}, 10000);
  EXPECT_TRUE(r.exited) << "still running without its path";
  EXPECT_EQ(r.status, 69) << r.err << r.out;
  EXPECT_NE(r.err.find("Traceroute Gen RPC Server creation failed."), std::string::npos) << r.err;
  EXPECT_EQ(ownerOf(path), 0u) << "root's socket was replaced";
  close(s);
  unlink(path.c_str());
}

TEST_F(ServerPathUser, ClientsTrustRootAndTheServiceUserOnly) {
  std::string path = serverPath(kVrfSecRace);
  unlink(path.c_str());
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0777);
  ASSERT_GE(fd, 0);
  close(fd);
  genrpcClient c;
  genrpcOutcome o = c.connect(kVrfSecRace);
  EXPECT_EQ(o.err, GENRPC_CLNT_UNTRUSTED);
  EXPECT_EQ(genrpcOutcomeText(o, c.serverPath()), "refused server path " + path + ": not a socket");
  unlink(path.c_str());

  // A socket of the user, trusted once the user is named the service user.
  ASSERT_EQ(user_.run([&] { return boundSocket(path) >= 0 ? 0 : 1; }), 0);
  EXPECT_EQ(c.connect(kVrfSecRace).err, GENRPC_CLNT_UNTRUSTED);
  setenv("TR_SERVICE_USER", user_.name().c_str(), 1);
  o = c.connect(kVrfSecRace);
  unsetenv("TR_SERVICE_USER");
  EXPECT_NE(o.err, GENRPC_CLNT_UNTRUSTED) << genrpcOutcomeText(o, c.serverPath());
  c.close();
  unlink(path.c_str());
}

}  // namespace
