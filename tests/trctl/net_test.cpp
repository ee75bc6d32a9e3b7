// trctl against a running tracerouted in the client namespace of a chain of three routers:
// the hops it prints are Debian traceroute's, its JSON parses, Ctrl-C and the end of a trace
// leave no session behind, and every session command does what it says.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "genrpc_client.h"
#include "netns.h"
#include "proc_runner.h"
#include "traceroute_client.h"
#include "trctl_chain.h"
#include "throwaway_user.h"
#include "trctl_json.h"
#include "vrf_ids.h"

namespace {

// The destination answers one hop behind the last router, so a full trace has kRouters + 1 = 4
// hops, and TTL 4 is the destination throughout these tests.
constexpr int kRouters = 3;
constexpr uint16_t kPortRejected = 40000;  // the destination answers host-prohibited (!X)
constexpr uint16_t kPortDropped = 40001;   // the destination stays silent
const std::string kVrf = std::to_string(kVrfTrctlNet);

// The responder column of trctl's hop lines (between the header and the "end:" line).
std::vector<std::string> hopAddrs(const std::string &out) {
  std::vector<std::string> addrs;
  for (const std::string &l : trctlLines(out)) {
    // Only these two kinds of line are skipped. The "running:" line that hops prints for an
    // unfinished trace is not, and adds its second word to the result. A silent hop gives "*".
    if (l.rfind("traceroute to ", 0) == 0 || l.rfind("end: ", 0) == 0) continue;
    std::vector<std::string> w = trctlWords(l);
    if (w.size() >= 2) addrs.push_back(w[1]);
  }
  return addrs;
}

// The value of one "key   value" line of trctl show.
std::string showField(const std::string &out, const std::string &key) {
  // The key must begin the line and be followed by two spaces, so a longer key with the same
  // beginning does not match.
  for (const std::string &l : trctlLines(out))
    if (l.rfind(key + "  ", 0) == 0) return l.substr(l.find_first_not_of(' ', key.size()));
  // A missing key gives a text no test expects, so the failed comparison names the key.
  return "(no " + key + ")";
}

class TrctlNet : public ::testing::Test {
 protected:
  // The network and the daemon are built once for the whole suite. setupError_ is set before each
  // step, so an early return leaves the name of the step that failed for SetUp to print.
  static void SetUpTestSuite() {
    chain_ = new NetnsChain(kRouters);
    setupError_ = "namespace chain";
    if (!chain_->ok()) return;
    setupError_ = "nftables rules";
    const std::string rules =
        "table inet trctltest {\n chain input {\n"
        "  type filter hook input priority 0;\n"
        "  udp dport " +
        std::to_string(kPortRejected) +
        " reject with icmp type host-prohibited\n"
        "  udp dport " +
        std::to_string(kPortDropped) + " drop\n }\n}\n";
    // The rules go into the destination's namespace only. The routers still answer probes to these
    // two ports, and just the last hop behaves differently.
    if (!chain_->node(chain_->destination()).nft(rules)) return;
    // The daemon runs inside the client namespace, while trctl is started outside it and reaches
    // the daemon through its socket under /tmp.
    daemon_ = new ChildProcess({"ip", "netns", "exec", chain_->node(0).name(),
                                TR_BIN_DIR "/tracerouted", "traceroute-" + kVrf},
                               {});
    // Ready means that the service answers a request, not merely that its process exists. Each try
    // gives up after 1 s, so several fit into the 10 s.
    ready_ = waitFor(10000, [] { return trctl({"--timeout", "1", "list"}).status == 0; });
    if (!ready_) setupError_ = "daemon: " + daemon_->err();
  }

  static void TearDownTestSuite() {
    // The daemon goes first, since it runs in a namespace of the chain and owns the socket path
    // removed below. It is null when setup returned early.
    if (daemon_) daemon_->stop(SIGTERM, 3000);
    delete daemon_;
    daemon_ = nullptr;
    unlink(("/tmp/zxstraceroute." + kVrf).c_str());
    delete chain_;
    chain_ = nullptr;
  }

  // A failed assertion here skips the test body, but TearDown still runs, which is why that checks
  // ready_ for itself.
  void SetUp() override {
    ASSERT_TRUE(ready_) << "namespace network or daemon not ready: " << setupError_;
  }

  // No test may leave a session behind: every one ends with an empty table.
  void TearDown() override {
    if (!ready_) return;
    // Clients local to a test body are destroyed before this runs, so neither their sockets nor a
    // session that the test freed should be seen here.
    ProcResult r = trctl({"list"});
    EXPECT_EQ(r.out, "no traceroute sessions in VRF " + kVrf + "\n");
    glob_t g{};
    // glob returns non-zero when nothing matches, which is the wanted result. The message is
    // evaluated only on failure, so gl_pathv[0] is read only when there is a match.
    EXPECT_NE(glob(("/tmp/zxctraceroute." + kVrf + ".*").c_str(), 0, nullptr, &g), 0)
        << "client socket left: " << g.gl_pathv[0];
    globfree(&g);
  }

  static ProcResult trctl(std::vector<std::string> args, int timeoutMs = 60000) {
    args.insert(args.begin(), {TR_BIN_DIR "/trctl", "--vrf", kVrf});
    return runProcess(args, {}, timeoutMs);
  }

  static std::string dest() { return ipText(chain_->destAddr()); }

  // A session made directly over RPC, as another client would.
  static uint16_t alloc(genrpcClient &c, const std::string &owner, const std::string &name) {
    // A helper that returns a value cannot use ASSERT, so a failed allocation is recorded and the
    // test goes on with whatever handle is in h.
    uint16_t h = 0;
    // Both parts must hold: the call has to get through, and the service has to answer it with
    // result 0.
    genrpcOutcome o = trcAlloc(c, owner, name, 0, h);
    EXPECT_TRUE(o.ok() && o.result == 0) << owner << "/" << name;
    return h;
  }

  static void expectDone(const genrpcOutcome &o, const char *what) {
    EXPECT_TRUE(o.ok() && o.result == 0) << what;
  }

  // A failed query counts as 0 hops, so a waitFor around this simply polls again.
  static uint16_t hopCount(genrpcClient &c, uint16_t handle) {
    trcProgress p;
    genrpcOutcome o = trcQuery(c, handle, p);
    return o.ok() && o.result == 0 ? p.currHopCount : 0;
  }

  // These are static because gtest makes a new fixture object for each test, while the network and
  // the daemon must outlive them all.
  static NetnsChain *chain_;
  static ChildProcess *daemon_;
  static bool ready_;
  static std::string setupError_;
};

NetnsChain *TrctlNet::chain_ = nullptr;
ChildProcess *TrctlNet::daemon_ = nullptr;
bool TrctlNet::ready_ = false;
std::string TrctlNet::setupError_;

TEST_F(TrctlNet, TraceShowsTheHopsOfDebianTraceroute) {
  // The expected addresses come from a real traceroute run in the same client namespace, so the
  // test does not depend on how the chain numbers its links.
  std::vector<std::string> referee = refereeHops(chain_->node(0), chain_->destAddr(), "-q 1 -w 1");
  ASSERT_EQ(referee.size(), static_cast<size_t>(kRouters + 1));
  EXPECT_EQ(referee.back(), dest());

  ProcResult r = trctl({"trace", "-q", "1", "-w", "1", dest()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hopAddrs(r.out), referee) << r.out;
  EXPECT_EQ(trctlLines(r.out).back(), "end: destination reached");

  // With the service's defaults every hop answers all three probes.
  r = trctl({"trace", dest()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hopAddrs(r.out), referee) << r.out;
  std::vector<std::string> out = trctlLines(r.out);
  // The two extra lines are the header and the "end:" line: 4 hops give 6 lines.
  ASSERT_EQ(out.size(), referee.size() + 2) << r.out;
  EXPECT_NE(
      out[0].find("30 hops max, 0 byte payload, 3 probes per hop, 3 s wait (VRF " + kVrf + " \""),
      std::string::npos)
      << out[0];
  // Starting at 1 skips the header and stopping one short skips the "end:" line, so the index of a
  // line is also its TTL.
  for (size_t i = 1; i + 1 < out.size(); i++) {
    std::vector<std::string> w = trctlWords(out[i]);
    EXPECT_EQ(w[0], std::to_string(i));
    // One responder, then three round-trip times: "1 198.18.0.2 0.05 ms 0.02 ms 0.02 ms".
    ASSERT_EQ(w.size(), 8u) << out[i];
    for (size_t k : {3u, 5u, 7u}) EXPECT_EQ(w[k], "ms") << out[i];
  }
  // One probe per hop and a single hop read in the singular.
  r = trctl({"trace", "-q", "1", "-w", "1", "-m", "1", dest()});
  // at(0) throws on empty output, where [0] would be undefined behaviour. The leading comma keeps
  // a larger number that ends in 1 from matching.
  EXPECT_NE(trctlLines(r.out).at(0).find(", 1 hop max, 0 byte payload, 1 probe per hop, 1 s wait"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(trctlLines(r.out).back(), "end: maximum TTL 1 reached");
}

// JSON lines: one per probe as it ends, then the summary.
TEST_F(TrctlNet, JsonLinesHoldEveryProbeAndTheSummary) {
  ProcResult r = trctl({"--json", "trace", "-q", "2", "-w", "1", dest()});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = trctlLines(r.out);
  // Two probes for each of 4 hops and one summary make 9 lines.
  ASSERT_EQ(out.size(), 2u * (kRouters + 1) + 1) << r.out;
  for (size_t i = 0; i + 1 < out.size(); i++) {
    // With exceptions switched off, parse returns a discarded value for bad text, so the assertion
    // can show the offending line.
    trctlJson p = trctlJson::parse(out[i], nullptr, false);
    ASSERT_FALSE(p.is_discarded()) << out[i];
    EXPECT_EQ(p["type"], "probe");
    EXPECT_EQ(p["seq"], i + 1);
    // Two lines share a TTL. For i = 5 this expects seq 6, TTL 5 / 2 + 1 = 3 and probe 5 % 2 + 1 =
    // 2.
    EXPECT_EQ(p["ttl"], i / 2 + 1);
    EXPECT_EQ(p["probe"], i % 2 + 1);
    EXPECT_EQ(p["timeout"], false);
    EXPECT_EQ(p["responder"], ipText(NetnsChain::westAddr(static_cast<int>(i / 2) + 1)));
    bool atDest = i / 2 == kRouters;
    EXPECT_EQ(p["icmpType"], atDest ? 3 : 11) << out[i];
    EXPECT_EQ(p["icmpCode"], atDest ? 3 : 0) << out[i];
    // A plain space stands for a normal reply, and the destination's port unreachable counts as
    // one, so no line of this trace has a marker.
    EXPECT_EQ(p["code"], " ");
    EXPECT_EQ(p["marker"], "");
    EXPECT_TRUE(p["rttUs"].is_number() && p["rttMs"].is_number());
  }
  trctlJson sum = trctlJson::parse(out.back(), nullptr, false);
  ASSERT_FALSE(sum.is_discarded()) << out.back();
  EXPECT_EQ(sum["type"], "summary");
  EXPECT_EQ(sum["end"]["reason"], "destination reached");
  EXPECT_EQ(sum["end"]["text"], "destination reached");
  EXPECT_EQ(sum["request"]["ipDa"], dest());
  EXPECT_EQ(sum["request"]["probePerHop"], 2);
  EXPECT_EQ(sum["request"]["maxFail"], 255);  // trctl's own default
  EXPECT_EQ(sum["owner"], "trctl");
  // The hex form holds the same bytes as the owner above, two digits for each byte.
  EXPECT_EQ(sum["index_hex"], "747263746c");
  std::string name = sum["name"];
  EXPECT_EQ(name.size(), 22u) << name;  // "trace-" and 16 random hex digits
  EXPECT_EQ(name.rfind("trace-", 0), 0u) << name;
  EXPECT_EQ(sum["probes"], 2 * (kRouters + 1));
  EXPECT_EQ(sum["vrf"], kVrfTrctlNet);
  EXPECT_TRUE(sum["vrfName"].is_string());
  EXPECT_TRUE(sum["start"].is_string() && sum["durationMs"].is_number());

  // Errors are JSON on standard output too.
  ProcResult bad = trctl({"--json", "show", "99"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"error\":\"no session with handle 99 (see 'trctl list')\"}\n");
  EXPECT_EQ(bad.err, "");
}

TEST_F(TrctlNet, UnreachableDestinationShowsItsMarker) {
  ProcResult r =
      trctl({"trace", "-q", "1", "-w", "1", "-p", std::to_string(kPortRejected), dest()});
  ASSERT_TRUE(r.exited);
  // A rejected destination is still a result: the trace ran to its end, so the exit status is 0
  // and the refusal shows only in the output.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = trctlLines(r.out);
  ASSERT_EQ(out.size(), static_cast<size_t>(kRouters + 3)) << r.out;
  // Index 0 is the header and 1 to 3 are the routers, so index 4 is the destination. Its five
  // words are TTL, address, time, "ms" and the marker.
  std::vector<std::string> w = trctlWords(out[kRouters + 1]);
  ASSERT_EQ(w.size(), 5u) << r.out;
  EXPECT_EQ(w[1], dest());
  EXPECT_EQ(w[4], "!X") << r.out;
  EXPECT_EQ(out.back(), "end: destination " + dest() + " answered !X");
}

TEST_F(TrctlNet, EndReasonsOnARealNetwork) {
  const std::string dropped = std::to_string(kPortDropped);
  struct Case {
    std::vector<std::string> opts;
    int status;
    size_t lines;      // of standard output
    std::string last;  // of standard output, or of standard error when it failed
  };
  // Line counts include the header and the "end:" line. Starting at TTL 3 leaves hops 3 and 4, so
  // 4 lines. On the dropped port TTL 4 and TTL 5 both stay silent before the limit of 2 is
  // reached, so 1 + 3 + 2 + 1 = 7 lines.
  const Case cases[] = {
      {{"-m", "2"}, 0, 4, "end: maximum TTL 2 reached"},
      {{"-f", "3"}, 0, 4, "end: destination reached"},
      {{"-p", dropped, "--max-fail", "2"},
       0,
       kRouters + 4,
       "end: too many consecutive failures (2, the limit is 2)"},
      {{"-s", ipText(chain_->clientAddr())}, 0, kRouters + 3, "end: destination reached"},
      // An address the client does not own cannot be bound: the start fails, the session goes.
      {{"-s", "198.19.0.1"},
       1,
       1,
       "trctl: the service could not start the trace: Cannot assign requested address"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"trace", "-q", "1", "-w", "1"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back(dest());
    ProcResult r = trctl(args);
    EXPECT_EQ(r.status, c.status) << c.last << r.err;
    std::vector<std::string> out = trctlLines(r.out);
    EXPECT_EQ(out.size(), c.lines) << r.out;
    std::vector<std::string> err = trctlLines(r.err);
    // A failed start has no "end:" line. Its reason is on standard error, so the last line is
    // taken from there.
    EXPECT_EQ(c.status == 0 ? out.back() : err.back(), c.last) << r.out << r.err;
  }
}

// A signal ends the trace: the probes of the unfinished hop are printed, the session is freed,
// and the exit status is 128 + the signal. A probe's '*' is out the moment it times out.
TEST_F(TrctlNet, InterruptedTraceFreesItsSession) {
  // Hop 4 is silent, and three probes of 2 s each keep it unfinished for about 6 s. The signal is
  // sent after the first '*', so it falls in the middle of the hop.
  for (int sig : {SIGINT, SIGTERM}) {
    ChildProcess t({TR_BIN_DIR "/trctl", "--vrf", kVrf, "trace", "-q", "3", "-w", "2", "-p",
                    std::to_string(kPortDropped), dest()},
                   {});
    ASSERT_TRUE(waitFor(15000, [&] { return t.out().find("\n 4  *") != std::string::npos; }))
        << t.out();
    // This shows that the session exists just before the signal, so the empty table TearDown finds
    // is the work of the interrupted trctl.
    EXPECT_NE(trctl({"list"}).out.find("running at TTL 4"), std::string::npos);
    ProcResult r = t.stop(sig, 8000);
    ASSERT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 128 + sig);
    std::vector<std::string> out = trctlLines(r.out);
    ASSERT_GE(out.size(), 3u) << r.out;
    // The line before the last is the partial hop, which must be completed with a line break
    // before the "end:" line follows.
    EXPECT_EQ(out[out.size() - 2].rfind(" 4  *", 0), 0u) << r.out;
    EXPECT_EQ(out.back(), "end: interrupted");
  }
}

// A reader that goes away mid-trace (SIGPIPE) must not leave the session either.
TEST_F(TrctlNet, ClosedOutputFreesTheSession) {
  // head leaves after the header, so a later hop line is written to a closed pipe. That the
  // session is gone is checked by TearDown.
  std::string cmd = std::string(TR_BIN_DIR "/trctl --vrf ") + kVrf + " trace -q 1 -w 10 -p " +
                    std::to_string(kPortDropped) + " " + dest() + " | head -n 1";
  ProcResult r = runProcess({"bash", "-c", "set -o pipefail; " + cmd}, {}, 20000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 141);  // trctl's own status (128 + SIGPIPE), through pipefail
  EXPECT_EQ(r.out.rfind("traceroute to " + dest(), 0), 0u) << r.out;
}

// The service stops answering during the allocation (SIGSTOP), and goes on after trctl's
// timeout: trctl says "service busy", waits, and frees exactly the session of its key.
TEST_F(TrctlNet, BusyServiceDuringTheAllocationLeavesNoSession) {
  // "ip netns exec" replaces itself with the command it runs, so this pid is the daemon's own.
  ASSERT_EQ(kill(daemon_->pid(), SIGSTOP), 0);
  ChildProcess t(
      {TR_BIN_DIR "/trctl", "--vrf", kVrf, "--timeout", "1", "trace", "-q", "1", "-w", "1", dest()},
      {});
  // The result is kept and asserted only after SIGCONT. An assertion here could leave the test
  // with the daemon still stopped, and every later test would then fail.
  bool busy = waitFor(10000, [&] { return t.err().find("waiting") != std::string::npos; });
  usleep(500 * 1000);
  kill(daemon_->pid(), SIGCONT);
  ASSERT_TRUE(busy) << t.err();
  ASSERT_TRUE(waitFor(15000, [&] { return !t.running(); }));
  // The process has already ended by now, so this only collects its status and output.
  ProcResult r = t.stop(SIGKILL, 1000);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> err = trctlLines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0], "trctl: service busy: no reply from the traceroute service for VRF " + kVrf +
                        " (/tmp/zxstraceroute." + kVrf + ") within 1 s");
  EXPECT_EQ(err[1].rfind(
                "trctl: service busy: waiting for it to answer, to free session trctl/trace-", 0),
            0u);
  EXPECT_EQ(err[2].rfind("trctl: session trctl/trace-", 0), 0u);
  EXPECT_NE(err[2].find(" freed"), std::string::npos);
}

// A synchronous trace of another client may hold the service: trctl either runs, or says the
// service is busy and frees its session once the service answers; none is left either way.
TEST_F(TrctlNet, SynchronousTraceOfAnotherClient) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  uint16_t h = 0;
  // The last value is 1 here and 0 in alloc(). With it the reply to the start comes only when the
  // trace is over, which is what keeps the service occupied.
  ASSERT_TRUE(trcAlloc(c, "sync", "s1", 1, h).ok());
  expectDone(trcDestAddrSet(c, h, chain_->destAddr()), "destination");
  expectDone(trcDestPortSet(c, h, kPortDropped), "port");
  // One probe per hop, a limit of one failure and a 4 s wait end the trace at the first silent
  // probe, the one at TTL 4. The routers before it answer at once, hence the 4 s.
  expectDone(trcProbePerHopSet(c, h, 1), "probes per hop");
  expectDone(trcMaxFailSet(c, h, 1), "failure limit");
  expectDone(trcProbeIntervalSet(c, h, 4), "probe interval");
  // The start's reply comes when the trace is over, some 4 s from now.
  genrpcOutcome o;
  // The thread uses c and writes o, so the test touches neither until join. The 15 s limit has to
  // exceed the length of the trace.
  std::thread sync([&] { o = trcStart(c, h, 15000); });
  // The pause lets the start request reach the service before trctl sends its first one.
  usleep(300 * 1000);
  ChildProcess t(
      {TR_BIN_DIR "/trctl", "--vrf", kVrf, "--timeout", "1", "trace", "-q", "1", "-w", "1", dest()},
      {});
  sync.join();
  EXPECT_TRUE(o.ok());
  ASSERT_TRUE(waitFor(20000, [&] { return !t.running(); }));
  ProcResult r = t.stop(SIGKILL, 1000);
  // Which outcome occurs depends on timing, so both are accepted, but a status of 1 must come with
  // the busy message and not with some other error.
  EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.err.find("service busy") != std::string::npos))
      << r.status << r.err;
  if (r.status == 0) {
    EXPECT_EQ(trctlLines(r.out).back(), "end: destination reached");
  }
  EXPECT_TRUE(trcFree(c, h).ok());
}

TEST_F(TrctlNet, FullTableIsNamed) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  std::vector<uint16_t> handles;
  // Sixteen sessions fill the table, so the allocation that trctl makes is the one refused.
  for (int i = 0; i < 16; i++) handles.push_back(alloc(c, "fill", "s" + std::to_string(i)));
  ProcResult r = trctl({"trace", dest()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trctl: session table full: all 16 sessions of VRF " + kVrf +
                       " are in use (see 'trctl list'; 'trctl flush' frees the completed ones)\n");
  EXPECT_EQ(r.out, "");
  // These sessions were never started, and flush frees only completed ones, so each is freed by
  // its handle.
  for (uint16_t h : handles) EXPECT_EQ(trctl({"free", std::to_string(h)}).status, 0);
}

TEST_F(TrctlNet, SessionCommandsListShowHopsEndFreeFlush) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  uint16_t h = alloc(c, "ops", "t1");
  const std::string hs = std::to_string(h);
  expectDone(trcDestAddrSet(c, h, chain_->destAddr()), "destination");
  expectDone(trcDestPortSet(c, h, kPortDropped), "port");
  expectDone(trcProbePerHopSet(c, h, 1), "probes per hop");
  // The 20 s wait keeps the only probe of hop 4 pending, so that list, show and hops below all see
  // the same running state.
  expectDone(trcProbeIntervalSet(c, h, 20), "probe interval");
  ASSERT_TRUE(trcStart(c, h).ok());
  // Three finished hops mean that the routers have answered and that the probe to the silent
  // destination is under way.
  ASSERT_TRUE(waitFor(10000, [&] { return hopCount(c, h) == kRouters; }));

  std::vector<std::string> row = trctlWords(trctlLines(trctl({"list"}).out).at(1));
  // The row is split at blanks, so the state "running at TTL 4" takes up the last four words.
  EXPECT_EQ(row, (std::vector<std::string>{"ops", "t1", hs, dest(), "-", "1", "20", "1", "30",
                                           std::to_string(kPortDropped), "0", "5", "running", "at",
                                           "TTL", "4"}));
  ProcResult show = trctl({"show", "ops", "t1"});
  EXPECT_EQ(showField(show.out, "state"), "running at TTL 4") << show.out;
  EXPECT_EQ(trctl({"show", hs}).out, show.out);  // by handle, as hops, end and free
  EXPECT_EQ(showField(show.out, "handle"), hs) << show.out;
  EXPECT_EQ(showField(show.out, "port"), std::to_string(kPortDropped)) << show.out;

  ProcResult hops = trctl({"hops", hs});
  std::vector<std::string> hl = trctlLines(hops.out);
  // Unlike trace, hops prints no header: three finished hops and the "running:" line make 4 lines.
  ASSERT_EQ(hl.size(), static_cast<size_t>(kRouters + 1)) << hops.out;
  EXPECT_EQ(hl.back(), "running: probing TTL 4, probe 1 of 1");
  // The fourth entry is the "running:" line, which hopAddrs does not skip, and not a fourth hop.
  EXPECT_EQ(hopAddrs(hops.out).size(), static_cast<size_t>(kRouters + 1));

  EXPECT_EQ(trctl({"end", hs}).out, "session " + hs + " ended\n");
  hl = trctlLines(trctl({"hops", hs}).out);
  // Ending the session closes hop 4, so there are now four hop lines and the "end:" line. Hop 4
  // shows its one unanswered probe as 0/1.
  ASSERT_EQ(hl.size(), static_cast<size_t>(kRouters + 2));
  EXPECT_EQ(trctlWords(hl[kRouters]), (std::vector<std::string>{"4", "*", "0/1"}));
  EXPECT_EQ(hl.back(), "end: ended");
  EXPECT_EQ(showField(trctl({"show", "ops", "t1"}).out, "state"), "completed: ended");
  // Ending a session twice changes nothing: the second call reports the end already recorded.
  EXPECT_EQ(trctl({"end", hs}).out, "session " + hs + " had already completed: ended\n");

  trctlJson json = trctlJson::parse(trctl({"--json", "list"}).out, nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  ASSERT_EQ(json["sessions"].size(), 1u) << json;
  trctlJson one = json["sessions"][0];
  EXPECT_EQ(one["owner"], "ops");
  EXPECT_EQ(one["name"], "t1");
  EXPECT_EQ(one["index_hex"], "6f7073");
  EXPECT_EQ(one["name_hex"], "7431");
  EXPECT_EQ(one["running"], false);
  EXPECT_EQ(one["state"]["state"], 3);
  EXPECT_EQ(one["state"]["text"], "completed: ended");
  EXPECT_EQ(one["request"]["handle"], h);

  // This session stays unstarted, to show what end, flush and hops do with one that never ran.
  uint16_t idle = alloc(c, "ops", "t2");
  EXPECT_EQ(trctl({"end", std::to_string(idle)}).out,
            "session " + std::to_string(idle) + " has not been started\n");
  // Only t1 has completed, so the count is 1. The idle session survives, as the hops command on it
  // below shows.
  EXPECT_EQ(trctl({"flush"}).out, "1 completed session of VRF " + kVrf + " freed\n");
  ProcResult gone = trctl({"show", "ops", "t1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err,
            "trctl: no session with owner index 'ops' and test name 't1' (see 'trctl list')\n");
  // The handle went with the flushed session, so using it again is an error and must not free
  // anything else.
  ProcResult again = trctl({"free", hs});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "trctl: no session with handle " + hs + " (see 'trctl list')\n");

  ProcResult notStarted = trctl({"hops", std::to_string(idle)});
  EXPECT_EQ(notStarted.status, 1);
  EXPECT_EQ(notStarted.err, "trctl: session " + std::to_string(idle) + " has not been started\n");
  ProcResult freed = trctl({"--json", "free", std::to_string(idle)});
  EXPECT_EQ(freed.out, "{\"handle\":" + std::to_string(idle) + ",\"result\":\"freed\"}\n");
}

// hops of another client's completed session: the marker of its probe history and its end.
TEST_F(TrctlNet, HopsOfACompletedSessionShowItsMarkerAndEnd) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  uint16_t h = alloc(c, "ops", "rejected");
  expectDone(trcDestAddrSet(c, h, chain_->destAddr()), "destination");
  expectDone(trcDestPortSet(c, h, kPortRejected), "port");
  expectDone(trcProbePerHopSet(c, h, 1), "probes per hop");
  ASSERT_TRUE(trcStart(c, h).ok());
  const std::string hs = std::to_string(h);
  // The state is polled rather than the hop count, because the marker and the end reason are
  // checked on the completed session.
  ASSERT_TRUE(waitFor(10000, [&] {
    return trctl({"show", hs}).out.find("completed: ") != std::string::npos;
  }));
  std::vector<std::string> out = trctlLines(trctl({"hops", hs}).out);
  ASSERT_EQ(out.size(), static_cast<size_t>(kRouters + 2));
  EXPECT_EQ(trctlWords(out[kRouters]).back(), "!X") << out[kRouters];
  EXPECT_EQ(out.back(), "end: destination " + dest() + " answered !X");
  trctlJson j = trctlJson::parse(trctl({"--json", "hops", hs}).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["hops"][kRouters]["marker"], "!X");
  // The marker and the code differ on purpose: the code is passed on as the service gave it, and
  // the marker is what a reader of the text output sees.
  EXPECT_EQ(j["hops"][kRouters]["code"], "C");  // the service's own letter
  // The JSON reason names the kind of end, while the text line above also gives the address and
  // the marker.
  EXPECT_EQ(j["end"]["reason"], "destination unreachable");
  EXPECT_EQ(trctl({"free", hs}).status, 0);
}

// Another user may read a session but not end or free it; trctl says whose rule refused it.
TEST_F(TrctlNet, SessionOfAnotherUserIsReadNotFreed) {
  ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  uint16_t h = alloc(c, "ops", "mine");
  expectDone(trcDestAddrSet(c, h, chain_->destAddr()), "destination");
  expectDone(trcDestPortSet(c, h, kPortDropped), "port");
  // The long wait on the silent port keeps the session running while the other user's commands are
  // tried on it.
  expectDone(trcProbeIntervalSet(c, h, 20), "probe interval");
  ASSERT_TRUE(trcStart(c, h).ok());
  const std::string hs = std::to_string(h);
  // The words that switch the user come first, so trctl itself runs as that user and the service
  // sees the other identity.
  auto asUser = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = user.setprivArgv();
    argv.insert(argv.end(), {TR_BIN_DIR "/trctl", "--vrf", kVrf});
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {}, 20000);
  };
  ProcResult show = asUser({"show", hs});
  EXPECT_EQ(show.status, 0) << show.err;
  // Only the beginning is compared, since the trace is still moving and its TTL depends on timing.
  EXPECT_EQ(showField(show.out, "state").rfind("running at TTL ", 0), 0u) << show.out;
  for (const char *cmd : {"free", "end"}) {
    ProcResult r = asUser({cmd, hs});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, std::string("trctl: the service refused to ") + cmd + " session " + hs +
                         ": it belongs to another user (only that user, root and the service's "
                         "own user may change it)\n");
  }
  // The same command succeeds for the session's own user, so the refusals above were about the
  // user and not about the session's state.
  EXPECT_EQ(trctl({"free", hs}).status, 0);
}

// Keys are any bytes a client chose: list shows them escaped, its JSON stays valid UTF-8 and
// keeps them apart in hex.
TEST_F(TrctlNet, HostileKeysInListTextAndJson) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  // The first key holds terminal control sequences and a tab. The other two are not valid UTF-8:
  // 0xfe and 0xff never occur in it, and 0xc3 starts a two-byte character that is not finished.
  uint16_t a = alloc(c, "\x1b[2J\x1b]0;owned\x07", "x\ty");
  uint16_t b = alloc(c, "\xff\xfe", "\xc3");
  // The last two keys differ only in the order of the owner's bytes. Replacing invalid bytes with
  // one substitute character would make them look the same.
  uint16_t d = alloc(c, "\xfe\xff", "\xc3");
  ProcResult text = trctl({"list"});
  EXPECT_EQ(text.status, 0);
  for (char ctl : {'\x1b', '\x07', '\t', '\xff'})
    EXPECT_EQ(text.out.find(ctl), std::string::npos) << text.out;
  std::vector<std::string> out = trctlLines(text.out);
  ASSERT_EQ(out.size(), 4u) << text.out;
  std::vector<std::string> owners;
  for (size_t i = 1; i < out.size(); i++) owners.push_back(trctlWords(out[i])[0]);
  // The rows are in the byte order of the owners, not in the order of allocation: the session made
  // last is listed second.
  EXPECT_EQ(owners,
            (std::vector<std::string>{"\\x1b[2J\\x1b]0;owned\\x07", "\\xfe\\xff", "\\xff\\xfe"}));
  // Columns stay aligned: the handle column starts at the same place in every row.
  size_t at = out[0].find("HANDLE");
  // A raw control byte or a miscounted escape would shift the columns, and the position of HANDLE
  // could then hold a blank.
  for (size_t i = 1; i < out.size(); i++) EXPECT_NE(out[i][at], ' ') << out[i];

  ProcResult js = trctl({"--json", "list"});
  trctlJson j = trctlJson::parse(js.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << js.out;
  std::set<std::string> hex;
  for (const trctlJson &s : j["sessions"])
    hex.insert(s["index_hex"].get<std::string>() + "/" + s["name_hex"].get<std::string>());
  // Three different entries in the set prove that the hex fields keep all keys apart.
  EXPECT_EQ(hex,
            (std::set<std::string>{"1b5b324a1b5d303b6f776e656407/780979", "fffe/c3", "feff/c3"}));
  for (uint16_t h : {a, b, d}) EXPECT_EQ(trctl({"free", std::to_string(h)}).status, 0);
}

}  // namespace
