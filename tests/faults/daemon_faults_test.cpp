// Faults around a running daemon: the network changes under a trace, clients vanish, the daemon
// is killed, a synchronous trace holds the receive thread. After each, the daemon must still
// answer correctly and hold no more descriptors than before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon_rpc.h"
#include "netns.h"
#include "traceroute_rpc.h"
#include "vrf_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

// Probes that reach the destination vanish, so a trace keeps probing there until its limit.
constexpr char kDropProbes[] =
    "table inet trfault {\n chain in {\n type filter hook input priority 0;\n"
    " udp dport 33434-33999 drop\n }\n}";

struct HopEntry {
  uint32_t addr;
  uint16_t status;
};

// The last hop with a responder, through function 27.
HopEntry lastAnsweredHop(genrpcClient &c, uint16_t handle) {
  HopEntry last{0, 0};
  for (uint16_t hop = 0; hop < 29; hop++) {
    TrReply r = trCall(c, TR_RPC_HOP_GET_ENTRY, handle, hop);
    if (!r.ok(0)) break;
    if (r.a[3].value != 0) last = {r.a[3].value, static_cast<uint16_t>(r.a[9].value)};
  }
  return last;
}

class DaemonFault : public ::testing::Test {
 protected:
  // A chain with `routers` routers whose destination drops probes, and the daemon in its client.
  void start(int routers, int vrf) {
    net = std::make_unique<NetnsChain>(routers);
    ASSERT_TRUE(net->ok());
    ASSERT_TRUE(net->node(net->destination()).nft(kDropProbes));
    daemon = std::make_unique<TrDaemon>(net->node(0).name(), vrf);
    ASSERT_TRUE(daemon->waitServing(5000)) << daemon->err();
    ASSERT_TRUE(client.connect(vrf).ok());
    idleFds = processFdCount(daemon->pid());
    ASSERT_GT(idleFds, 0);
  }

  // Starts an asynchronous trace to the silent destination and waits until it probes there.
  uint16_t traceIntoSilence(const char *name) {
    uint16_t h = trAlloc(client, "faults", name, 0);
    EXPECT_NE(h, 0xFFFF);
    TrTraceOpts opts;
    opts.dst = net->destAddr();
    opts.maxTtl = 30;
    opts.maxFail = 10;
    EXPECT_TRUE(trConfigure(client, h, opts));
    EXPECT_TRUE(trCall(client, TR_RPC_START, h).ok(0));
    int routers = net->size() - 2;
    EXPECT_TRUE(waitFor(5000, [&] { return trQuery(client, h).testAttempt > routers + 1; }));
    EXPECT_EQ(trQuery(client, h).operStatus, 1u) << "the trace ended before the fault";
    return h;
  }

  // The daemon still traces correctly: a fresh trace to router 1 matches Debian's traceroute.
  void expectServes(const char *name) {
    uint16_t h = trAlloc(client, "faults", name, 0);
    ASSERT_NE(h, 0xFFFF);
    TrTraceOpts opts;
    opts.dst = NetnsChain::westAddr(1);
    ASSERT_TRUE(trConfigure(client, h, opts));
    ASSERT_TRUE(trCall(client, TR_RPC_START, h).ok(0));
    ASSERT_TRUE(trWaitDone(client, h, 5000));
    EXPECT_EQ(trHops(client, h), refereeHops(net->node(0), opts.dst, "-N 1 -q 1 -w 1"));
    EXPECT_TRUE(trCall(client, TR_RPC_FREE, h).ok(0));
  }

  void TearDown() override {
    if (daemon == nullptr || idleFds < 0) return;  // start() failed and said why
    EXPECT_TRUE(daemon->running()) << daemon->err();
    EXPECT_TRUE(trCall(client, TR_RPC_FLUSH_DONE, 0).ok(0));
    EXPECT_EQ(processFdCount(daemon->pid()), idleFds) << "descriptors left open";
  }

  std::unique_ptr<NetnsChain> net;
  std::unique_ptr<TrDaemon> daemon;
  genrpcClient client;
  int idleFds = -1;
};

// Router 1 loses its link toward the destination: it answers the next probe with net
// unreachable, which ends the trace at once.
TEST_F(DaemonFault, RouterLinkDeletedMidTrace) {
  start(3, kVrfFaultLink);
  uint16_t h = traceIntoSilence("link");
  ASSERT_TRUE(net->node(1).ip("link del e"));
  ASSERT_TRUE(trWaitDone(client, h, 4000)) << "the trace did not end after the link went";
  HopEntry last = lastAnsweredHop(client, h);
  EXPECT_EQ(ipText(last.addr), ipText(NetnsChain::westAddr(1)));
  EXPECT_EQ(last.status, 6) << "destination unreachable";
  expectServes("after-link");
}

// The destination's namespace goes away with its link: the last router reports it unreachable.
TEST_F(DaemonFault, DestinationNamespaceDeletedMidTrace) {
  start(2, kVrfFaultDestGone);
  uint16_t h = traceIntoSilence("dest");
  ProcResult del = runProcess({"ip", "netns", "del", net->node(net->destination()).name()}, {}, 10000);
  ASSERT_EQ(del.status, 0) << del.err;
  ASSERT_TRUE(trWaitDone(client, h, 4000)) << "the trace did not end after the destination went";
  HopEntry last = lastAnsweredHop(client, h);
  EXPECT_EQ(ipText(last.addr), ipText(NetnsChain::westAddr(2)));
  EXPECT_EQ(last.status, 6) << "destination unreachable";
  expectServes("after-dest");
}

// A client process sends a synchronous start and exits before the trace, and so the reply, is
// done. The daemon finishes the trace, loses only that reply, and serves the next client.
TEST_F(DaemonFault, ClientExitsBeforeReply) {
  start(1, kVrfFaultClientGone);
  uint16_t h = trAlloc(client, "faults", "gone", 1);
  ASSERT_NE(h, 0xFFFF);
  TrTraceOpts opts;
  opts.dst = net->destAddr();
  opts.maxFail = 1;  // one silent probe: about a second
  ASSERT_TRUE(trConfigure(client, h, opts));

  std::vector<uint8_t> request;
  ASSERT_EQ(genrpcRequestBuild(request, GENRPC_GRP_TRACEROUTE, TR_RPC_START, 7,
                               trArgs(TR_RPC_START, h)),
            GENRPC_CLNT_OK);
  sockaddr_un server{}, own{};
  genrpcUnixSockSrvAddrGet(&server, kVrfFaultClientGone, GENRPC_GRP_TRACEROUTE);
  own.sun_family = AF_UNIX;
  snprintf(own.sun_path, sizeof own.sun_path, "/tmp/zxctraceroute.%02d.gone.%d",
           kVrfFaultClientGone, getpid());
  unlink(own.sun_path);
  pid_t pid = fork();
  if (pid == 0) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    bool sent = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0 &&
                sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&server),
                       sizeof server) == static_cast<ssize_t>(request.size());
    if (sent) unlink(own.sun_path);  // as a process that cleans up on its way out
    _exit(sent ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the client did not send";

  // The trace runs in a thread of its own while other clients are served; once it is done, the
  // reply to the vanished client went nowhere.
  ASSERT_TRUE(trWaitDone(client, h, 10000)) << "still running";
  TrReply q = trCall(client, TR_RPC_QUERY, h);
  ASSERT_TRUE(q.ok(0)) << genrpcOutcomeText(q.o, client.serverPath());
  EXPECT_EQ(q.a[1].value, 0u);
  EXPECT_GE(q.a[5].value, 2u) << "the router's answer and the silent probe were sent";
  EXPECT_EQ(access(own.sun_path, F_OK), -1);
  EXPECT_TRUE(trCall(client, TR_RPC_FREE, h).ok(0));
  expectServes("after-gone");
}

// SIGKILL leaves the socket file behind; a new daemon binds over it and serves with a fresh
// table, and a client of the old one reaches the new one.
TEST_F(DaemonFault, KilledDaemonStartsAgainAndServes) {
  start(1, kVrfFaultRestart);
  ASSERT_NE(trAlloc(client, "faults", "before-kill", 0), 0xFFFF);
  ProcResult killed = daemon->kill();
  EXPECT_EQ(killed.signal, SIGKILL);
  char path[64];
  snprintf(path, sizeof path, "/tmp/zxstraceroute.%02d", kVrfFaultRestart);
  ASSERT_EQ(access(path, F_OK), 0) << "a killed daemon cannot remove its socket";
  EXPECT_EQ(trCall(client, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 500).o.err, GENRPC_CLNT_NO_SERVER);

  daemon->restart();
  ASSERT_TRUE(daemon->waitServing(5000)) << daemon->err();
  idleFds = processFdCount(daemon->pid());
  TrReply lookup = trCall(client, TR_RPC_HANDLE_GET, 0, 0, "faults", "before-kill");
  ASSERT_TRUE(lookup.o.ok()) << genrpcOutcomeText(lookup.o, client.serverPath());
  EXPECT_EQ(lookup.o.result, 1) << "the new daemon starts with an empty table";
  EXPECT_EQ(trAlloc(client, "faults", "after-kill", 0), 16) << "slot 0, first allocation";
  expectServes("after-restart");
}

// A synchronous trace runs in a thread of its own. Clients that send meanwhile are served at
// once, each with its own reply, and the synchronous caller gets its reply when the trace is done.
TEST_F(DaemonFault, SyncTraceLeavesOtherClientsServed) {
  start(1, kVrfFaultSyncBlocks);
  uint16_t h = trAlloc(client, "faults", "sync", 1);
  ASSERT_NE(h, 0xFFFF);
  TrTraceOpts opts;
  opts.dst = net->destAddr();
  opts.maxFail = 2;  // two silent probes: about two seconds
  ASSERT_TRUE(trConfigure(client, h, opts));

  constexpr int kWaiting = 6;
  std::atomic<int64_t> syncDoneNs{0};
  std::thread syncer([&] {
    TrReply r = trCall(client, TR_RPC_START, h, 0, "", "", 15000);
    syncDoneNs = Clock::now().time_since_epoch().count();
    EXPECT_TRUE(r.ok(0)) << genrpcOutcomeText(r.o, client.serverPath());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the trace has begun
  const auto sent = Clock::now();
  std::vector<std::thread> waiting;
  std::atomic<int> served{0};
  for (int i = 0; i < kWaiting; i++) {
    waiting.emplace_back([&, i] {
      genrpcClient c;
      ASSERT_TRUE(c.connect(kVrfFaultSyncBlocks).ok());
      // Each asks for a different key, so a reply given to the wrong client would show.
      std::string name = "waiting-" + std::to_string(i);
      TrReply r = trCall(c, TR_RPC_ALLOC, 0, 0, "faults", name, 15000);
      auto at = Clock::now();
      ASSERT_TRUE(r.ok(0)) << genrpcOutcomeText(r.o, c.serverPath());
      EXPECT_EQ(syncDoneNs.load(), 0) << "served during the trace";
      EXPECT_LT(at - sent, std::chrono::milliseconds(500));
      TrReply back = trCall(c, TR_RPC_HANDLE_GET, 0, 0, "faults", name);
      EXPECT_TRUE(back.ok(0));
      EXPECT_EQ(back.a[2].value, r.a[3].value) << name;
      EXPECT_TRUE(trCall(c, TR_RPC_FREE, static_cast<uint16_t>(r.a[3].value)).ok(0));
      served++;
    });
  }
  syncer.join();
  for (std::thread &t : waiting) t.join();
  EXPECT_EQ(served.load(), kWaiting);
  TrProgress p = trQuery(client, h);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.operStatus, 0u);
  EXPECT_GE(p.testAttempt, 3u);
  EXPECT_TRUE(trCall(client, TR_RPC_FREE, h).ok(0));
}

}  // namespace
