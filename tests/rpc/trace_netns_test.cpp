// A full trace through a chain of namespaces, driven and read back over RPC (functions 1, 6, 20
// and 24 to 28), with Debian's traceroute as the referee.
#include <gtest/gtest.h>

#include "daemon_support.h"
#include "vrf_ids.h"

namespace {

// Builds a path of two routers and a destination, runs one trace in the daemon and reads the hops
// back through several calls that must agree. The handle from trcAlloc goes into each later call,
// and hops are read only once the query shows the trace has ended. done() wants both an answered
// call and a zero result.
bool done(const genrpcOutcome &o) { return o.ok() && o.result == 0; }

TEST(RpcTrace, HopsThroughTwoRoutersMatchTheReferee) {
  NetnsChain chain(2);
  ASSERT_TRUE(chain.ok());
  TracerouteDaemon d(chain.node(0), kVrfRpcNetns);
  ASSERT_TRUE(d.ready()) << d.log();
  genrpcClient &c = d.client;

  uint16_t h = 0;
  ASSERT_TRUE(done(trcAlloc(c, "rpc", "chain", 0, h)));
  ASSERT_TRUE(done(trcDestAddrSet(c, h, chain.destAddr())));
  ASSERT_TRUE(done(trcStart(c, h)));

  trcProgress q;
  ASSERT_TRUE(waitFor(20000, [&] { return done(trcQuery(c, h, q)) && q.operStatus == 0; }))
      << "the trace did not complete";
  uint32_t probed = q.currHopCount;  // one more than the last hop probed

  std::vector<std::string> ours;
  uint16_t at = TRACEROUTE_HOP_WALK_START;
  trcHopView hop;
  // at is the cursor: the call reads it and writes back the index of the hop it found. Indexes
  // start at 0 and TTLs at 1. With three hops probed is 3, so the loop takes 0, 1 and 2.
  while (done(trcHopGetNext(c, h, at, hop)) && at < probed) {
    ours.push_back(hop.addr == 0 ? "*" : ipText(hop.addr));
    EXPECT_EQ(hop.ttl, at + 1) << "TTL of hop " << at;
    EXPECT_EQ(hop.probeRecvd, 3u) << "every probe of hop " << at << " answered";
    trcHopView one;
    ASSERT_TRUE(done(trcHopGet(c, h, at, one)));
    EXPECT_EQ(one.addr, hop.addr) << "function 26 reads the same hop";
  }
  // Preset to a value other than 0, so the 0 checked below must come from the call.
  uint16_t firstAt = 0xFFFF;
  trcHopView first;
  ASSERT_TRUE(done(trcHopGetFirst(c, h, firstAt, first)));
  EXPECT_EQ(firstAt, 0u);
  EXPECT_EQ(first.addr, NetnsChain::westAddr(1));
  trcHopEntry last;
  ASSERT_TRUE(done(trcHopGetEntry(c, h, static_cast<uint16_t>(probed - 1), last)));
  EXPECT_EQ(last.hop.addr, chain.destAddr());
  EXPECT_EQ(last.status, 3u) << "the destination's hop has status 3";

  std::vector<std::string> want = {ipText(NetnsChain::westAddr(1)), ipText(NetnsChain::westAddr(2)),
                                   ipText(chain.destAddr())};
  EXPECT_EQ(ours, want);
  EXPECT_EQ(ours, refereeHops(chain.node(0), chain.destAddr(), "-q 1 -w 2"));
}

}  // namespace
