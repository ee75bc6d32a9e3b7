// A synchronous start against the real daemon runs in a thread of its own: while its trace waits
// on a silent destination, other clients are served as usual, and the synchronous caller gets
// one reply at the end, in the form processing in place gives it. Descriptors and threads go
// back to idle afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "daemon_support.h"
#include "rpc_msg_support.h"
#include "vrf_ids.h"

namespace {

using A = genrpcArg;

constexpr uint32_t kLoopback = 0x7F000001;

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int entries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A client socket of the test's own, to see every datagram that comes back.
class RawClient {
 public:
  explicit RawClient(int vrf) {
    genrpcUnixSockSrvAddrGet(&server_, vrf, GENRPC_GRP_TRACEROUTE);
    own_.sun_family = AF_UNIX;
    snprintf(own_.sun_path, sizeof own_.sun_path, "/tmp/trdefer-client.%d", getpid());
    unlink(own_.sun_path);
    sock_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    ok_ = sock_ >= 0 && bind(sock_, reinterpret_cast<sockaddr *>(&own_), sizeof own_) == 0;
  }
  ~RawClient() {
    if (sock_ >= 0) close(sock_);
    unlink(own_.sun_path);
  }
  bool ok() const { return ok_; }
  bool send(const Bytes &m) {
    return sendto(sock_, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&server_),
                  sizeof server_) == static_cast<ssize_t>(m.size());
  }
  // The next datagram within timeoutMs; empty when none came.
  Bytes receive(int timeoutMs) {
    pollfd p = {sock_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return {};
    Bytes m(GENRPC_MSG_MAX);
    ssize_t n = recv(sock_, m.data(), m.size(), 0);
    m.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return m;
  }

 private:
  int sock_ = -1;
  bool ok_ = false;
  sockaddr_un own_{}, server_{};
};

uint16_t alloc(genrpcClient &c, const char *name, uint32_t mode) {
  std::vector<genrpcArg> a = {A::buf("defer"), A::buf(name), A::u32(mode), A::u16()};
  genrpcOutcome o = c.call(TR_RPC_ALLOC, a, 500);
  EXPECT_TRUE(o.ok() && o.result == 0) << genrpcOutcomeText(o, c.serverPath());
  return static_cast<uint16_t>(a[3].value);
}

// Calls a function that must be answered within 500 ms and succeed; returns its outputs.
std::vector<genrpcArg> quick(genrpcClient &c, int32_t func, std::vector<genrpcArg> a) {
  int64_t t0 = nowMs();
  genrpcOutcome o = c.call(func, a, 500);
  EXPECT_TRUE(o.ok()) << "function " << func << ": " << genrpcOutcomeText(o, c.serverPath());
  EXPECT_EQ(o.result, 0) << "function " << func;
  EXPECT_LT(nowMs() - t0, 500) << "function " << func;
  return a;
}

TEST(DeferDaemon, SynchronousTraceLeavesTheServiceToOthers) {
  Netns ns;
  ASSERT_TRUE(ns.ok());
  // Probes to the loopback vanish: every probe of the synchronous trace waits out its second.
  ASSERT_TRUE(ns.nft("table inet trdefer {\n  chain probes {\n"
                     "    type filter hook input priority 0; policy accept;\n"
                     "    udp dport 33434 drop\n  }\n}\n"));
  TracerouteDaemon d(ns, kVrfRpcDefer);
  ASSERT_TRUE(d.ready()) << d.log();
  std::string proc = "/proc/" + std::to_string(d.pid());
  int idleFds = entries(proc + "/fd"), idleThreads = entries(proc + "/task");
  ASSERT_GT(idleFds, 0);

  uint16_t h = alloc(d.client, "sync", 1);
  quick(d.client, TR_RPC_DEST_ADDR_SET, {A::u16(h), A::u32(kLoopback)});
  quick(d.client, TR_RPC_PROBE_INTERVAL_SET, {A::u16(h), A::u16(1)});
  quick(d.client, TR_RPC_PROBE_PER_HOP_SET, {A::u16(h), A::u16(1)});
  quick(d.client, TR_RPC_MAX_TTL_SET, {A::u16(h), A::u16(3)});

  // The start as a client library sends it: sequence numbers in the reserved words. Argument 0
  // is sent non-zero, so that the result written there shows.
  Bytes start = request(GENRPC_GRP_TRACEROUTE, TR_RPC_START, {A::u16(h)});
  put32(start, 12, 0xA1A1A1A1);
  put32(start, 16, 0xB2B2B2B2);
  put32(start, 24, 0xC3C3C3C3);
  put32(start, 28, 0xD4D4D4D4);
  put32(start, argAt(start, 0) + 4, 0xFFFFFFFF);
  seal(start);
  Bytes want = start;  // what processing in place answers: result 0, status 0, a fresh CRC
  put32(want, argAt(want, 0) + 4, 0);
  seal(want);

  RawClient sync(kVrfRpcDefer);
  ASSERT_TRUE(sync.ok());
  int64_t t0 = nowMs();
  ASSERT_TRUE(sync.send(start));
  usleep(200000);  // the trace has begun

  // Meanwhile: the table size, and a whole asynchronous trace to the same silent loopback.
  EXPECT_EQ(quick(d.client, TR_RPC_MAX_SESSIONS_GET, {A::u32()})[0].value, 16u);
  uint16_t a = alloc(d.client, "async", 0);
  quick(d.client, TR_RPC_DEST_ADDR_SET, {A::u16(a), A::u32(kLoopback)});
  quick(d.client, TR_RPC_PROBE_INTERVAL_SET, {A::u16(a), A::u16(1)});
  quick(d.client, TR_RPC_MAX_FAIL_SET, {A::u16(a), A::u16(1)});
  quick(d.client, TR_RPC_START, {A::u16(a)});
  std::vector<genrpcArg> q;
  EXPECT_TRUE(waitFor(2000, [&] {
    q = quick(d.client, TR_RPC_QUERY, {A::u16(a), A::u32(), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()});
    return q[1].value == 0;
  })) << "the asynchronous trace ends with its one silent probe";
  EXPECT_EQ(q[5].value, 1u) << "testAttempt";
  std::vector<genrpcArg> sq = quick(d.client, TR_RPC_QUERY,
                                    {A::u16(h), A::u32(), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()});
  EXPECT_EQ(sq[1].value, 1u) << "the synchronous trace still runs";

  Bytes reply = sync.receive(6000);
  int64_t took = nowMs() - t0;
  EXPECT_GE(took, 2500) << "three silent probes of a second each come before the reply";
  EXPECT_EQ(reply, want) << "the reply differs from the one processed in place";
  EXPECT_TRUE(sync.receive(300).empty()) << "a second reply";
  sq = quick(d.client, TR_RPC_QUERY, {A::u16(h), A::u32(), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()});
  EXPECT_EQ(sq[1].value, 0u) << "completed when the reply came";
  EXPECT_EQ(sq[5].value, 3u) << "testAttempt";

  quick(d.client, TR_RPC_FLUSH_DONE, {});
  EXPECT_TRUE(waitFor(3000, [&] {
    return entries(proc + "/fd") == idleFds && entries(proc + "/task") == idleThreads;
  })) << entries(proc + "/fd") << " descriptors (idle " << idleFds << "), "
      << entries(proc + "/task") << " threads (idle " << idleThreads << ")";
}

}  // namespace
