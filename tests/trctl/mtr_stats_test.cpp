// mtr statistics: loss and RTT figures per TTL, the fold of replies beyond the destination into
// its row, and the JSON report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "trctl_mtr_stats.h"

namespace {

constexpr uint32_t kR1 = 0xC6120102;   // 198.18.1.2
constexpr uint32_t kR2 = 0xC6120202;   // 198.18.2.2
constexpr uint32_t kR5 = 0xC6120502;   // 198.18.5.2
constexpr uint32_t kDst = 0xC6120402;  // 198.18.4.2

trctlProbe probe(uint16_t ttl, uint32_t from, uint32_t us) {
  trctlProbe p{};
  p.ttl = ttl;
  p.probe = 1;
  p.done = true;
  p.reply = from != 0;
  p.responder = from;
  p.rttUs = from ? us : 0;
  p.code = from ? ' ' : '*';
  return p;
}

// One round: the responder of each TTL from 1 on (0 for a timeout), with its RTT.
void addRound(trctlMtr *m, const std::vector<std::pair<uint32_t, uint32_t>> &hops) {
  uint16_t ttl = 1;
  for (const auto &[from, us] : hops) trctlMtrAdd(m, probe(ttl++, from, us));
  m->rounds++;
}

TEST(TrctlMtrStats, LossAndRttFiguresPerHop) {
  trctlMtr m;
  m.dest = kDst;
  addRound(&m, {{kR1, 1000}, {kR2, 2000}, {kDst, 3000}});
  addRound(&m, {{kR1, 3000}, {0, 0}, {kDst, 5000}});
  addRound(&m, {{kR1, 2000}, {kR5, 4000}, {kDst, 4000}});
  addRound(&m, {{kR1, 2000}, {0, 0}, {kDst, 4000}});
  ASSERT_EQ(m.hops.size(), 3u);
  const trctlMtrHop &h1 = m.hops[0], &h2 = m.hops[1], &h3 = m.hops[2];
  EXPECT_EQ(h1.sent, 4u);
  EXPECT_DOUBLE_EQ(trctlMtrLoss(h1), 0.0);
  EXPECT_DOUBLE_EQ(trctlMtrAvgUs(h1), 2000.0);
  EXPECT_EQ(h1.bestUs, 1000u);
  EXPECT_EQ(h1.worstUs, 3000u);
  EXPECT_EQ(h1.lastUs, 2000u);
  EXPECT_NEAR(trctlMtrStdevUs(h1), std::sqrt(2.0e6 / 3), 1e-6);  // sample deviation of 1,3,2,2 ms
  EXPECT_EQ(h2.sent, 4u);
  EXPECT_EQ(h2.received, 2u);
  EXPECT_DOUBLE_EQ(trctlMtrLoss(h2), 50.0);
  EXPECT_EQ(h2.responders, (std::vector<uint32_t>{kR2, kR5}));
  EXPECT_EQ(h2.lastUs, 4000u);
  EXPECT_EQ(h3.responders, (std::vector<uint32_t>{kDst}));
  EXPECT_EQ(m.destTtl, 3);
  trctlMtrHop none;
  EXPECT_DOUBLE_EQ(trctlMtrLoss(none), 0.0);
  EXPECT_DOUBLE_EQ(trctlMtrStdevUs(none), 0.0);
}

// The destination's reply at TTL 5 in a round whose TTL 4 reply was lost, and a later round in
// which it answered at TTL 4: TTL 5 is the destination seen again.
TEST(TrctlMtrStats, RepliesBeyondTheDestinationFoldIntoItsRow) {
  trctlMtr m;
  m.dest = kDst;
  addRound(&m, {{kR1, 1000}, {kR2, 1000}, {kR5, 1000}, {0, 0}, {kDst, 6000}});
  EXPECT_EQ(m.hops.size(), 5u);
  addRound(&m, {{kR1, 1000}, {kR2, 1000}, {kR5, 1000}, {kDst, 2000}});
  ASSERT_EQ(m.hops.size(), 4u);
  const trctlMtrHop &d = m.hops[3];
  EXPECT_EQ(d.ttl, 4);
  EXPECT_EQ(d.sent, 3u);  // the lost probe at 4, the reply at 5, the reply at 4
  EXPECT_EQ(d.received, 2u);
  EXPECT_DOUBLE_EQ(trctlMtrAvgUs(d), 4000.0);
  EXPECT_NEAR(trctlMtrStdevUs(d), std::sqrt(8.0e6), 1e-6);
  EXPECT_EQ(d.bestUs, 2000u);
  EXPECT_EQ(d.worstUs, 6000u);
  // A later probe above the destination's TTL counts in its row as well.
  trctlMtrAdd(&m, probe(6, kDst, 3000));
  EXPECT_EQ(m.hops.size(), 4u);
  EXPECT_EQ(m.hops[3].sent, 4u);
  EXPECT_EQ(m.hops[3].lastUs, 3000u);
}

// sent counts the TTLs a round probed: a round that stopped early adds nothing further out.
TEST(TrctlMtrStats, SentCountsOnlyTheTtlsARoundProbed) {
  trctlMtr m;
  m.dest = kDst;
  addRound(&m, {{kR1, 1000}, {kR2, 1000}, {kDst, 1000}});
  addRound(&m, {{kR1, 1000}});
  EXPECT_EQ(m.hops[0].sent, 2u);
  EXPECT_EQ(m.hops[1].sent, 1u);
  EXPECT_EQ(m.hops[2].sent, 1u);
}

TEST(TrctlMtrStats, ReportAndJson) {
  trctlMtr m;
  m.dest = kDst;
  addRound(&m, {{kR1, 1500}, {0, 0}, {kDst, 3000}});
  addRound(&m, {{kR1, 500}, {0, 0}, {kDst, 3000}});
  m.hops[0].responders.push_back(kR5);
  EXPECT_EQ(trctlMtrReport(m),
            "HOP  HOST        LOSS%   SENT  LAST   AVG    BEST   WORST  STDEV\n"
            "1    198.18.1.2  0.0%    2     0.500  1.000  0.500  1.500  0.707\n"
            "     198.18.5.2\n"
            "2    ???         100.0%  2     0.000  0.000  0.000  0.000  0.000\n"
            "3    198.18.4.2  0.0%    2     3.000  3.000  3.000  3.000  0.000\n");
  trctlJson j = trctlJson::parse(trctlJsonText(trctlMtrJson(m)), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["rounds"], 2);
  ASSERT_EQ(j["hops"].size(), 3u);
  EXPECT_EQ(j["hops"][0]["responders"], trctlJson({"198.18.1.2", "198.18.5.2"}));
  EXPECT_EQ(j["hops"][1]["loss"], 100.0);
  EXPECT_EQ(j["hops"][1]["responders"], trctlJson::array());
  EXPECT_EQ(j["hops"][2]["avg"], 3.0);
  EXPECT_EQ(j["hops"][2]["ttl"], 3);
  EXPECT_EQ(j["hops"][2]["sent"], 2);
}

}  // namespace
