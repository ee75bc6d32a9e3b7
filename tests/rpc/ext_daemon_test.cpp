// Group 7 against the real daemon: the probe history of real traces, a reader that falls behind,
// malformed requests, the completion and the VRF, through the typed client calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "daemon_support.h"
#include "rpc_msg_support.h"
#include "traceroute.h"  // the engine's session states
#include "traceroute_client.h"
#include "vrf_ids.h"

namespace {

using A = genrpcArg;

// Addresses here are 32-bit numbers with the first octet in the top byte, so 0x7F000001 is
// 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kUnrouted = 0xC6120001;  // 198.18.0.1: no route in a namespace of its own
constexpr uint32_t kNotLocal = 0xC6124D01;  // 198.18.77.1: no interface holds it
constexpr uint32_t kLooped = 0xC612C801;    // 198.18.200.1: routed in a circle (see below)

// One probe report of the management client, as the scripted client logs it:
// "<ms> callback <probePerHop> <ttl> <addr> <hop> <probe> <rtt> <code>".
struct Report {
  // The 64-bit fields hold an address such as 0xC6120001 as a positive number, so it compares
  // equal to the unsigned value in a history record. Their order is that of the log line after
  // probePerHop.
  int64_t ttl, addr, hop, probe, rtt, code;
};

// Collects the callback lines in log order. A file that cannot be opened gives an empty vector and
// no error, so the caller has to check the size.
std::vector<Report> reportsIn(const std::string &path) {
  std::vector<Report> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int64_t ms = 0, perHop = 0;
    std::string what;
    Report r{};
    // The event word is tested before the numbers are read, so lines of other events drop out
    // here. A callback line that is cut short also fails and is left out, instead of entering the
    // list with zeros.
    if (f >> ms >> what && what == "callback" &&
        f >> perHop >> r.ttl >> r.addr >> r.hop >> r.probe >> r.rtt >> r.code) {
      out.push_back(r);
    }
  }
  return out;
}

// Allocates a session with mode 0 under the owner "ext" and sets its destination, but does not
// start it, so that the caller can still change its settings. The checks are EXPECT because ASSERT
// needs a void function; after a failure the test goes on with whatever h holds.
uint16_t session(genrpcClient &c, const char *name, uint32_t dst) {
  uint16_t h = 0xFFFF;
  genrpcOutcome o = trcAlloc(c, "ext", name, 0, h);
  EXPECT_TRUE(o.ok() && o.result == 0) << genrpcOutcomeText(o, c.serverPath());
  EXPECT_EQ(trcDestAddrSet(c, h, dst).result, 0);
  return h;
}

// A call that fails and a call with a nonzero result both come out as 0. Code that must tell them
// apart, or needs startErrno, calls trcCompletionGet itself.
uint32_t stateOf(genrpcClient &c, uint16_t h) {
  trcCompletion done;
  genrpcOutcome o = trcCompletionGet(c, h, done);
  return o.ok() && o.result == 0 ? done.state : 0;
}

// Reads the history as a client following a running trace would: from where the previous read
// stopped, until the session has completed and its last record is closed. Records read open
// are replaced when they are read again.
std::vector<traceRouteProbeRecord> follow(genrpcClient &c, uint16_t h, int timeoutMs) {
  // Keyed by sequence number, so a record read again replaces its open version, and the copy at
  // the end comes out in sequence order without duplicates.
  std::map<uint32_t, traceRouteProbeRecord> bySeq;
  uint32_t from = 1;
  waitFor(timeoutMs, [&] {
    // The state is read before the history. In the other order a trace could add its last records
    // and complete between the two calls, and the loop would stop without them. This way such a
    // round still counts as running and another read follows.
    bool running = stateOf(c, h) == TRACEROUTE_STATE_RUNNING;
    trcProbeHistory hist;
    // One read takes at most 8 records. Nine closed records of a completed trace need three
    // rounds: 1 to 8, then 9, then an empty read that ends the loop.
    genrpcOutcome o = trcProbeHistoryGet(c, h, from, 8, hist);
    if (!o.ok() || o.result != 0) return false;
    EXPECT_EQ(hist.lost, 0u) << "a reader that keeps up loses nothing";
    for (const traceRouteProbeRecord &r : hist.records) bySeq[r.seq] = r;
    // While the last record is open, nextSeq is the number of that record and not the one after
    // it, so the next round fetches it again.
    from = hist.nextSeq;
    return !running && !hist.lastOpen && hist.records.empty();
  });
  // The result of waitFor is not looked at: after a timeout the records gathered so far are
  // returned, and the caller finds the shortage by their number.
  std::vector<traceRouteProbeRecord> out;
  for (auto &[seq, r] : bySeq) out.push_back(r);
  return out;
}

// Compares two separate accounts of one trace: the history read over RPC while the trace runs, and
// the reports that the scripted management client writes to its log file.
TEST(ExtHistory, TraceOnAChainEqualsTheProbeReports) {
  NetnsChain chain(2);
  ASSERT_TRUE(chain.ok());
  // The process id keeps the files of parallel runs apart, and the unlink stops lines of an older
  // file with the same name from counting as reports.
  std::string reports = "/tmp/trext-reports." + std::to_string(getpid());
  unlink(reports.c_str());
  TracerouteDaemon d(chain.node(0), kVrfRpcExtChain, {"ZEFO_SCRIPT_LOG=" + reports});
  ASSERT_TRUE(d.ready()) << d.log();
  uint16_t h = session(d.client, "chain", chain.destAddr());
  ASSERT_EQ(trcStart(d.client, h).result, 0);
  std::vector<traceRouteProbeRecord> hist = follow(d.client, h, 20000);
  EXPECT_EQ(stateOf(d.client, h), TRACEROUTE_DONE_ENDED) << "destination reached";

  // The log is read and deleted before the size checks, because a failed ASSERT leaves the test at
  // once and the file would stay in /tmp.
  std::vector<Report> told = reportsIn(reports);
  unlink(reports.c_str());
  ASSERT_EQ(hist.size(), 9u) << "three hops of three probes";
  // Has to be an ASSERT: the loop indexes told with the positions of hist.
  ASSERT_EQ(told.size(), hist.size()) << "one report per record";
  // Indexed by hopIndex: two routers on the way, then the destination at index 2.
  const uint32_t responder[] = {NetnsChain::westAddr(1), NetnsChain::westAddr(2), chain.destAddr()};
  for (size_t i = 0; i < hist.size(); i++) {
    const traceRouteProbeRecord &r = hist[i];
    const Report &t = told[i];
    SCOPED_TRACE("probe " + std::to_string(i + 1));
    // The records come sorted and without duplicates, so equality with i + 1 shows that the
    // numbering starts at 1 and has no gap.
    EXPECT_EQ(r.seq, i + 1);
    EXPECT_EQ(r.hopIndex, t.hop);
    EXPECT_EQ(r.ttl, t.ttl);
    EXPECT_EQ(r.probe, t.probe);
    EXPECT_EQ(r.rttUs, t.rtt);
    EXPECT_EQ(r.code, t.code);
    EXPECT_EQ(r.responder, t.addr);
    EXPECT_EQ(r.flags, TR_PROBE_F_DONE | TR_PROBE_F_REPLY);
    EXPECT_EQ(r.sendErrno, 0);
    EXPECT_EQ(r.responder, responder[r.hopIndex]);
    bool last = r.hopIndex == 2;
    // A router that drops a probe for its TTL answers with ICMP type 11 code 0. The destination
    // gets the UDP probe, has no listener on the port and answers with type 3 code 3.
    EXPECT_EQ(r.icmpType, last ? 3 : 11) << "port unreachable at the destination";
    EXPECT_EQ(r.icmpCode, last ? 3 : 0);
    // None of these replies is type 3 code 4, the ICMP message that reports a next-hop MTU.
    EXPECT_EQ(r.mtu, 0);
  }
}

// The two last nodes of a chain route 198.18.200.0/24 to each other, so that every probe to it
// comes back as time exceeded at once, whatever its TTL: hundreds of probes in a moment.
TEST(ExtHistory, AReaderThatFallsBehindIsToldHowManyItLost) {
  NetnsChain chain(1);
  ASSERT_TRUE(chain.ok());
  // Node 0 sends the prefix to node 1, node 1 passes it to node 2, and node 2 sends it back to
  // node 1. The circle is between the last two nodes, and node 0 just feeds it.
  ASSERT_TRUE(chain.node(0).ip("route add 198.18.200.0/24 via " + ipText(NetnsChain::westAddr(1))));
  ASSERT_TRUE(chain.node(1).ip("route add 198.18.200.0/24 via " + ipText(NetnsChain::westAddr(2))));
  ASSERT_TRUE(chain.node(2).ip("route add 198.18.200.0/24 via " + ipText(NetnsChain::eastAddr(1))));
  TracerouteDaemon d(chain.node(0), kVrfRpcExtLost);
  ASSERT_TRUE(d.ready()) << d.log();
  genrpcClient &c = d.client;
  uint16_t h = session(c, "loop", kLooped);
  // Ten probes for each of 30 TTLs make 300 probes, 44 more than the 256 records the ring holds.
  ASSERT_EQ(trcProbePerHopSet(c, h, 10).result, 0);
  ASSERT_EQ(trcMaxTtlSet(c, h, 30).result, 0);
  ASSERT_EQ(trcStart(c, h).result, 0);
  // The trace must be over before the reads below, since a ring that still moves would make the
  // exact numbers in the table wrong. The wait takes any state above running, so a trace that ends
  // for another reason fails at the next check and not by timeout.
  ASSERT_TRUE(waitFor(30000, [&] { return stateOf(c, h) > TRACEROUTE_STATE_RUNNING; }));
  EXPECT_EQ(stateOf(c, h), TRACEROUTE_DONE_MAX_TTL);

  // first is the sequence number of the first record returned. For a reader that is behind, lost
  // is first - fromSeq, and nextSeq is first + count.
  struct Case {
    uint32_t fromSeq, maxRecords;
    uint32_t first, count, nextSeq, lost;
  };
  // Records 45 to 300 remain. Reading from 40 with room for 10 skips 40 to 44, so lost is 5,
  // returns 45 to 54 and goes on at 55. Reading from 200 gives the 101 records up to 300. Reading
  // from 301 finds nothing, loses nothing and stays at 301; first is not used there because count
  // is 0.
  const Case cases[] = {
      {1, 256, 45, 256, 301, 44},  // 300 probes, the ring keeps the latest 256
      {40, 10, 45, 10, 55, 5},
      {200, 256, 200, 101, 301, 0},
      {301, 4, 0, 0, 301, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE("from " + std::to_string(k.fromSeq));
    trcProbeHistory hist;
    genrpcOutcome o = trcProbeHistoryGet(c, h, k.fromSeq, k.maxRecords, hist);
    ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, c.serverPath());
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(hist.records.size(), k.count);
    for (uint32_t i = 0; i < k.count; i++) {
      EXPECT_EQ(hist.records[i].seq, k.first + i);
      EXPECT_EQ(hist.records[i].icmpType, 11);
      // With ten probes per hop and numbers from 1, record 45 belongs to hop index 44 / 10 = 4 and
      // record 300 to 299 / 10 = 29.
      EXPECT_EQ(hist.records[i].hopIndex, (k.first + i - 1) / 10);
    }
    EXPECT_EQ(hist.nextSeq, k.nextSeq);
    EXPECT_EQ(hist.lost, k.lost);
    EXPECT_FALSE(hist.lastOpen);
  }
}

TEST(ExtCalls, CompletionStatesAndTheVrf) {
  Netns ns;
  ASSERT_TRUE(ns.ok());
  TracerouteDaemon d(ns, kVrfRpcExtCalls);
  ASSERT_TRUE(d.ready()) << d.log();
  genrpcClient &c = d.client;

  trcVrf vrf;
  genrpcOutcome o = trcVrfGet(c, vrf);
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, c.serverPath());
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(vrf.vrfId, static_cast<uint32_t>(kVrfRpcExtCalls));
  EXPECT_EQ(vrf.vrfName, "scripted") << "the name the management client gave";

  // Running: a destination without a route, whose probes are refused by the kernel.
  uint16_t run = session(c, "running", kUnrouted);
  // A refused probe keeps its record open for the probe interval. Sixty seconds leave the first
  // record the single, open one while the checks below run; with a short interval a second probe
  // could come in between.
  ASSERT_EQ(trcProbeIntervalSet(c, run, 60).result, 0);
  trcCompletion done;
  ASSERT_EQ(trcCompletionGet(c, run, done).result, 0);
  EXPECT_EQ(done.state, TRACEROUTE_STATE_ALLOCATED);
  ASSERT_EQ(trcStart(c, run).result, 0);
  // The start returns without waiting for the trace, so the first record may not exist yet and has
  // to be polled for.
  ASSERT_TRUE(waitFor(2000, [&] {
    trcProbeHistory h;
    return trcProbeHistoryGet(c, run, 1, 4, h).result == 0 && h.records.size() == 1;
  }));
  trcProbeHistory open;
  ASSERT_EQ(trcProbeHistoryGet(c, run, 1, 4, open).result, 0);
  EXPECT_TRUE(open.lastOpen);
  // Record 1 was returned, yet nextSeq stays 1, because an open record is to be read again once it
  // is closed. The loop in follow depends on this.
  EXPECT_EQ(open.nextSeq, 1u);
  EXPECT_EQ(open.records.at(0).sendErrno, ENETUNREACH);
  ASSERT_EQ(trcCompletionGet(c, run, done).result, 0);
  EXPECT_EQ(done.state, TRACEROUTE_STATE_RUNNING);
  EXPECT_EQ(done.startErrno, 0);
  ASSERT_EQ(trcSessionEnd(c, run).result, 0);
  ASSERT_EQ(trcCompletionGet(c, run, done).result, 0);
  EXPECT_EQ(done.state, TRACEROUTE_DONE_ENDED);

  // Completed by its own course: the loopback answers at TTL 1, the maximum.
  uint16_t lo = session(c, "loopback", kLoopback);
  ASSERT_EQ(trcMaxTtlSet(c, lo, 1).result, 0);
  ASSERT_EQ(trcStart(c, lo).result, 0);
  // The destination answers, but at the highest TTL allowed, and the state then is the maximum-TTL
  // one, not the ended one that the chain trace gives with TTLs to spare.
  EXPECT_TRUE(waitFor(5000, [&] { return stateOf(c, lo) == TRACEROUTE_DONE_MAX_TTL; }));

  // A start that fails: the source address is not local.
  uint16_t bad = session(c, "nonlocal", kLoopback);
  ASSERT_EQ(trcSourceAddrSet(c, bad, kNotLocal).result, 0);
  EXPECT_EQ(trcStart(c, bad).result, 1);
  ASSERT_EQ(trcCompletionGet(c, bad, done).result, 0);
  // A failed start leaves the session allocated. The start call itself just gives result 1; the
  // cause is kept in startErrno and read through the completion.
  EXPECT_EQ(done.state, TRACEROUTE_STATE_ALLOCATED);
  EXPECT_EQ(done.startErrno, EADDRNOTAVAIL);

  // A handle of no session.
  ASSERT_EQ(trcFree(c, bad).result, 0);
  o = trcCompletionGet(c, bad, done);
  // Two levels of failure: the exchange succeeds and carries a good status, while the function
  // reports the unknown handle through its result.
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.result, 1);
  trcProbeHistory none;
  EXPECT_EQ(trcProbeHistoryGet(c, bad, 1, 4, none).result, 1);
  EXPECT_NE(d.log().find("[VRF \"scripted\"]: Invalid handle."), std::string::npos) << d.log();
}

// ---- Malformed requests: each gets the status that the same fault gets in group 3 ----

int32_t statusOf(genrpcClient &c, const Bytes &req) {
  // Sends the bytes as they are through exchange, past the typed calls, so a faulty request
  // reaches the daemon unchanged. A reply under 24 bytes gives 1 and its status field is not read.
  Bytes reply;
  genrpcOutcome o = c.exchange(req.data(), req.size(), reply);
  EXPECT_TRUE(o.ok()) << genrpcOutcomeText(o, c.serverPath());
  return reply.size() >= 24 ? static_cast<int32_t>(get32(reply, offsetof(genrpcMsgHdr, msgStatus)))
                            : 1;
}

// The message comes by value, so the caller's copy stays as it was. It is sealed again after the
// change, so that the count is what the daemon objects to and not the seal.
Bytes withArgCount(Bytes m, uint32_t n) {
  put32(m, offsetof(genrpcMsgHdr, argCount), n);
  seal(m);
  return m;
}

// The offsets are an array of 4-byte entries, so i = 2 overwrites bytes 8 to 11 of it.
Bytes withArgOffset(Bytes m, uint32_t i, uint32_t offset) {
  put32(m, offsetof(genrpcMsgHdr, argOffset) + 4 * i, offset);
  seal(m);
  return m;
}

// The last byte is inverted and the message is deliberately not sealed again, so content and CRC
// no longer agree.
Bytes withCrcBroken(Bytes m) {
  m[m.size() - 1] ^= 0xFF;
  return m;
}

TEST(ExtMalformed, RequestsGetTheStatusesOfGroupThree) {
  Netns ns;
  ASSERT_TRUE(ns.ok());
  TracerouteDaemon d(ns, kVrfRpcExtMalformed);
  ASSERT_TRUE(d.ready()) << d.log();
  constexpr int32_t G3 = GENRPC_GRP_TRACEROUTE, G7 = GENRPC_GRP_TRACEROUTE_EXT;
  // No session is allocated in this test, so handle 16 names none. The well-formed requests still
  // get an OK status, as the status judges the form of a request and the failed lookup shows in
  // the result. The 64-byte buffer has room for two records of 32 bytes.
  const std::vector<genrpcArg> history = {A::u16(16), A::u32(1), A::buf("", 64), A::u32(),
                                          A::u32(),   A::u32(),  A::u32()};
  const std::vector<genrpcArg> query = {A::u16(16), A::u32(), A::u16(), A::u16(),
                                        A::u16(),   A::u16(), A::u16()};
  // Both helpers take the list by value, so history and query stay well formed for the next row.
  auto replaced = [](std::vector<genrpcArg> v, size_t i, genrpcArg a) {
    v[i] = a;
    return v;
  };
  auto cut = [](std::vector<genrpcArg> v, size_t n) {
    v.resize(n);
    return v;
  };
  struct Case {
    const char *what;
    Bytes ext, base;  // the fault in a group-7 request and in a group-3 one
    int32_t status;
  };
  // One expected status serves both requests of a row. Where the groups differ in size the numbers
  // differ too: function 4 is unknown in group 7, and its partner is 31 because group 3 has 30
  // functions.
  const Case cases[] = {
      {"well-formed", request(G7, TR_EXT_PROBE_HISTORY_GET, history),
       request(G3, TR_RPC_QUERY, query), GENRPC_STATUS_OK},
      {"fewer arguments than the function takes",
       request(G7, TR_EXT_PROBE_HISTORY_GET, cut(history, 3)), request(G3, TR_RPC_QUERY, cut(query, 2)),
       GENRPC_STATUS_BAD_ARGS},
      {"no arguments at all", request(G7, TR_EXT_COMPLETION_GET, {}), request(G3, TR_RPC_QUERY, {}),
       GENRPC_STATUS_BAD_ARGS},
      {"a missing handle",
       request(G7, TR_EXT_COMPLETION_GET, {A::none(GENRPC_KIND_U16), A::u32(), A::u32()}),
       request(G3, TR_RPC_QUERY, replaced(query, 0, A::none(GENRPC_KIND_U16))), GENRPC_STATUS_BAD_ARGS},
      {"a 32-bit input sent in 16 bits",
       request(G7, TR_EXT_PROBE_HISTORY_GET, replaced(history, 1, A::u16(1))),
       request(G3, TR_RPC_DEST_ADDR_SET, {A::u16(16), A::u16(1)}), GENRPC_STATUS_BAD_ARGS},
      {"a 32-bit output with room for 16",
       request(G7, TR_EXT_COMPLETION_GET, {A::u16(16), A::u16(), A::u32()}),
       request(G3, TR_RPC_QUERY, replaced(query, 1, A::u16())), GENRPC_STATUS_BAD_ARGS},
      {"a records buffer under one record",
       request(G7, TR_EXT_PROBE_HISTORY_GET, replaced(history, 2, A::buf("", 31))),
       request(G3, TR_RPC_SESSION_HANDLE_GET_NEXT, {A::buf("", 31), A::buf("", 32), A::u16()}),
       GENRPC_STATUS_BAD_ARGS},
      {"a VRF name buffer under 65 bytes", request(G7, TR_EXT_VRF_GET, {A::u32(), A::buf("", 64)}),
       request(G3, TR_RPC_SESSION_HANDLE_GET_NEXT, {A::buf("", 32), A::buf("", 31), A::u16()}),
       GENRPC_STATUS_BAD_ARGS},
      {"an argument record beyond the message",
       withArgOffset(request(G7, TR_EXT_COMPLETION_GET, {A::u16(16), A::u32(), A::u32()}), 2, 4000),
       withArgOffset(request(G3, TR_RPC_QUERY, query), 2, 4000), GENRPC_STATUS_BAD_ARGS},
      {"function 0", request(G7, 0, {}), request(G3, 0, {}), GENRPC_STATUS_NO_FUNC},
      {"function 4", request(G7, 4, {A::u16(16)}), request(G3, 31, {A::u16(16)}), GENRPC_STATUS_NO_FUNC},
      {"function 31", request(G7, 31, {}), request(G3, 31, {}), GENRPC_STATUS_NO_FUNC},
      {"function 32", request(G7, 32, {}), request(G3, 32, {}), GENRPC_STATUS_NO_FUNC},
      {"argument count 22", withArgCount(request(G7, TR_EXT_VRF_GET, {A::u32(), A::buf("", 65)}), 22),
       withArgCount(request(G3, TR_RPC_MAX_SESSIONS_GET, {A::u32()}), 22), GENRPC_STATUS_BAD_MSG},
      {"a broken CRC", withCrcBroken(request(G7, TR_EXT_VRF_GET, {A::u32(), A::buf("", 65)})),
       withCrcBroken(request(G3, TR_RPC_MAX_SESSIONS_GET, {A::u32()})), GENRPC_STATUS_BAD_MSG},
  };
  // All rows use one client and one daemon, so a bad request that upset the daemon would also show
  // in the rows after it.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(statusOf(d.client, k.ext), k.status) << "group 7";
    EXPECT_EQ(statusOf(d.client, k.base), k.status) << "group 3";
  }
  // The request is the valid VRF call apart from its group number, so the group is the one thing
  // left to refuse.
  for (int32_t group : {8, 9, 100}) {
    EXPECT_EQ(statusOf(d.client, request(group, TR_EXT_VRF_GET, {A::u32(), A::buf("", 65)})),
              GENRPC_STATUS_NO_GROUP)
        << "group " << group;
  }
  EXPECT_EQ(statusOf(d.client, request(G7, TR_EXT_VRF_GET, {A::u32(), A::buf("", 65)})),
            GENRPC_STATUS_OK) << "the daemon still serves";
}

}  // namespace
