// The daemon keeps tracing while signals it handles arrive: SIGUSR2 (a backtrace request) sent
// again and again to each of its threads must neither end a trace nor be logged as a failed wait.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "daemon_rpc.h"
#include "netns.h"
#include "traceroute_rpc.h"
#include "vrf_ids.h"

namespace {

// Probes that reach the destination vanish: after router 1 every probe waits out its timeout.
constexpr char kDropProbes[] =
    "table inet t {\n chain in {\n type filter hook input priority 0;\n"
    " udp dport 33434-33999 drop\n }\n}";

void signalEveryThread(pid_t pid, int sig) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return;
  while (dirent *ent = readdir(d)) {
    long tid = atol(ent->d_name);
    if (tid > 0) syscall(SYS_tgkill, pid, tid, sig);
  }
  closedir(d);
}

TEST(SignalTest, BacktraceRequestsDuringTracesEndNothing) {
  NetnsChain net(1);
  ASSERT_TRUE(net.ok());
  ASSERT_TRUE(net.node(net.destination()).nft(kDropProbes));
  TrDaemon daemon(net.node(0).name(), kVrfEngineSignal);
  ASSERT_TRUE(daemon.waitServing(5000)) << daemon.err();
  genrpcClient client;
  ASSERT_TRUE(client.connect(kVrfEngineSignal).ok());
  TrTraceOpts opts;
  opts.dst = net.destAddr();
  uint16_t async = trAlloc(client, "engine", "async", 0);
  uint16_t sync = trAlloc(client, "engine", "sync", 1);
  ASSERT_TRUE(trConfigure(client, async, opts));
  ASSERT_TRUE(trConfigure(client, sync, opts));

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      signalEveryThread(daemon.pid(), SIGUSR2);
      usleep(20000);
    }
  });
  EXPECT_TRUE(trCall(client, TR_RPC_START, async).ok(0));
  // The synchronous start answers when its trace is done: one reply, 1 + 3 probes of 1 s.
  EXPECT_TRUE(trCall(client, TR_RPC_START, sync, 0, "", "", 20000).ok(0));
  EXPECT_TRUE(trWaitDone(client, async, 10000));
  stop = true;
  sender.join();

  for (uint16_t h : {sync, async}) {
    SCOPED_TRACE(h == sync ? "synchronous" : "asynchronous");
    TrProgress p = trQuery(client, h);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.testAttempt, 4) << "the trace ended before its failure limit";
    EXPECT_EQ(p.testSuccess, 1);
    EXPECT_EQ(trHops(client, h),
              (std::vector<std::string>{ipText(NetnsChain::westAddr(1)), "*", "*", "*"}));
  }
  EXPECT_TRUE(daemon.running());
  std::string log = daemon.err();
  EXPECT_NE(log.find("backtrace of pid"), std::string::npos) << "no backtrace request was handled";
  EXPECT_EQ(log.find("Select Returns error"), std::string::npos) << log.substr(0, 2000);
}

}  // namespace
