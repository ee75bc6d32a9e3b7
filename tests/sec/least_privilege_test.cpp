// The daemon as an unprivileged user with CAP_NET_RAW only, as the shipped unit runs it (on the
// socket of socket activation) and as started by hand, traces through a chain of namespaces
// as Debian's traceroute does.
#include <gtest/gtest.h>
#include <unistd.h>

#include "netns.h"
#include "sec_daemon.h"
#include "throwaway_user.h"
#include "traceroute_api.h"
#include "vrf_ids.h"

namespace {

using A = genrpcArg;

int32_t call(genrpcClient &c, int32_t func, std::vector<genrpcArg> &args) {
  genrpcOutcome o = c.call(func, args, 5000);
  EXPECT_TRUE(o.ok()) << "function " << func << ": " << genrpcOutcomeText(o, c.serverPath());
  return o.ok() ? o.result : -1;
}

// Traces to dst over RPC and returns the responders of the hops probed ("*" for none).
std::vector<std::string> traceHops(genrpcClient &c, uint32_t dst) {
  std::vector<genrpcArg> a = {A::buf("least"), A::buf("privilege"), A::u32(0), A::u16()};
  if (call(c, TR_RPC_ALLOC, a) != 0) return {};
  uint16_t h = static_cast<uint16_t>(a[3].value);
  std::vector<genrpcArg> dest = {A::u16(h), A::u32(dst)};
  std::vector<genrpcArg> probes = {A::u16(h), A::u16(1)};
  std::vector<genrpcArg> start = {A::u16(h)};
  if (call(c, TR_RPC_DEST_ADDR_SET, dest) != 0 || call(c, TR_RPC_PROBE_PER_HOP_SET, probes) != 0 ||
      call(c, TR_RPC_START, start) != 0) {
    return {};
  }
  std::vector<genrpcArg> q;
  bool done = waitFor(20000, [&] {
    q = {A::u16(h), A::u32(1), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()};
    return call(c, TR_RPC_QUERY, q) == 0 && q[1].value == 0;
  });
  if (!done) return {"trace did not complete"};
  uint32_t probed = q[3].value;
  std::vector<std::string> hops;
  std::vector<genrpcArg> hop = {A::u16(h), A::u16(TRACEROUTE_HOP_WALK_START), A::u16(), A::u32(),
                                A::u32(), A::u32(), A::u32(), A::u16(), A::u16()};
  while (call(c, TR_RPC_HOP_GET_NEXT, hop) == 0 && hop[1].value < probed) {
    hops.push_back(hop[3].value == 0 ? "*" : ipText(hop[3].value));
  }
  std::vector<genrpcArg> fr = {A::u16(h)};
  call(c, TR_RPC_FREE, fr);
  return hops;
}

TEST(LeastPrivilege, UnprivilegedDaemonWithNetRawTracesAsTracerouteDoes) {
  ThrowawayUser user;
  ASSERT_TRUE(user.ok()) << "useradd failed";
  NetnsChain chain(2);
  ASSERT_TRUE(chain.ok());
  std::vector<std::string> want = refereeHops(chain.node(0), chain.destAddr(), "-q 1 -w 2");
  ASSERT_EQ(want.size(), 3u);
  sockaddr_un path{};
  genrpcUnixSockSrvAddrGet(&path, kVrfSecLeast, GENRPC_GRP_TRACEROUTE);

  struct Case {
    const char *what;
    bool activated;  // the shipped unit's way: the service manager binds the socket as root
  };
  for (Case k : {Case{"socket activation", true}, Case{"started by hand", false}}) {
    SCOPED_TRACE(k.what);
    unlink(path.sun_path);
    std::vector<std::string> prefix;
    if (k.activated) prefix = {"systemd-socket-activate", "--datagram", "-l", path.sun_path};
    for (const std::string &p : user.setprivArgv("+net_raw")) prefix.push_back(p);
    // A path the daemon bound by hand belongs to its user: trusted as the service user.
    if (!k.activated) setenv("TR_SERVICE_USER", user.name().c_str(), 1);
    {
      SecDaemon d(kVrfSecLeast, prefix, "tracerouted", chain.node(0).name());
      ASSERT_TRUE(d.ready()) << d.log() << d.out();
      EXPECT_EQ(d.status("Uid"), "Uid:\t" + std::to_string(user.uid()) + "\t" +
                                     std::to_string(user.uid()) + "\t" + std::to_string(user.uid()) +
                                     "\t" + std::to_string(user.uid()));
      EXPECT_EQ(d.status("CapEff"), "CapEff:\t0000000000002000") << "more than CAP_NET_RAW";
      genrpcClient c;
      ASSERT_TRUE(c.connect(kVrfSecLeast).ok());
      EXPECT_EQ(traceHops(c, chain.destAddr()), want);
      d.proc().stop(SIGTERM, 3000);
    }
    unsetenv("TR_SERVICE_USER");
    unlink(path.sun_path);
  }
}

}  // namespace
