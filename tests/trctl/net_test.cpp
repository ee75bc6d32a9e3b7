// trctl against a running tracerouted in the client namespace of a chain of three routers:
// the hops it prints are Debian traceroute's, its JSON parses, Ctrl-C and the end of a trace
// leave no session behind, and every session command does what it says.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "genrpc_client.h"
#include "netns.h"
#include "proc_runner.h"
#include "traceroute_client.h"
#include "vrf_ids.h"

namespace {

constexpr int kRouters = 3;
constexpr uint16_t kPortRejected = 40000;  // the destination answers host-prohibited (!C)
constexpr uint16_t kPortDropped = 40001;   // the destination stays silent
const std::string kVrf = std::to_string(kVrfTrctlNet);

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The responder column of trctl's hop lines (between the header and the "end:" line).
std::vector<std::string> hopAddrs(const std::string &out) {
  std::vector<std::string> addrs;
  for (const std::string &l : lines(out)) {
    if (l.rfind("traceroute to ", 0) == 0 || l.rfind("end: ", 0) == 0) continue;
    std::vector<std::string> w = words(l);
    if (w.size() >= 2) addrs.push_back(w[1]);
  }
  return addrs;
}

// The value of one "key   value" line of trctl show.
std::string showField(const std::string &out, const std::string &key) {
  for (const std::string &l : lines(out))
    if (l.rfind(key + "  ", 0) == 0) return l.substr(l.find_first_not_of(' ', key.size()));
  return "(no " + key + ")";
}

class TrctlNet : public ::testing::Test {
 protected:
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
    if (!chain_->node(chain_->destination()).nft(rules)) return;
    daemon_ = new ChildProcess({"ip", "netns", "exec", chain_->node(0).name(),
                                TR_BIN_DIR "/tracerouted", "traceroute-" + kVrf},
                               {});
    ready_ = waitFor(10000, [] { return trctl({"--timeout", "1", "list"}).status == 0; });
    if (!ready_) setupError_ = "daemon: " + daemon_->err();
  }

  static void TearDownTestSuite() {
    if (daemon_) daemon_->stop(SIGTERM, 3000);
    delete daemon_;
    daemon_ = nullptr;
    unlink(("/tmp/zxstraceroute." + kVrf).c_str());
    delete chain_;
    chain_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(ready_) << "namespace network or daemon not ready: " << setupError_;
  }

  // No test may leave a session behind: every one ends with an empty table.
  void TearDown() override {
    if (!ready_) return;
    ProcResult r = trctl({"list"});
    EXPECT_EQ(r.out, "no traceroute sessions in VRF " + kVrf + "\n");
    glob_t g{};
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
    uint16_t h = 0;
    genrpcOutcome o = trcAlloc(c, owner, name, 0, h);
    EXPECT_TRUE(o.ok() && o.result == 0) << owner << "/" << name;
    return h;
  }

  static void expectDone(const genrpcOutcome &o, const char *what) {
    EXPECT_TRUE(o.ok() && o.result == 0) << what;
  }

  static uint16_t hopCount(genrpcClient &c, uint16_t handle) {
    trcProgress p;
    genrpcOutcome o = trcQuery(c, handle, p);
    return o.ok() && o.result == 0 ? p.currHopCount : 0;
  }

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
  std::vector<std::string> referee = refereeHops(chain_->node(0), chain_->destAddr(), "-q 1 -w 1");
  ASSERT_EQ(referee.size(), static_cast<size_t>(kRouters + 1));
  EXPECT_EQ(referee.back(), dest());

  ProcResult r = trctl({"trace", "-q", "1", "-w", "1", dest()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hopAddrs(r.out), referee) << r.out;
  EXPECT_EQ(lines(r.out).back(), "end: destination reached");

  // With the service's defaults every hop answers all three probes.
  r = trctl({"trace", dest()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hopAddrs(r.out), referee) << r.out;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), referee.size() + 2) << r.out;
  EXPECT_NE(out[0].find("30 hops max, 0 byte payload, 3 probes per hop, 3 s wait"),
            std::string::npos)
      << out[0];
  for (size_t i = 1; i + 1 < out.size(); i++) {
    std::vector<std::string> w = words(out[i]);
    EXPECT_EQ(w[0], std::to_string(i));
    EXPECT_EQ(w.back(), "3/3") << out[i];
  }
}

TEST_F(TrctlNet, JsonParsesAndHoldsEveryHop) {
  ProcResult r = trctl({"--json", "trace", "-q", "2", "-w", "1", dest()});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = "/tmp/trctl-json." + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(r.out.c_str(), f);
  fclose(f);
  const char *check =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "keys = {'hopIndex','ttl','addr','minRtt','maxRtt','avgRtt','probeSent','probeRecvd',"
      "'status','reserved','code','marker'}\n"
      "assert all(set(h) == keys for h in d['hops']), d['hops']\n"
      "assert [h['hopIndex'] for h in d['hops']] == list(range(len(d['hops'])))\n"
      "assert all(h['probeSent'] == 2 and h['probeRecvd'] == 2 for h in d['hops'])\n"
      "print(len(d['hops']), d['hops'][-1]['addr'], d['hops'][-1]['status'], d['end']['reason'],"
      " d['request']['ipDa'], d['request']['probePerHop'], d['owner'])\n";
  ProcResult py = runProcess({"python3", "-c", check, path}, {}, 20000);
  unlink(path.c_str());
  EXPECT_EQ(py.status, 0) << py.err << r.out;
  EXPECT_EQ(py.out, std::to_string(kRouters + 1) + " " + dest() + " 3 destination reached " +
                        dest() + " 2 trctl\n");
}

TEST_F(TrctlNet, UnreachableDestinationShowsItsMarker) {
  ProcResult r =
      trctl({"trace", "-q", "1", "-w", "1", "-p", std::to_string(kPortRejected), dest()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), static_cast<size_t>(kRouters + 3)) << r.out;
  EXPECT_EQ(words(out[kRouters + 1]).back(), "!C") << r.out;
  EXPECT_EQ(out.back(), "end: unreachable (!C from " + dest() + ")");
}

TEST_F(TrctlNet, EndReasonsOnARealNetwork) {
  const std::string dropped = std::to_string(kPortDropped);
  struct Case {
    std::vector<std::string> opts;
    int status;
    size_t lines;      // of standard output
    std::string last;  // of standard output, or of standard error when it failed
  };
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
       "trctl: the service could not start the trace (its log says why)"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"trace", "-q", "1", "-w", "1"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back(dest());
    ProcResult r = trctl(args);
    EXPECT_EQ(r.status, c.status) << c.last << r.err;
    std::vector<std::string> out = lines(r.out);
    EXPECT_EQ(out.size(), c.lines) << r.out;
    std::vector<std::string> err = lines(r.err);
    EXPECT_EQ(c.status == 0 ? out.back() : err.back(), c.last) << r.out << r.err;
  }
}

TEST_F(TrctlNet, InterruptedTraceFreesItsSession) {
  ChildProcess t({TR_BIN_DIR "/trctl", "--vrf", kVrf, "trace", "-q", "1", "-w", "10", "-p",
                  std::to_string(kPortDropped), dest()},
                 {});
  // Once the last router's line is out, the probe to the silent destination is waiting.
  ASSERT_TRUE(waitFor(10000, [&] { return lines(t.out()).size() >= kRouters + 1; })) << t.out();
  EXPECT_NE(trctl({"list"}).out.find("running"), std::string::npos);
  ProcResult r = t.stop(SIGINT, 8000);
  ASSERT_TRUE(r.exited) << r.out;
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(lines(r.out).back(), "end: interrupted");
}

// A reader that goes away mid-trace (SIGPIPE) must not leave the session either.
TEST_F(TrctlNet, ClosedOutputFreesTheSession) {
  std::string cmd = std::string(TR_BIN_DIR "/trctl --vrf ") + kVrf + " trace -q 1 -w 10 -p " +
                    std::to_string(kPortDropped) + " " + dest() + " | head -n 1";
  ProcResult r = runProcess({"bash", "-c", "set -o pipefail; " + cmd}, {}, 20000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 130);  // trctl's own status, through pipefail
  EXPECT_EQ(r.out.rfind("traceroute to " + dest(), 0), 0u) << r.out;
}

TEST_F(TrctlNet, FullTableIsNamed) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfTrctlNet).ok());
  std::vector<uint16_t> handles;
  for (int i = 0; i < 16; i++) handles.push_back(alloc(c, "fill", "s" + std::to_string(i)));
  ProcResult r = trctl({"trace", dest()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trctl: session table full: all 16 sessions of VRF " + kVrf +
                       " are in use (see 'trctl list'; 'trctl flush' frees the completed ones)\n");
  EXPECT_EQ(r.out, "");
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
  expectDone(trcProbeIntervalSet(c, h, 20), "probe interval");
  ASSERT_TRUE(trcStart(c, h).ok());
  ASSERT_TRUE(waitFor(10000, [&] { return hopCount(c, h) == kRouters; }));

  std::vector<std::string> row = words(lines(trctl({"list"}).out).at(1));
  EXPECT_EQ(row, (std::vector<std::string>{"ops", "t1", hs, "running", dest(), "-", "1", "20", "1",
                                           "30", std::to_string(kPortDropped), "0", "5"}));
  ProcResult show = trctl({"show", "ops", "t1"});
  EXPECT_EQ(showField(show.out, "state"), "running") << show.out;
  EXPECT_EQ(showField(show.out, "handle"), hs) << show.out;
  EXPECT_EQ(showField(show.out, "port"), std::to_string(kPortDropped)) << show.out;

  ProcResult hops = trctl({"hops", hs});
  std::vector<std::string> hl = lines(hops.out);
  ASSERT_EQ(hl.size(), static_cast<size_t>(kRouters + 1)) << hops.out;
  EXPECT_EQ(hl.back(), "running: probing TTL 4, probe 1 of 1");
  EXPECT_EQ(hopAddrs(hops.out).size(), static_cast<size_t>(kRouters + 1));

  EXPECT_EQ(trctl({"end", hs}).out, "session " + hs + " ended\n");
  hl = lines(trctl({"hops", hs}).out);
  ASSERT_EQ(hl.size(), static_cast<size_t>(kRouters + 2));
  EXPECT_EQ(words(hl[kRouters]), (std::vector<std::string>{"4", "*", "0/1"}));
  EXPECT_EQ(hl.back(), "end: ended");
  EXPECT_EQ(showField(trctl({"show", "ops", "t1"}).out, "state"), "stopped");

  ProcResult json = trctl({"--json", "list"});
  EXPECT_NE(
      json.out.find(
          "{\"owner\":\"ops\",\"name\":\"t1\",\"running\":false,\"request\":{\"handle\":" + hs),
      std::string::npos)
      << json.out;

  EXPECT_EQ(trctl({"flush"}).out, "completed sessions of VRF " + kVrf + " freed\n");
  ProcResult gone = trctl({"show", "ops", "t1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err,
            "trctl: no session with owner index 'ops' and test name 't1' (see 'trctl list')\n");
  ProcResult again = trctl({"free", hs});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "trctl: no session with handle " + hs + " (see 'trctl list')\n");

  uint16_t idle = alloc(c, "ops", "t2");
  ProcResult notStarted = trctl({"hops", std::to_string(idle)});
  EXPECT_EQ(notStarted.status, 1);
  EXPECT_EQ(notStarted.err, "trctl: session " + std::to_string(idle) + " has not been started\n");
  ProcResult freed = trctl({"--json", "free", std::to_string(idle)});
  EXPECT_EQ(freed.out, "{\"handle\":" + std::to_string(idle) + ",\"result\":\"freed\"}\n");
}

}  // namespace
