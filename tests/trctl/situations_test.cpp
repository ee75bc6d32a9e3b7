// trctl trace beside Debian's traceroute on the same path, one namespace chain per situation:
// a silent hop, filters that answer admin- and host-prohibited, port unreachable from a router,
// an MTU bottleneck, no route, a source that is not local, a lossy hop. The hop lines and their
// markers must match, the end must say what happened, and the JSON lines must say the same.
// A responder at the destination sends every destination-unreachable code for the markers.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "trctl_chain.h"
#include "trctl_json.h"
#include "trctl_probe.h"
#include "vrf_ids.h"

namespace {

// client - r1 - r2 - r3 - destination: r1 answers from 198.18.0.2, r2 from 198.18.1.2, r3 from
// 198.18.2.2, the destination is 198.18.3.2.
constexpr int kRouters = 3;
const std::string kR2 = "198.18.1.2";

bool r2Rules(const NetnsChain &c, const std::string &chain, const std::string &rule) {
  return c.node(2).nft("table inet trctlsit {\n chain c {\n  type filter hook " + chain +
                       " priority 0;\n  " + rule + "\n }\n}\n");
}

std::function<bool(const NetnsChain &)> r2Reject(const std::string &type) {
  return [type](const NetnsChain &c) {
    return r2Rules(c, "forward", "udp dport 40000 reject with icmp type " + type);
  };
}

struct Situation {
  const char *name;
  std::function<bool(const NetnsChain &)> setup;
  std::vector<std::string> opts;        // trctl trace options
  std::vector<std::string> debianOpts;  // the same for traceroute -n
  std::vector<std::string> debianTail;  // after the destination: the packet length
  std::string dest;                     // empty: the chain's destination
  int status;
  std::string last;       // trctl's last line: "end: ..." on stdout, or its error on stderr
  std::string debianErr;  // status 1: what traceroute says on stderr
  bool exactShape;        // false for a lossy hop: compare the responders of each TTL only
};

// The responders of each TTL of a shape ("3 198.18.1.2 * 198.18.2.2" gives {198.18.1.2, ...}).
std::vector<std::set<std::string>> responders(const std::vector<std::string> &shape) {
  std::vector<std::set<std::string>> out;
  for (const std::string &l : shape) {
    std::vector<std::string> w = trctlWords(l);
    std::set<std::string> s;
    for (size_t i = 1; i < w.size(); i++)
      if (w[i] != "*" && w[i][0] != '!') s.insert(w[i]);
    out.push_back(s);
  }
  return out;
}

// The shape of trctl's JSON lines, built as the text lines are; and the summary.
std::vector<std::string> jsonShape(const std::string &out, trctlJson *summary) {
  std::vector<std::string> shape;
  int ttl = -1;
  std::string last;
  for (const std::string &l : trctlLines(out)) {
    trctlJson j = trctlJson::parse(l, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << l;
    if (j.is_discarded()) continue;
    if (j["type"] == "summary") {
      *summary = j;
      continue;
    }
    EXPECT_EQ(j["type"], "probe") << l;
    if (j["ttl"] != ttl) {
      ttl = j["ttl"];
      shape.push_back(std::to_string(ttl));
      last.clear();
    }
    if (j["timeout"] == true) {
      shape.back() += " *";
      continue;
    }
    std::string from = j["responder"];
    if (from != last) shape.back() += " " + from;
    last = from;
    std::string marker = j["marker"];
    if (!marker.empty()) shape.back() += " " + marker;
  }
  return shape;
}

void checkSituation(const Situation &s) {
  SCOPED_TRACE(s.name);
  TrctlChain net(kRouters, kVrfTrctlSituation, s.setup);
  ASSERT_TRUE(net.ok()) << net.error();
  std::string dest = s.dest.empty() ? net.dest() : s.dest;
  std::vector<std::string> args = {"trace"};
  args.insert(args.end(), s.opts.begin(), s.opts.end());
  args.push_back(dest);
  // trctl first: the MTU situation needs a path MTU the client has not learnt yet.
  // Each run after a flush of the client's route cache, which forgets a learnt path MTU.
  ProcResult text = net.trctl(args);
  std::vector<std::string> json = {"--json"};
  json.insert(json.end(), args.begin(), args.end());
  net.chain().node(0).ip("route flush cache");
  ProcResult js = net.trctl(json);
  net.chain().node(0).ip("route flush cache");
  ProcResult deb = net.traceroute(s.debianOpts, dest, s.debianTail);
  ASSERT_TRUE(text.exited && js.exited && deb.exited);
  EXPECT_EQ(text.status, s.status) << text.out << text.err;
  EXPECT_EQ(js.status, s.status) << js.out;
  if (s.status != 0) {
    EXPECT_EQ(trctlLines(text.err).back(), "trctl: " + s.last) << text.err;
    EXPECT_NE(deb.err.find(s.debianErr), std::string::npos) << deb.err;
    EXPECT_NE(deb.status, 0);
    trctlJson err = trctlJson::parse(trctlLines(js.out).back(), nullptr, false);
    EXPECT_EQ(err["error"], s.last) << js.out;
    EXPECT_EQ(net.trctl({"list"}).out, "no traceroute sessions in VRF 54\n");
    return;
  }
  std::vector<std::string> mine = trctlShape(text.out), theirs = trctlShape(deb.out);
  if (s.exactShape) {
    EXPECT_EQ(mine, theirs) << text.out << deb.out;
  } else {
    // A lossy hop: each TTL answers from its router or not at all, in both.
    ASSERT_EQ(mine.size(), theirs.size()) << text.out << deb.out;
    std::vector<std::set<std::string>> a = responders(mine), b = responders(theirs);
    for (size_t i = 0; i < a.size(); i++) {
      std::set<std::string> path = {ipText(net.chain().westAddr(static_cast<int>(i) + 1))};
      EXPECT_TRUE(a[i].empty() || a[i] == path) << mine[i];
      EXPECT_TRUE(b[i].empty() || b[i] == path) << theirs[i];
    }
  }
  EXPECT_EQ(trctlLines(text.out).back(), "end: " + s.last) << text.out;
  trctlJson summary;
  std::vector<std::string> fromJson = jsonShape(js.out, &summary);
  if (s.exactShape) {
    EXPECT_EQ(fromJson, mine) << js.out;
  }
  EXPECT_EQ("end: " + summary["end"]["text"].get<std::string>(), "end: " + s.last) << js.out;
  EXPECT_TRUE(summary["start"].is_string() && summary["durationMs"].is_number()) << js.out;
  EXPECT_EQ(net.trctl({"list"}).out, "no traceroute sessions in VRF 54\n");
}

TEST(TrctlSituations, TraceBesideDebianTraceroute) {
  const std::vector<std::string> q2 = {"-q", "2", "-w", "1"};
  const std::vector<std::string> deb2 = {"-N", "1", "-q", "2", "-w", "1"};
  const std::vector<std::string> port = {"-q", "2", "-w", "1", "-m", "5", "-p", "40000"};
  const std::vector<std::string> debPort = {"-N", "1", "-q", "2",  "-w",   "1",
                                            "-m", "5", "-U", "-p", "40000"};
  const Situation cases[] = {
      {"silent hop",
       [](const NetnsChain &c) { return r2Rules(c, "output", "icmp type time-exceeded drop"); },
       q2,
       deb2,
       {},
       "",
       0,
       "destination reached",
       "",
       true},
      // Code 13 (what nftables' admin-prohibited and a prohibit route send) ends the path as
      // code 9 does in the engine, so the trace stops where Debian's stops.
      {"admin-prohibited filter",
       r2Reject("admin-prohibited"),
       port,
       debPort,
       {},
       "",
       0,
       "stopped at router " + kR2 + " (!X)",
       "",
       true},
      {"host-prohibited filter",
       r2Reject("host-prohibited"),
       port,
       debPort,
       {},
       "",
       0,
       "stopped at router " + kR2 + " (!X)",
       "",
       true},
      {"port unreachable from a router",
       r2Reject("port-unreachable"),
       port,
       debPort,
       {},
       "",
       0,
       "stopped at router " + kR2 + " (port unreachable)",
       "",
       true},
      // The engine sets no DF itself; the kernel's default path-MTU discovery sets it on a probe
      // that fits the first link, so the router before the narrow link answers !F once.
      {"MTU bottleneck",
       [](const NetnsChain &c) { return c.setEastMtu(2, 1000); },
       {"-q", "1", "-w", "1", "--size", "1400"},
       {"-N", "1", "-q", "1", "-w", "1", "-F"},
       {"1428"},
       "",
       0,
       "fragmentation needed at " + kR2 + ": MTU 1000 on its next link (F=1000)",
       "",
       true},
      {"unreachable route",
       [](const NetnsChain &c) { return c.node(0).ip("route add unreachable 198.19.5.0/24"); },
       q2,
       deb2,
       {},
       "198.19.5.5",
       1,
       "probes to 198.19.5.5 cannot be sent: No route to host",
       "No route to host",
       true},
      {"no route at all",
       nullptr,
       q2,
       deb2,
       {},
       "198.19.7.7",
       1,
       "probes to 198.19.7.7 cannot be sent: Network is unreachable",
       "Network is unreachable",
       true},
      {"source address that is not local",
       nullptr,
       {"-q", "2", "-w", "1", "-s", "198.19.0.1"},
       {"-N", "1", "-q", "2", "-w", "1", "-s", "198.19.0.1"},
       {},
       "",
       1,
       "the service could not start the trace: Cannot assign requested address",
       "Cannot assign requested address",
       true},
      {"lossy hop",
       [](const NetnsChain &c) {
         return r2Rules(c, "output", "icmp type time-exceeded numgen random mod 10 < 3 drop");
       },
       {"-q", "3", "-w", "1"},
       {"-N", "1", "-q", "3", "-w", "1"},
       {},
       "",
       0,
       "destination reached",
       "",
       false},
  };
  for (const Situation &s : cases) checkSituation(s);
}

// The marker at the end of the destination's line ("4 198.18.3.2 !N" gives "!N"), or "".
std::string lastMarker(const std::string &out) {
  std::vector<std::string> shape = trctlShape(out);
  if (shape.empty()) return "(no hop line)";
  std::vector<std::string> w = trctlWords(shape.back());
  return w.back()[0] == '!' ? w.back() : "";
}

// Every destination-unreachable code, sent by a responder at the destination: the marker of
// trctl's line is Debian traceroute's, and both are the table's.
TEST(TrctlSituations, EveryUnreachableCodeHasDebianTraceroutesMarker) {
  constexpr int kBase = 40100;  // the responder answers port kBase + code with that code
  TrctlChain net(kRouters, kVrfTrctlSituation, nullptr);
  ASSERT_TRUE(net.ok()) << net.error();
  ChildProcess responder(
      {"ip", "netns", "exec", net.chain().node(kRouters + 1).name(), "/usr/bin/python3",
       TR_SOURCE_DIR "/tests/trctl/icmp_responder.py", std::to_string(kBase)},
      {});
  ASSERT_TRUE(waitFor(10000, [&] { return responder.out().find("ready") != std::string::npos; }))
      << responder.err();
  for (int code = 0; code < 16; code++) {
    if (code == 4) continue;  // fragmentation needed: the MTU situation has it from a router
    SCOPED_TRACE("code " + std::to_string(code));
    std::string port = std::to_string(kBase + code);
    ProcResult deb =
        net.traceroute({"-N", "1", "-q", "1", "-w", "1", "-m", "4", "-U", "-p", port}, net.dest());
    ProcResult mine = net.trctl({"trace", "-q", "1", "-w", "1", "-m", "4", "-p", port, net.dest()});
    EXPECT_EQ(mine.status, 0) << mine.err;
    std::string want = trctlIcmpMarker(3, static_cast<uint8_t>(code), 0);
    EXPECT_EQ(lastMarker(deb.out), want) << deb.out;
    EXPECT_EQ(lastMarker(mine.out), want) << mine.out;
  }
  responder.stop(SIGTERM, 3000);
}

}  // namespace
