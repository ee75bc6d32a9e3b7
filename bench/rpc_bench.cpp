// Round trip of traceroute function 29 through the RPC server against a bare echo server on the
// same kind of socket with the same message, and the request rate of 8 concurrent clients.
//
//   rpc_bench [samples per server, default 20000] [seconds of the concurrent run, default 2]
//
// Both servers run in this process on their own thread, each bound at a path of VRF 39: the RPC
// server at /tmp/zxstraceroute.39 with the real traceroute table, the echo server at
// /tmp/zxsvragent.39. Every client sends the same prebuilt 140-byte request and waits for the
// reply through the client library, so that only the servers differ.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "genrpc_client.h"
#include "genrpc_srv.h"
#include "traceroute.h"
#include "traceroute_client.h"
#include "traceroute_rpc.h"

namespace {

constexpr int32_t kVrf = 39;
constexpr int32_t kEchoGroup = 0;  // any group name other than the server's gives a second path
constexpr int kClients = 8;

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct EchoServer {
  int sock = -1;
  sockaddr_un addr{};
  std::thread thread;

  bool start() {
    genrpcUnixSockSrvAddrGet(&addr, kVrf, kEchoGroup);
    unlink(addr.sun_path);
    sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return false;
    thread = std::thread([this] {
      std::vector<uint8_t> buf(GENRPC_MSG_MAX);
      for (;;) {
        sockaddr_un peer{};
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(sock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&peer), &len);
        if (n <= 0) return;
        sendto(sock, buf.data(), static_cast<size_t>(n), MSG_DONTWAIT,
               reinterpret_cast<sockaddr *>(&peer), len);
      }
    });
    return true;
  }
  void stop() {
    shutdown(sock, SHUT_RDWR);
    thread.join();
    close(sock);
    unlink(addr.sun_path);
  }
};

bool startRpcServer() {
  if (traceRouteProcessInit() != 1) return false;
  genrpcSrvCfg cfg{};
  cfg.srvInst = TRACEROUTE_RPC_INST;
  genrpcUnixSockSrvAddrGet(&cfg.addr, kVrf, GENRPC_GRP_TRACEROUTE);
  cfg.ownTask = 1;
  if (genrpcSrvCreate(cfg) == 0) return false;
  return genrpcSrcFtableAttach(TRACEROUTE_RPC_INST, GENRPC_GRP_TRACEROUTE,
                               rpcsrvTraceRouteFtableInit()) == 0;
}

std::vector<uint8_t> function29() {
  std::vector<uint8_t> m;
  genrpcRequestBuild(m, TR_L_MAX_SESSIONS_GET.group, TR_L_MAX_SESSIONS_GET.func, 1,
                     trcRequest<TR_L_MAX_SESSIONS_GET>());
  return m;
}

// One round trip; false when the reply is not what that server must send.
bool roundTrip(genrpcClient &c, const std::vector<uint8_t> &req, std::vector<uint8_t> &reply,
               bool rpc) {
  if (!c.exchange(req.data(), req.size(), reply, 2000).ok()) return false;
  if (!rpc) return reply == req;
  std::vector<genrpcArg> out = trcRequest<TR_L_MAX_SESSIONS_GET>();
  genrpcOutcome o = genrpcReplyParse(reply.data(), reply.size(), req, out);
  return o.ok() && o.result == 0 && out[0].value == 16;
}

int64_t percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Latencies of both servers, taken in alternating blocks so that both see the same machine.
bool latencies(int samples, std::vector<int64_t> &rpcNs, std::vector<int64_t> &echoNs) {
  genrpcClient rpc, echo;
  if (!rpc.connect(kVrf).ok() || !echo.connect(kVrf, kEchoGroup).ok()) return false;
  std::vector<uint8_t> req = function29(), reply;
  for (int i = 0; i < 2000; i++) {  // warm up both paths
    if (!roundTrip(rpc, req, reply, true) || !roundTrip(echo, req, reply, false)) return false;
  }
  constexpr int kBlock = 500;
  for (int done = 0; done < samples; done += kBlock) {
    for (int pass = 0; pass < 2; pass++) {
      bool isRpc = pass == 0;
      for (int i = 0; i < kBlock; i++) {
        int64_t t0 = nowNs();
        if (!roundTrip(isRpc ? rpc : echo, req, reply, isRpc)) return false;
        (isRpc ? rpcNs : echoNs).push_back(nowNs() - t0);
      }
    }
  }
  return true;
}

// Requests answered per second with kClients clients, each waiting for its reply before the next.
double concurrentRate(int32_t group, bool isRpc, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> total{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; t++) {
    threads.emplace_back([&] {
      genrpcClient c;
      if (!c.connect(kVrf, group).ok()) {
        failed++;
        return;
      }
      std::vector<uint8_t> req = function29(), reply;
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!roundTrip(c, req, reply, isRpc)) {
          failed++;
          break;
        }
        n++;
      }
      total += n;
    });
  }
  int64_t t0 = nowNs();
  usleep(static_cast<useconds_t>(seconds * 1e6));
  stop = true;
  for (std::thread &t : threads) t.join();
  double elapsed = static_cast<double>(nowNs() - t0) / 1e9;
  if (failed > 0) return -1;
  return static_cast<double>(total.load()) / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
  int samples = argc > 1 ? atoi(argv[1]) : 20000;
  double seconds = argc > 2 ? atof(argv[2]) : 2.0;
  if (samples < 1000 || seconds <= 0) {
    fprintf(stderr, "usage: %s [samples >= 1000] [seconds > 0]\n", argv[0]);
    return 2;
  }
  EchoServer echo;
  if (!startRpcServer() || !echo.start()) {
    fprintf(stderr, "cannot start the servers at VRF %d's paths\n", kVrf);
    return 1;
  }
  std::vector<int64_t> rpcNs, echoNs;
  bool ok = latencies(samples, rpcNs, echoNs);
  double rpcRate = ok ? concurrentRate(GENRPC_GRP_TRACEROUTE, true, seconds) : -1;
  double echoRate = ok ? concurrentRate(kEchoGroup, false, seconds) : -1;
  echo.stop();
  genrpcSrvDestroy(TRACEROUTE_RPC_INST);
  if (!ok || rpcRate < 0 || echoRate < 0) {
    fprintf(stderr, "a round trip failed\n");
    return 1;
  }
  int64_t rm = percentile(rpcNs, 0.5), em = percentile(echoNs, 0.5);
  int64_t r99 = percentile(rpcNs, 0.99), e99 = percentile(echoNs, 0.99);
  printf("round trip, %zu samples each, %zu-byte request\n", rpcNs.size(), function29().size());
  printf("  %-28s median %7.2f us   p99 %7.2f us\n", "function 29 (RPC server)", rm / 1e3, r99 / 1e3);
  printf("  %-28s median %7.2f us   p99 %7.2f us\n", "bare echo server", em / 1e3, e99 / 1e3);
  printf("  ratio                        median %7.3f      p99 %7.3f\n",
         static_cast<double>(rm) / static_cast<double>(em),
         static_cast<double>(r99) / static_cast<double>(e99));
  printf("%d concurrent clients, %.1f s each\n", kClients, seconds);
  printf("  %-28s %10.0f requests/s\n", "function 29 (RPC server)", rpcRate);
  printf("  %-28s %10.0f requests/s\n", "bare echo server", echoRate);
  return 0;
}
