// Reply addressing of a server instance against a hostile local user: which senders are
// answered, which are not even processed, and that a reply can reach only what the sender
// itself could write.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "genrpc_client.h"
#include "genrpc_srv.h"
#include "hostile.h"
#include "proc_runner.h"
#include "throwaway_user.h"
#include "vrf_ids.h"

namespace {

constexpr int32_t kInst = 2;
constexpr int32_t kGroup = GENRPC_GRP_TRACEROUTE;

// Function 1 counts its calls and returns the uid it was called for.
std::atomic<int> calls{0};
int32_t whoHandler(uint32_t, bufDesc **, uint8_t *ret) {
  calls++;
  uint32_t uid = genrpcsrvRequestUid();
  memcpy(ret, &uid, 4);
  return 0;
}
constexpr rpcsrvSpec kWho = {whoHandler, 1, {GENRPC_KIND_U32}, 0, 0};
const rpcsrvSpec *const kTable[GENRPC_FTABLE_SIZE] = {nullptr, &kWho};

std::vector<uint8_t> whoRequest() {
  std::vector<uint8_t> m;
  genrpcRequestBuild(m, kGroup, 1, 1, {});
  return m;
}

uint32_t counter(uint32_t rpcsrvStats::*field) {
  return rpcsrvCountGet(&(ctrl[kInst].stats->*field));
}

class ReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok()) << "useradd failed";
    ASSERT_TRUE(dir_.ok());
    genrpcSrvCfg cfg{};
    cfg.srvInst = kInst;
    genrpcUnixSockSrvAddrGet(&cfg.addr, kVrfSecReply, kGroup);
    server_ = cfg.addr.sun_path;
    cfg.ownTask = 1;
    ASSERT_EQ(genrpcSrvCreate(cfg), -1);
    ASSERT_EQ(genrpcSrcFtableAttach(kInst, kGroup, kTable), 0);
    calls = 0;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    genrpcSrvDestroy(kInst);
    testing::internal::GetCapturedStdout();
  }
  // A root client of the test process is still served, as itself.
  void stillServes() {
    genrpcClient c;
    ASSERT_TRUE(c.connect(kVrfSecReply).ok());
    std::vector<genrpcArg> none;
    genrpcOutcome o = c.call(1, none, 2000);
    ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, c.serverPath());
    EXPECT_EQ(o.result, 0) << "uid of a root request";
  }

  ThrowawayUser user_;
  UserDir dir_{user_};
  std::string server_;
};

TEST(SenderCheck, OnlyNamedAbsolutePathsOfNoServerAreAnswered) {
  struct Case {
    const char *what;
    const char *path;  // '@' first: abstract
    genrpcSenderVerdict want;
  };
  const Case cases[] = {
      {"client path", "/tmp/zxctraceroute.05.77.00112233aabbccdd", GENRPC_SENDER_OK},
      {"elsewhere", "/run/user/1000/client", GENRPC_SENDER_OK},
      {"a name that only starts like a server's", "/tmp/zxstrace", GENRPC_SENDER_OK},
      {"unnamed", "", GENRPC_SENDER_UNNAMED},
      {"abstract", "@zxctraceroute.05", GENRPC_SENDER_REFUSED},
      {"relative", "tmp/zxstraceroute.05", GENRPC_SENDER_REFUSED},
      {"server path", "/tmp/zxstraceroute.05", GENRPC_SENDER_REFUSED},
      {"server path with //", "/tmp//zxstraceroute.05", GENRPC_SENDER_REFUSED},
      {"server path with /./", "/tmp/./zxstraceroute.05", GENRPC_SENDER_REFUSED},
      {"server path with ..", "//tmp/x/../zxstraceroute.123", GENRPC_SENDER_REFUSED},
      {"another group's server", "/tmp/zxsping.07", GENRPC_SENDER_REFUSED},
      {"private name of a starting server", "/tmp/zxstraceroute.05.00112233aabbccdd",
       GENRPC_SENDER_REFUSED},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    genrpcSender s{};
    s.addr.sun_family = AF_UNIX;
    size_t n = strlen(k.path);
    memcpy(s.addr.sun_path, k.path, n);
    if (k.path[0] == '@') s.addr.sun_path[0] = '\0';
    s.addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (k.path[0] == '@' ? 0 : 1));
    if (n == 0) s.addrLen = sizeof(sa_family_t);
    s.cred = {1, 1000, 1000};
    EXPECT_EQ(genrpcsrvSenderCheck(&s), k.want);
  }
  genrpcSender anon{};
  snprintf(anon.addr.sun_path, sizeof anon.addr.sun_path, "/tmp/zxctraceroute.05.1.0");
  anon.addrLen = sizeof anon.addr;
  anon.cred = {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  EXPECT_EQ(genrpcsrvSenderCheck(&anon), GENRPC_SENDER_REFUSED) << "no credentials";
}

TEST_F(ReplyTest, SenderOfTheServiceUserIsADaemonNotAClient) {
  genrpcSender s{};
  snprintf(s.addr.sun_path, sizeof s.addr.sun_path, "/tmp/zxctraceroute.05.1.0");
  s.addrLen = sizeof s.addr;
  s.cred = {1, user_.uid(), user_.gid()};
  EXPECT_EQ(genrpcsrvSenderCheck(&s), GENRPC_SENDER_OK);
  setenv("TR_SERVICE_USER", user_.name().c_str(), 1);
  sleep(1);  // the service user is looked up at most once a second
  EXPECT_EQ(genrpcsrvSenderCheck(&s), GENRPC_SENDER_REFUSED);
  unsetenv("TR_SERVICE_USER");
}

TEST_F(ReplyTest, UnprivilegedSenderIsAnsweredAsItself) {
  HostileSend h;
  h.bindName = dir_.at("own");
  h.server = server_;
  h.request = whoRequest();
  EXPECT_EQ(user_.run([&] { return hostileSend(h); }), 0) << "no reply to a plain user's own socket";
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ReplyTest, UnsafeSendersAreNeitherProcessedNorAnswered) {
  struct Case {
    const char *what;
    std::string cwd;
    std::string bindName;
    std::function<bool()> prepare;  // as root, before the user runs
  };
  std::string spelled = "/tmp//zxstraceroute.89";
  const Case cases[] = {
      // From the daemon's working directory, "/" under systemd, this names its own path.
      {"relative", dir_.at(""), "tmp/zxstraceroute.80",
       [&] {
         return mkdir(dir_.at("tmp").c_str(), 0755) == 0 &&
                chown(dir_.at("tmp").c_str(), user_.uid(), user_.gid()) == 0;
       }},
      {"abstract", "/", "@zxctraceroute.80.abstract", [] { return true; }},
      {"server path of another VRF, spelled with //", "/", spelled,
       [&] { return unlink("/tmp/zxstraceroute.89") == 0 || errno == ENOENT; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(k.prepare());
    HostileSend h;
    h.cwd = k.cwd;
    h.bindName = k.bindName;
    h.server = server_;
    h.request = whoRequest();
    int before = calls.load();
    uint32_t rxErr = counter(&rpcsrvStats::rxErr);
    testing::internal::CaptureStdout();
    int rc = user_.run([&] { return hostileSend(h); });
    waitFor(1000, [&] { return counter(&rpcsrvStats::rxErr) > rxErr; });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1) << "answered";
    EXPECT_EQ(calls.load(), before) << "processed";
    EXPECT_EQ(linesOf(out, std::string(kRefusedLine) + "\n"), 1) << out;
    EXPECT_EQ(counter(&rpcsrvStats::rxErr), rxErr + 1);
  }
  unlink("/tmp/zxstraceroute.89");
  stillServes();
}

TEST_F(ReplyTest, SymlinkSwappedInReachesOnlyWhatTheSenderMayWrite) {
  // A root-owned socket the user must not be able to write to (a syslog-like target), and the
  // same with a mode that lets everybody write, as the control.
  ASSERT_EQ(mkdir(dir_.at("root").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.at("root").c_str(), 0, 0), 0);
  struct Case {
    mode_t mode;
    bool reaches;
  };
  for (Case k : {Case{0600, false}, Case{0666, true}}) {
    SCOPED_TRACE(k.mode);
    std::string victimPath = dir_.at("root/victim");
    unlink(victimPath.c_str());
    int victim = boundSocket(victimPath);
    ASSERT_GE(victim, 0);
    ASSERT_EQ(chmod(victimPath.c_str(), k.mode), 0);

    // The user binds in a folder of its own, then puts a link to root's folder in its place.
    std::string own = dir_.at("u");
    HostileSend h;
    h.bindName = own + "/victim";
    h.server = server_;
    h.request = whoRequest();
    h.between = [&] { return folderSwap(own, dir_.at("root")); };
    ASSERT_EQ(user_.run([&] { return mkdir(own.c_str(), 0755) == 0 ? hostileSend(h) : 9; }), 1);
    pollfd p{victim, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300) == 1, k.reaches) << "a reply written with root's rights";
    close(victim);
    unlink(victimPath.c_str());
    unlink(own.c_str());
    std::string cmd = "rm -rf '" + own + ".old'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  stillServes();
}

TEST_F(ReplyTest, RequestUidIsTheSendersDuringDispatchOnly) {
  HostileSend h;
  h.bindName = dir_.at("who");
  h.server = server_;
  h.request = whoRequest();
  int uid = user_.run([&] {
    if (chdir("/") != 0) return 250;
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    snprintf(own.sun_path, sizeof own.sun_path, "%s", h.bindName.c_str());
    sockaddr_un srv{};
    srv.sun_family = AF_UNIX;
    snprintf(srv.sun_path, sizeof srv.sun_path, "%s", h.server.c_str());
    if (bind(s, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
        connect(s, reinterpret_cast<sockaddr *>(&srv), sizeof srv) != 0 ||
        send(s, h.request.data(), h.request.size(), 0) < 0) {
      return 251;
    }
    std::vector<uint8_t> reply(GENRPC_MSG_MAX);
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return 252;
    ssize_t n = recv(s, reply.data(), reply.size(), 0);
    genrpcMsgHdr hdr;
    if (n < GENRPC_HDR_LEN + 8) return 253;
    memcpy(&hdr, reply.data(), sizeof hdr);
    uint32_t got;
    memcpy(&got, reply.data() + GENRPC_HDR_LEN + hdr.argOffset[0] + 4, 4);
    return got == getuid() ? 0 : 254;
  });
  EXPECT_EQ(uid, 0) << "the handler did not see the sender's uid";
  EXPECT_EQ(genrpcsrvRequestUid(), geteuid()) << "outside a dispatch: our own uid";
  EXPECT_EQ(genrpcsrvRequestSender(), nullptr);
}

}  // namespace
