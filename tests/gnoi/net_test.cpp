// tracerouted-gnoi end to end: a daemon and the front end in the client namespace of a chain of
// three routers, a gRPC client (Debian's grpcio on stubs of our .proto) in the same namespace.
// The hops streamed are Debian traceroute's, ICMP outcomes give their states, a client that
// leaves frees its session at once, network instances reach their own daemons, refusals carry
// their codes, TLS admits exactly the clients it should, and it runs as a user of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "genrpc_client.h"
#include "hostile.h"
#include "netns.h"
#include "proc_runner.h"
#include "throwaway_user.h"
#include "traceroute_client.h"
#include "vrf_ids.h"

namespace {

constexpr int kRouters = 3;
const std::string kClient = TR_SOURCE_DIR "/tests/gnoi/gnoi_client.py";

struct Probe {
  int hop = 0;
  std::string address, name, state;
  long long rttNs = 0;
  int icmpCode = 0;
};

// What the client saw: the first message's words, each probe, and the final status.
struct Stream {
  std::vector<std::string> first;  // address, name, hops, packet size
  std::vector<Probe> probes;
  std::string code, message, out;
};

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Stream parseStream(const std::string &out) {
  Stream s;
  s.out = out;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::vector<std::string> w = words(l);
    if (w.empty()) continue;
    if (w[0] == "first" && w.size() == 5) s.first.assign(w.begin() + 1, w.end());
    if (w[0] == "probe" && w.size() == 7)
      s.probes.push_back(
          Probe{std::stoi(w[1]), w[2], w[3], w[5], std::stoll(w[4]), std::stoi(w[6])});
    if (w[0] == "status" && w.size() >= 2) {
      s.code = w[1];
      s.message = l.size() > 8 + w[1].size() ? l.substr(8 + w[1].size()) : "";
    }
  }
  return s;
}

std::string json(const std::string &fields) { return "{" + fields + "}"; }

// A front end in a namespace, on loopback at a port of the kernel's choice.
class FrontEnd {
 public:
  // as: a command prefix that runs it as another user (ThrowawayUser::setprivArgv).
  FrontEnd(const std::string &ns, const std::vector<std::string> &args,
           const std::vector<std::string> &as = {}) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), as.begin(), as.end());
    argv.push_back(TR_BIN_DIR "/tracerouted-gnoi");
    argv.insert(argv.end(), args.begin(), args.end());
    proc_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{});
    const std::string mark = "listening on 127.0.0.1:";
    waitFor(10000,
            [&] { return proc_->err().find(mark) != std::string::npos || !proc_->running(); });
    std::string err = proc_->err();
    size_t at = err.find(mark);
    if (at != std::string::npos) port_ = atoi(err.c_str() + at + mark.size());
  }
  // A stopped front end ends every stream and exits 0, with no sanitizer report.
  ~FrontEnd() {
    ProcResult r = proc_->stop(SIGTERM, 5000);
    if (!reaped_) {
      EXPECT_TRUE(r.exited && r.status == 0) << proc_->err();
    }
    EXPECT_EQ(proc_->err().find("Sanitizer"), std::string::npos) << proc_->err();
    EXPECT_EQ(proc_->err().find("runtime error"), std::string::npos) << proc_->err();
  }
  // Stops it now: the result of the stop.
  ProcResult stop() {
    reaped_ = true;
    return proc_->stop(SIGTERM, 8000);
  }
  bool ok() const { return port_ > 0; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return proc_->err(); }
  pid_t pid() const { return proc_->pid(); }

 private:
  std::unique_ptr<ChildProcess> proc_;
  int port_ = 0;
  bool reaped_ = false;
};

// An nftables table loaded into a namespace for one test, deleted after it.
class Rules {
 public:
  Rules(const Netns &ns, const std::string &table, const std::string &body)
      : ns_(ns), table_(table) {
    ok_ = ns.nft("table inet " + table + " {\n" + body + "\n}\n");
  }
  ~Rules() { ns_.exec({"nft", "delete", "table", "inet", table_}); }
  bool ok() const { return ok_; }

 private:
  const Netns &ns_;
  std::string table_;
  bool ok_ = false;
};

class GnoiNet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The front end asks every daemon under /tmp for its VRF: a /tmp of our own keeps it from
    // poking the daemons of tests that run beside us (and theirs from answering it).
    setupError_ = "a private /tmp";
    if (!privateTmp()) return;
    chain_ = new NetnsChain(kRouters);
    other_ = new Netns();
    setupError_ = "namespaces";
    if (!chain_->ok() || !other_->ok()) return;
    // The second VRF owns the chain's destination address itself: reached at the first hop.
    setupError_ = "second namespace's address";
    if (!other_->ip("addr add " + dest() + "/32 dev lo")) return;
    setupError_ = "name files";
    if (!writeNames()) return;
    daemon_ = startDaemon(clientNs(), kVrfGnoiNet);
    otherDaemon_ = startDaemon(other_->name(), kVrfGnoiOther);
    setupError_ = "daemons";
    if (!waitFor(10000,
                 [] { return sessionCount(kVrfGnoiNet) == 0 && sessionCount(kVrfGnoiOther) == 0; }))
      return;
    front_ = new FrontEnd(clientNs(), {"--insecure", "--listen", "127.0.0.1:0"});
    setupError_ = "front end: " + front_->log();
    ready_ = front_->ok();
  }

  static void TearDownTestSuite() {
    delete front_;
    front_ = nullptr;
    for (ChildProcess **d : {&daemon_, &otherDaemon_}) {
      if (*d) (*d)->stop(SIGTERM, 3000);
      delete *d;
      *d = nullptr;
    }
    unlink(("/tmp/zxstraceroute." + std::to_string(kVrfGnoiNet)).c_str());
    unlink(("/tmp/zxstraceroute." + std::to_string(kVrfGnoiOther)).c_str());
    if (chain_) removeNames();
    delete other_;
    other_ = nullptr;
    delete chain_;
    chain_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(ready_) << "set-up failed: " << setupError_; }

  // No stream may leave a session behind.
  void TearDown() override {
    if (!ready_) return;
    EXPECT_TRUE(waitFor(3000, [] { return sessionCount(kVrfGnoiNet) == 0; }))
        << sessionCount(kVrfGnoiNet) << " sessions left";
    EXPECT_EQ(sessionCount(kVrfGnoiOther), 0);
  }

  // This thread (and so every child) in a mount namespace of its own with an empty /tmp.
  static bool privateTmp() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
  }

  static ChildProcess *startDaemon(const std::string &ns, int vrf) {
    return new ChildProcess(
        {"ip", "netns", "exec", ns, TR_BIN_DIR "/tracerouted", "traceroute-" + std::to_string(vrf)},
        {});
  }

  // Names of the chain's hosts for the client namespace ("ip netns exec" mounts these files
  // over /etc/hosts and /etc/resolv.conf); the resolver asks nobody beyond its loopback.
  static std::string etcDir() { return "/etc/netns/" + clientNs(); }
  static bool writeNames() {
    if (mkdir("/etc/netns", 0755) != 0 && errno != EEXIST) return false;
    if (mkdir(etcDir().c_str(), 0755) != 0) return false;
    std::ofstream hosts(etcDir() + "/hosts");
    hosts << "127.0.0.1 localhost\n"
          << ipText(NetnsChain::westAddr(1)) << " r1.gnoi.test\n"
          << dest() << " dest.gnoi.test\n";
    std::ofstream resolv(etcDir() + "/resolv.conf");
    resolv << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    return hosts.good() && resolv.good();
  }
  static void removeNames() {
    unlink((etcDir() + "/hosts").c_str());
    unlink((etcDir() + "/resolv.conf").c_str());
    rmdir(etcDir().c_str());
  }

  static std::string clientNs() { return chain_->node(0).name(); }
  static std::string dest() { return ipText(chain_->destAddr()); }

  // Sessions of a VRF, by the typed client's session walk; -1 when the service does not answer.
  static int sessionCount(int vrf) {
    genrpcClient c;
    if (!c.connect(vrf).ok()) return -1;
    int n = 0;
    trcKey key;
    trcRequestView view;
    genrpcOutcome o = trcGetFirst(c, key, view, 1000);
    while (o.ok() && o.result == 0 && n <= 16) {
      n++;
      o = trcGetNext(c, key, view, 1000);
    }
    return o.ok() ? n : -1;
  }

  // Runs the client in the client namespace against target with a JSON request.
  static Stream call(const std::string &request, std::vector<std::string> extra = {},
                     const std::string &target = "") {
    std::vector<std::string> argv = {
        "ip",    "netns",   "exec",         clientNs(), "/usr/bin/python3",
        kClient, "--stubs", GNOI_STUBS_DIR, "--target", target.empty() ? front_->target() : target};
    if (!request.empty()) {
      argv.push_back("--request");
      argv.push_back(request);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcResult r = runProcess(argv, {}, 90000);
    Stream s = parseStream(r.out);
    if (s.code.empty()) s.code = "(no status: " + r.err + ")";
    return s;
  }

  // A trace of the client namespace's own VRF.
  static Stream trace(const std::string &fields, std::vector<std::string> extra = {}) {
    return call(json("\"network_instance\": \"" + clientNs() + "\", " + fields), extra);
  }

  static NetnsChain *chain_;
  static Netns *other_;
  static ChildProcess *daemon_, *otherDaemon_;
  static FrontEnd *front_;
  static bool ready_;
  static std::string setupError_;
};

NetnsChain *GnoiNet::chain_ = nullptr;
Netns *GnoiNet::other_ = nullptr;
ChildProcess *GnoiNet::daemon_ = nullptr;
ChildProcess *GnoiNet::otherDaemon_ = nullptr;
FrontEnd *GnoiNet::front_ = nullptr;
bool GnoiNet::ready_ = false;
std::string GnoiNet::setupError_;

// Probes per hop, in the order streamed: TTLs rise, three probes each.
std::vector<std::string> hopAddrs(const Stream &s, size_t probesPerHop) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.probes.size(); i += probesPerHop) out.push_back(s.probes[i].address);
  return out;
}

TEST_F(GnoiNet, HopsAreDebianTraceroutesWithTheirStates) {
  std::vector<std::string> referee = refereeHops(chain_->node(0), chain_->destAddr(), "-q 1 -w 1");
  ASSERT_EQ(referee.size(), static_cast<size_t>(kRouters + 1));
  Stream s =
      trace("\"destination\": \"" + dest() + "\", \"do_not_resolve\": true, \"wait\": 1000000000");
  ASSERT_EQ(s.code, "OK") << s.message << "\n" << s.out;
  EXPECT_EQ(s.first, (std::vector<std::string>{dest(), "-", "30", "60"}));
  ASSERT_EQ(s.probes.size(), 3u * referee.size()) << s.out;
  EXPECT_EQ(hopAddrs(s, 3), referee);
  for (size_t i = 0; i < s.probes.size(); i++) {
    const Probe &p = s.probes[i];
    EXPECT_EQ(p.hop, static_cast<int>(i / 3 + 1)) << s.out;
    EXPECT_EQ(p.address, referee[i / 3]) << s.out;
    EXPECT_EQ(p.name, "-");
    EXPECT_EQ(p.state, "DEFAULT") << s.out;
    EXPECT_GT(p.rttNs, 0);
    EXPECT_LT(p.rttNs, 1000000000LL);
    EXPECT_EQ(p.rttNs % 1000, 0) << "microseconds in nanoseconds";
    // Port unreachable ends the trace at the destination; routers send time exceeded (code 0).
    EXPECT_EQ(p.icmpCode, i / 3 == static_cast<size_t>(kRouters) ? 3 : 0) << s.out;
  }
}

TEST_F(GnoiNet, NamesComeFromTheResolverUnlessDoNotResolve) {
  Stream s = trace("\"destination\": \"dest.gnoi.test\", \"max_ttl\": 2, \"wait\": 1000000000");
  ASSERT_EQ(s.code, "OK") << s.message << "\n" << s.out;
  EXPECT_EQ(s.first, (std::vector<std::string>{dest(), "dest.gnoi.test", "2", "60"}));
  ASSERT_EQ(s.probes.size(), 6u) << s.out;
  EXPECT_EQ(s.probes[0].name, "r1.gnoi.test");
  EXPECT_EQ(s.probes[2].name, "r1.gnoi.test");  // from the cache
  EXPECT_EQ(s.probes[3].name, "-") << "198.18.2.2 has no name";
  s = trace("\"destination\": \"" + dest() + "\", \"max_ttl\": 1");
  ASSERT_EQ(s.code, "OK") << s.message;
  EXPECT_EQ(s.first[1], "dest.gnoi.test") << "the reverse name of an address";
}

// Each case: rules in one namespace of the chain, then the states of every hop.
struct StateCase {
  const char *what;
  int node;  // the namespace the rules go into
  const char *body;
  int maxTtl;
  std::vector<std::string> states;  // per hop, each of its three probes
  std::vector<int> codes;
};

TEST_F(GnoiNet, IcmpOutcomesGiveTheirStates) {
  const StateCase cases[] = {
      {"!X: the destination rejects as administratively prohibited",
       kRouters + 1,
       " chain input { type filter hook input priority 0; udp dport 33434 reject with icmp "
       "type admin-prohibited; }",
       4,
       {"DEFAULT", "DEFAULT", "DEFAULT", "PROHIBITED"},
       {0, 0, 0, 13}},
      {"a silent hop: router 2 sends no time exceeded",
       2,
       " chain output { type filter hook output priority 0; icmp type time-exceeded drop; }",
       4,
       {"DEFAULT", "NONE", "DEFAULT", "DEFAULT"},
       {0, 0, 0, 3}},
      // The TTL runs out before the forward hook, so router 3 still answers hop 3 itself.
      {"!H: router 3 rejects what it would forward",
       3,
       " chain forward { type filter hook forward priority 0; udp dport 33434 reject with icmp "
       "type host-unreachable; }",
       4,
       {"DEFAULT", "DEFAULT", "DEFAULT", "HOST_UNREACHABLE"},
       {0, 0, 0, 1}},
  };
  for (const StateCase &c : cases) {
    Rules rules(chain_->node(c.node), "gnoitest", c.body);
    ASSERT_TRUE(rules.ok()) << c.what;
    Stream s = trace("\"destination\": \"" + dest() +
                     "\", \"do_not_resolve\": true, \"wait\": 1000000000, "
                     "\"max_ttl\": " +
                     std::to_string(c.maxTtl));
    ASSERT_EQ(s.code, "OK") << c.what << ": " << s.message;
    ASSERT_EQ(s.probes.size(), 3 * c.states.size()) << c.what << "\n" << s.out;
    for (size_t i = 0; i < s.probes.size(); i++) {
      EXPECT_EQ(s.probes[i].state, c.states[i / 3]) << c.what << " probe " << i << "\n" << s.out;
      EXPECT_EQ(s.probes[i].icmpCode, c.codes[i / 3]) << c.what << " probe " << i;
      if (s.probes[i].state == "NONE") {
        EXPECT_EQ(s.probes[i].address, "-");
        EXPECT_EQ(s.probes[i].rttNs, 0);
      }
    }
  }
}

TEST_F(GnoiNet, AClientThatLeavesFreesItsSessionAtOnce) {
  // Router 2 stays silent, so the trace waits there while the client leaves.
  Rules rules(
      chain_->node(2), "gnoitest",
      " chain output { type filter hook output priority 0; icmp type time-exceeded drop; }");
  ASSERT_TRUE(rules.ok());
  const std::string req =
      "\"destination\": \"" + dest() + "\", \"do_not_resolve\": true, \"wait\": 5000000000";
  // Cancelled after the first message and the three probes of hop 1.
  Stream s = trace(req, {"--cancel-after", "4"});
  EXPECT_EQ(s.code, "CANCELLED") << s.out;
  EXPECT_EQ(s.probes.size(), 3u);
  EXPECT_TRUE(waitFor(1000, [] { return sessionCount(kVrfGnoiNet) == 0; }))
      << "the session outlived its stream";
  s = trace(req, {"--deadline", "1.5"});
  EXPECT_EQ(s.code, "DEADLINE_EXCEEDED") << s.out;
  EXPECT_TRUE(waitFor(1000, [] { return sessionCount(kVrfGnoiNet) == 0; }))
      << "the session outlived its deadline";
}

// A socket at a VRF's server path that never reads: a daemon that hangs.
class SilentServer {
 public:
  explicit SilentServer(int vrf) : path_(serverPath(vrf)) {
    unlink(path_.c_str());
    sock_ = boundSocket(path_);
  }
  ~SilentServer() {
    if (sock_ >= 0) close(sock_);
    unlink(path_.c_str());
  }
  bool ok() const { return sock_ >= 0; }

 private:
  std::string path_;
  int sock_ = -1;
};

TEST_F(GnoiNet, EachNetworkInstanceReachesItsOwnVrf) {
  SilentServer hung(kVrfGnoiSilent);
  ASSERT_TRUE(hung.ok());
  const std::string req =
      "\"destination\": \"" + dest() + "\", \"do_not_resolve\": true, \"wait\": 1000000000";
  Stream mine = call(json("\"network_instance\": \"" + clientNs() + "\", " + req));
  Stream other = call(json("\"network_instance\": \"" + other_->name() + "\", " + req));
  ASSERT_EQ(mine.code, "OK") << mine.message;
  ASSERT_EQ(other.code, "OK") << other.message;
  EXPECT_EQ(mine.probes.size(), 3u * (kRouters + 1)) << "through the chain";
  ASSERT_EQ(other.probes.size(), 3u) << "the second VRF holds the address itself\n" << other.out;
  EXPECT_EQ(other.probes[0].address, dest());
  EXPECT_EQ(other.probes[0].state, "DEFAULT");
  // Every daemon is asked again for a name not known yet; the hung one costs its short wait.
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Stream none = call(json("\"network_instance\": \"elsewhere\", " + req));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_EQ(none.code, "NOT_FOUND") << none.message;
  EXPECT_LT(t1.tv_sec - t0.tv_sec, 5) << "a hung daemon stalled the lookup";
}

// Refusals of requests the gRPC layer parses: status code and message per case.
struct RefusalCase {
  const char *fields;  // JSON fields besides network_instance, or "raw:" and wire bytes in hex
  const char *code;
  const char *message;  // a part of the status message
};

TEST_F(GnoiNet, RefusalsCarryTheirCodeAndMessage) {
  const RefusalCase cases[] = {
      {"\"destination\": \"198.18.4.2\", \"l3protocol\": \"IPV6\"", "UNIMPLEMENTED",
       "IPv6 traceroute is not supported"},
      {"\"destination\": \"2001:db8::1\"", "UNIMPLEMENTED", "is an IPv6 address"},
      {"\"destination\": \"198.18.4.2\", \"l4protocol\": \"TCP\"", "UNIMPLEMENTED",
       "TCP probes are not supported"},
      {"\"destination\": \"198.18.4.2\", \"do_not_fragment\": true", "UNIMPLEMENTED",
       "do_not_fragment is not supported"},
      {"\"destination\": \"198.18.4.2\", \"max_ttl\": -1", "INVALID_ARGUMENT", "max_ttl -1"},
      {"\"destination\": \"198.18.4.2\", \"max_ttl\": 256", "INVALID_ARGUMENT", "max_ttl 256"},
      {"\"destination\": \"198.18.4.2\", \"initial_ttl\": 9, \"max_ttl\": 8", "INVALID_ARGUMENT",
       "initial_ttl 9 is above max_ttl 8"},
      {"\"destination\": \"198.18.4.2\", \"initial_ttl\": 300", "INVALID_ARGUMENT",
       "initial_ttl 300"},
      {"\"destination\": \"198.18.4.2\", \"wait\": 61000000000", "INVALID_ARGUMENT", "above 60 s"},
      {"\"destination\": \"198.18.4.2\", \"wait\": -5", "INVALID_ARGUMENT", "negative"},
      {"\"destination\": \"nosuchhost.gnoi.test\"", "INVALID_ARGUMENT", "has no IPv4 address"},
      {"\"destination\": \"198.18.4.2\", \"source\": \"r1.gnoi.test\"", "INVALID_ARGUMENT",
       "source must be an IPv4 address"},
      // Malformed on the wire, as a client could send them.
      {"raw:", "INVALID_ARGUMENT", "destination is required"},      // all fields unset
      {"raw:1005", "INVALID_ARGUMENT", "destination is required"},  // field 2 as a varint
      {"raw:0a01784807", "INVALID_ARGUMENT", "l4protocol 7 is not a protocol"},
      {"raw:12017820ffffffffffffffffff01", "INVALID_ARGUMENT", "max_ttl -1"},  // 10-byte -1
      {"raw:1201784001f80601", "INVALID_ARGUMENT", "has no IPv4 address"},     // field 111 skipped
      // Bytes protobuf cannot parse: gRPC answers INTERNAL without a message of ours.
      {"raw:18", "INTERNAL", ""},        // truncated varint
      {"raw:1202c328", "INTERNAL", ""},  // destination not UTF-8
  };
  for (const RefusalCase &c : cases) {
    std::string f = c.fields;
    Stream s = f.rfind("raw:", 0) == 0 ? call("", {"--raw", f.substr(4)}) : trace(f);
    EXPECT_EQ(s.code, c.code) << f << ": " << s.message << "\n" << s.out;
    EXPECT_NE(s.message.find(c.message), std::string::npos) << f << ": " << s.message;
    EXPECT_TRUE(s.probes.empty() && s.first.empty()) << f;
  }
  Stream s = call(json("\"network_instance\": \"no-such-vrf\", \"destination\": \"198.18.4.2\""));
  EXPECT_EQ(s.code, "NOT_FOUND");
  EXPECT_NE(s.message.find("network instance 'no-such-vrf' not found"), std::string::npos)
      << s.message;
  // Longer than any VRF name: named in part.
  s = call(json("\"network_instance\": \"" + std::string(100, 'v') +
                "\", \"destination\": \"198.18.4.2\""));
  EXPECT_EQ(s.code, "NOT_FOUND");
  EXPECT_NE(s.message.find("'" + std::string(64, 'v') + "...'"), std::string::npos) << s.message;
  // Every other method of System is not served.
  s = call("", {"--raw", "", "--method", "Time"});
  EXPECT_EQ(s.code, "UNIMPLEMENTED") << s.out;
  // Beyond the 64 KiB a request may take, gRPC refuses it before it is parsed.
  s = call(json("\"network_instance\": \"" + std::string(70000, 'v') +
                "\", \"destination\": \"198.18.4.2\""));
  EXPECT_EQ(s.code, "RESOURCE_EXHAUSTED") << s.message;
}

TEST_F(GnoiNet, AFullSessionTableIsResourceExhausted) {
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfGnoiNet).ok());
  std::vector<uint16_t> handles;
  for (int i = 0; i < 16; i++) {
    uint16_t h = 0;
    genrpcOutcome o = trcAlloc(c, "test", "fill-" + std::to_string(i), 0, h);
    ASSERT_TRUE(o.ok() && o.result == 0) << i;
    handles.push_back(h);
  }
  Stream s = trace("\"destination\": \"" + dest() + "\"");
  for (uint16_t h : handles) trcFree(c, h);
  EXPECT_EQ(s.code, "RESOURCE_EXHAUSTED") << s.out;
  EXPECT_NE(s.message.find("is full"), std::string::npos) << s.message;
}

// A throwaway CA with a server certificate for 127.0.0.1, a client certificate, and a client
// certificate of another CA; made with openssl at test time, removed afterwards.
class Pki {
 public:
  Pki() {
    char tmpl[] = "/tmp/gnoipki.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    ok_ = ca("ca") && ca("rogue") && cert("server", "ca", "subjectAltName=IP:127.0.0.1") &&
          cert("client", "ca", "") && cert("intruder", "rogue", "");
  }
  ~Pki() {
    if (!dir_.empty()) runProcess({"rm", "-rf", dir_}, {}, 10000);
  }
  bool ok() const { return ok_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  bool run(const std::vector<std::string> &argv) {
    ProcResult r = runProcess(argv, {}, 30000);
    return r.exited && r.status == 0;
  }
  bool ca(const std::string &n) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "1", "-subj", "/CN=" + n, "-keyout", path(n + ".key"), "-out",
                path(n + ".pem")});
  }
  bool cert(const std::string &n, const std::string &by, const std::string &ext) {
    if (!run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-subj", "/CN=" + n, "-keyout", path(n + ".key"), "-out", path(n + ".csr")}))
      return false;
    std::vector<std::string> sign = {"openssl",
                                     "x509",
                                     "-req",
                                     "-in",
                                     path(n + ".csr"),
                                     "-CA",
                                     path(by + ".pem"),
                                     "-CAkey",
                                     path(by + ".key"),
                                     "-CAcreateserial",
                                     "-days",
                                     "1",
                                     "-out",
                                     path(n + ".pem")};
    if (!ext.empty()) {
      std::ofstream(path(n + ".ext")) << ext << "\n";
      sign.push_back("-extfile");
      sign.push_back(path(n + ".ext"));
    }
    return run(sign);
  }
  std::string dir_;
  bool ok_ = false;
};

TEST_F(GnoiNet, TlsAdmitsTheClientsItShould) {
  Pki pki;
  ASSERT_TRUE(pki.ok());
  const std::string req = json("\"network_instance\": \"" + clientNs() + "\", \"destination\": \"" +
                               dest() + "\", \"max_ttl\": 1, \"do_not_resolve\": true");
  const std::vector<std::string> withCert = {"--ca",   pki.path("ca.pem"),
                                             "--cert", pki.path("client.pem"),
                                             "--key",  pki.path("client.key")};
  const std::vector<std::string> withoutCert = {"--ca", pki.path("ca.pem")};
  const std::vector<std::string> rogueCert = {"--ca",   pki.path("ca.pem"),
                                              "--cert", pki.path("intruder.pem"),
                                              "--key",  pki.path("intruder.key")};
  {
    FrontEnd mtls(clientNs(),
                  {"--listen", "127.0.0.1:0", "--tls-cert", pki.path("server.pem"), "--tls-key",
                   pki.path("server.key"), "--client-ca", pki.path("ca.pem")});
    ASSERT_TRUE(mtls.ok()) << mtls.log();
    EXPECT_NE(mtls.log().find("(TLS, client certificates required)"), std::string::npos);
    Stream s = call(req, withCert, mtls.target());
    EXPECT_EQ(s.code, "OK") << s.message;
    EXPECT_EQ(s.probes.size(), 3u);
    EXPECT_EQ(call(req, withoutCert, mtls.target()).code, "UNAVAILABLE");
    EXPECT_EQ(call(req, rogueCert, mtls.target()).code, "UNAVAILABLE");
    EXPECT_EQ(call(req, {}, mtls.target()).code, "UNAVAILABLE") << "plaintext to a TLS port";
  }
  FrontEnd tls(clientNs(), {"--listen", "127.0.0.1:0", "--tls-cert", pki.path("server.pem"),
                            "--tls-key", pki.path("server.key"), "--no-client-auth"});
  ASSERT_TRUE(tls.ok()) << tls.log();
  Stream s = call(req, withoutCert, tls.target());
  EXPECT_EQ(s.code, "OK") << s.message;
  EXPECT_EQ(s.probes.size(), 3u);
}

TEST_F(GnoiNet, StopEndsEveryStreamAndFreesItsSession) {
  Rules rules(
      chain_->node(2), "gnoitest",
      " chain output { type filter hook output priority 0; icmp type time-exceeded drop; }");
  ASSERT_TRUE(rules.ok());
  FrontEnd fe(clientNs(), {"--insecure", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(fe.ok()) << fe.log();
  const std::string req = json("\"network_instance\": \"" + clientNs() + "\", \"destination\": \"" +
                               dest() + "\", \"do_not_resolve\": true, \"wait\": 5000000000");
  std::vector<std::string> argv = {
      "ip",      "netns",        "exec",     clientNs(),  "/usr/bin/python3", kClient,
      "--stubs", GNOI_STUBS_DIR, "--target", fe.target(), "--request",        req};
  ChildProcess client(argv, {});
  ASSERT_TRUE(waitFor(10000, [] { return sessionCount(kVrfGnoiNet) == 1; }));
  ProcResult r = fe.stop();
  EXPECT_TRUE(r.exited && r.status == 0) << fe.log();
  EXPECT_EQ(sessionCount(kVrfGnoiNet), 0) << "the front end ended with a session left";
  client.stop(SIGTERM, 3000);
}

// The front end as a user of its own, as its unit runs it: its sessions are its own, and it
// frees them.
TEST_F(GnoiNet, AsAUserOfItsOwnItTraces) {
  ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  FrontEnd fe(clientNs(), {"--insecure", "--listen", "127.0.0.1:0"}, user.setprivArgv());
  ASSERT_TRUE(fe.ok()) << fe.log();
  std::string uid = "\t" + std::to_string(user.uid()) + "\t";
  EXPECT_NE(readFile("/proc/" + std::to_string(fe.pid()) + "/status").find("Uid:" + uid),
            std::string::npos);
  Stream s = call(json("\"network_instance\": \"" + clientNs() + "\", \"destination\": \"" +
                       dest() + "\", \"do_not_resolve\": true, \"wait\": 1000000000"),
                  {}, fe.target());
  EXPECT_EQ(s.code, "OK") << s.message << "\n" << fe.log();
  EXPECT_EQ(s.probes.size(), 3u * (kRouters + 1));
}

}  // namespace
