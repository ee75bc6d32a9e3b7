// trctl mtr on a chain whose second router drops 30 % of its time-exceeded replies: 100 rounds
// give that hop its loss and the others none, as mtr -u does; and no session is left after -c,
// Ctrl-C or a closed output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "trctl_chain.h"
#include "trctl_json.h"
#include "vrf_ids.h"

namespace {

constexpr int kRouters = 3;
constexpr int kLossyTtl = 2;
const std::string kNoSession =
    "no traceroute sessions in VRF " + std::to_string(kVrfTrctlMtr) + "\n";

bool lossyHop(const NetnsChain &c) {
  return c.node(kLossyTtl).nft(
      "table inet trctlmtr {\n chain c {\n  type filter hook output priority 0;\n"
      "  icmp type time-exceeded numgen random mod 10 < 3 drop\n }\n}\n");
}

class TrctlMtr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new TrctlChain(kRouters, kVrfTrctlMtr, lossyHop); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->ok()) << net_->error(); }
  void TearDown() override { EXPECT_EQ(net_->trctl({"list"}).out, kNoSession); }
  static TrctlChain *net_;
};

TrctlChain *TrctlMtr::net_ = nullptr;

// The Loss% column of each hop of an "mtr -r" report.
std::vector<double> mtrLoss(const std::string &report) {
  std::vector<double> loss;
  for (const std::string &l : trctlLines(report)) {
    std::vector<std::string> w = trctlWords(l);
    // "  2.|-- 198.18.1.2   22.0%   100 ..."
    bool row = w.size() >= 3 && w[0].size() > 3 && w[0].compare(w[0].size() - 3, 3, "|--") == 0;
    if (row) loss.push_back(atof(w[2].c_str()));
  }
  return loss;
}

TEST_F(TrctlMtr, LossyHopOverAHundredRoundsBesideMtr) {
  ProcResult theirs;
  std::thread mtr([&] {
    theirs = net_->chain().node(0).exec(
        {"mtr", "-n", "-u", "-r", "-c", "100", "-i", "0.1", "-Z", "1", net_->dest()}, 120000);
  });
  ProcResult mine = net_->trctl({"--json", "mtr", "-c", "100", "-w", "1", net_->dest()}, 120000);
  mtr.join();
  ASSERT_TRUE(mine.exited);
  ASSERT_EQ(mine.status, 0) << mine.err;
  trctlJson j = trctlJson::parse(mine.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << mine.out;
  EXPECT_EQ(j["rounds"], 100);
  ASSERT_EQ(j["hops"].size(), static_cast<size_t>(kRouters + 1)) << mine.out;
  for (int i = 0; i <= kRouters; i++) {
    const trctlJson &h = j["hops"][static_cast<size_t>(i)];
    SCOPED_TRACE("TTL " + std::to_string(i + 1));
    EXPECT_EQ(h["ttl"], i + 1);
    EXPECT_EQ(h["sent"], 100);
    EXPECT_EQ(h["responders"], trctlJson({ipText(NetnsChain::westAddr(i + 1))}));
    double loss = h["loss"];
    if (i + 1 == kLossyTtl) {
      EXPECT_NEAR(loss, 30.0, 16.0);
      EXPECT_EQ(h["received"].get<int>(), 100 - static_cast<int>(loss + 0.5));
    } else {
      EXPECT_EQ(loss, 0.0);
    }
    EXPECT_LE(h["best"].get<double>(), h["avg"].get<double>());
    EXPECT_LE(h["avg"].get<double>(), h["worst"].get<double>());
  }
  // mtr on the same path sees the same: it needs only UDP probes and their ICMP replies.
  ASSERT_TRUE(theirs.exited && theirs.status == 0) << theirs.err;
  std::vector<double> ref = mtrLoss(theirs.out);
  ASSERT_EQ(ref.size(), static_cast<size_t>(kRouters + 1)) << theirs.out;
  for (int i = 0; i <= kRouters; i++) {
    if (i + 1 == kLossyTtl)
      EXPECT_NEAR(ref[i], 30.0, 16.0) << theirs.out;
    else
      EXPECT_EQ(ref[i], 0.0) << theirs.out;
  }
}

TEST_F(TrctlMtr, ReportInTextAfterCount) {
  ProcResult r = net_->trctl({"mtr", "-c", "2", "-w", "1", "-m", "2", net_->dest()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = trctlLines(r.out);
  ASSERT_GE(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0].rfind("mtr to " + net_->dest() + " (" + net_->dest() + ") in VRF 55 \"", 0), 0u)
      << out[0];
  EXPECT_NE(out[0].find(", 2 rounds"), std::string::npos) << out[0];
  EXPECT_EQ(trctlWords(out[1]), (std::vector<std::string>{"HOP", "HOST", "LOSS%", "SENT", "LAST",
                                                          "AVG", "BEST", "WORST", "STDEV"}));
  std::vector<std::string> hop1 = trctlWords(out[2]);
  ASSERT_EQ(hop1.size(), 9u) << out[2];
  EXPECT_EQ(hop1[0], "1");
  EXPECT_EQ(hop1[1], ipText(NetnsChain::westAddr(1)));
  EXPECT_EQ(hop1[2], "0.0%");
  EXPECT_EQ(hop1[3], "2");
}

// Without -c a report follows each round; a signal or a closed output ends the run and frees
// the round's session.
TEST_F(TrctlMtr, InterruptedOrClosedLeavesNoSession) {
  ChildProcess t(net_->trctlArgv({"mtr", "-w", "1", net_->dest()}), {});
  ASSERT_TRUE(waitFor(20000, [&] { return t.out().find(", 3 rounds") != std::string::npos; }))
      << t.out();
  ProcResult r = t.stop(SIGINT, 8000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(net_->trctl({"list"}).out, kNoSession);

  std::vector<std::string> argv = net_->trctlArgv({"mtr", "-w", "1", net_->dest()});
  std::string cmd;
  for (const std::string &w : argv) cmd += w + " ";
  ProcResult p = runProcess({"bash", "-c", "set -o pipefail; " + cmd + "| head -n 3"}, {}, 30000);
  ASSERT_TRUE(p.exited);
  EXPECT_EQ(p.status, 141);
  EXPECT_EQ(trctlLines(p.out).size(), 3u) << p.out;
}

// On a terminal, without -c, the table is redrawn in place; a hang-up of the terminal ends it
// and frees the round's session.
TEST_F(TrctlMtr, LiveTableOnATerminal) {
  std::string cmd;
  for (const std::string &w : net_->trctlArgv({"mtr", "-w", "1", net_->dest()})) cmd += w + " ";
  ChildProcess term({"script", "-qfec", cmd, "/dev/null"}, {});
  ASSERT_TRUE(waitFor(20000, [&] {
    std::string out = term.out();
    size_t first = out.find("\033[H\033[2J");
    return first != std::string::npos && out.find("\033[H\033[2J", first + 1) != std::string::npos;
  })) << term.out();
  EXPECT_NE(term.out().find("(Ctrl-C ends)"), std::string::npos);
  EXPECT_NE(term.out().find("HOP  HOST"), std::string::npos);
  term.stop(SIGTERM, 5000);
  EXPECT_TRUE(waitFor(10000, [&] { return net_->trctl({"list"}).out == kNoSession; }));
}

}  // namespace
