// A full trace through a chain of namespaces, driven and read back over RPC (functions 1, 6, 20
// and 24 to 28), with Debian's traceroute as the referee.
#include <gtest/gtest.h>

#include "daemon_support.h"
#include "vrf_ids.h"

namespace {

using A = genrpcArg;

TEST(RpcTrace, HopsThroughTwoRoutersMatchTheReferee) {
  NetnsChain chain(2);
  ASSERT_TRUE(chain.ok());
  TracerouteDaemon d(chain.node(0), kVrfRpcNetns);
  ASSERT_TRUE(d.ready()) << d.log();

  std::vector<genrpcArg> a = {A::buf("rpc"), A::buf("chain"), A::u32(0), A::u16()};
  ASSERT_EQ(d.call(TR_RPC_ALLOC, a), 0);
  uint16_t h = static_cast<uint16_t>(a[3].value);
  std::vector<genrpcArg> dst = {A::u16(h), A::u32(chain.destAddr())};
  ASSERT_EQ(d.call(TR_RPC_DEST_ADDR_SET, dst), 0);
  std::vector<genrpcArg> start = {A::u16(h)};
  ASSERT_EQ(d.call(TR_RPC_START, start), 0);

  std::vector<genrpcArg> q;
  ASSERT_TRUE(waitFor(20000, [&] {
    q = {A::u16(h), A::u32(1), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()};
    return d.call(TR_RPC_QUERY, q) == 0 && q[1].value == 0;
  })) << "the trace did not complete";
  uint32_t probed = q[3].value;  // currHopCount: one more than the last hop probed

  std::vector<std::string> ours;
  std::vector<genrpcArg> hop = cat({A::u16(h), A::u16(TRACEROUTE_HOP_WALK_START)}, hopView());
  while (d.call(TR_RPC_HOP_GET_NEXT, hop) == 0 && hop[1].value < probed) {
    ours.push_back(hop[3].value == 0 ? "*" : ipText(hop[3].value));
    EXPECT_EQ(hop[2].value, hop[1].value + 1) << "TTL of hop " << hop[1].value;
    EXPECT_EQ(hop[8].value, 3u) << "every probe of hop " << hop[1].value << " answered";
    std::vector<genrpcArg> one = cat({A::u16(h), A::u16(static_cast<uint16_t>(hop[1].value))}, hopView());
    ASSERT_EQ(d.call(TR_RPC_HOP_GET, one), 0);
    EXPECT_EQ(one[3].value, hop[3].value) << "function 26 reads the same hop";
  }
  std::vector<genrpcArg> first = cat({A::u16(h), A::u16()}, hopView());
  ASSERT_EQ(d.call(TR_RPC_HOP_GET_FIRST, first), 0);
  EXPECT_EQ(first[1].value, 0u);
  EXPECT_EQ(first[3].value, NetnsChain::westAddr(1));
  std::vector<genrpcArg> last = cat(cat({A::u16(h), A::u16(static_cast<uint16_t>(probed - 1))}, hopView()),
                                    {A::u16(), A::u16(), A::u16()});
  ASSERT_EQ(d.call(TR_RPC_HOP_GET_ENTRY, last), 0);
  EXPECT_EQ(last[3].value, chain.destAddr());
  EXPECT_EQ(last[9].value, 3u) << "the destination's hop has status 3";

  std::vector<std::string> want = {ipText(NetnsChain::westAddr(1)), ipText(NetnsChain::westAddr(2)),
                                   ipText(chain.destAddr())};
  EXPECT_EQ(ours, want);
  EXPECT_EQ(ours, refereeHops(chain.node(0), chain.destAddr(), "-q 1 -w 2"));
}

}  // namespace
