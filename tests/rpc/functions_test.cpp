// All 30 traceroute functions over the real socket against a running daemon, through the client
// library. The daemon runs in a namespace with loopback only, so its probes cannot leave.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "daemon_support.h"
#include "vrf_ids.h"

namespace {

using A = genrpcArg;

// The layouts are written out here by hand, apart from the shared description that the service
// and the typed client calls are built from, so that a fault there cannot hide from this test.
std::vector<genrpcArg> reqView() {
  using A = genrpcArg;
  // Thirteen values with the session handle first. Behind the two key buffers of a call they sit
  // at index 2 to 14, which is why the tests read the handle from index 2 and value i from 2 + i.
  return {A::u16(), A::u32(), A::u16(), A::u32(), A::u16(), A::u16(), A::u16(),
          A::u32(), A::u16(), A::u16(), A::u16(), A::u16(), A::u32()};
}

std::vector<genrpcArg> hopView() {
  using A = genrpcArg;
  // Seven values: TTL, responder, minimum, maximum and average round trip, then two counters.
  // Behind a handle and a hopIndex they sit at index 2 to 8.
  return {A::u16(), A::u32(), A::u32(), A::u32(), A::u32(), A::u16(), A::u16()};
}

// The first list is a copy that grows and is returned; the second is left alone, so calls can be
// nested to join three lists.
std::vector<genrpcArg> cat(std::vector<genrpcArg> a, const std::vector<genrpcArg> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kDest = 0xC6120001;  // 198.18.0.1: only stored, never probed
constexpr uint32_t kSrc = 0xC6120002;

// The monotonic clock does not jump when the system time is set, so the difference of two readings
// is a true duration.
int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The handle comes back in the fourth argument. A refused allocation is recorded as a failure but
// the argument is returned all the same, so a test that expects a refusal makes the call itself.
// Mode 1 makes the later start wait for the trace; mode 0 lets it return at once.
uint16_t alloc(TracerouteDaemon &d, const char *owner, const char *name, uint32_t mode = 0) {
  std::vector<genrpcArg> a = {A::buf(owner), A::buf(name), A::u32(mode), A::u16()};
  EXPECT_EQ(d.call(TR_RPC_ALLOC, a), 0) << owner << "/" << name;
  return static_cast<uint16_t>(a[3].value);
}

// Hands the result back unchecked, because the tests use it both for values that must be taken and
// for values that must be refused.
int32_t set(TracerouteDaemon &d, int32_t func, uint16_t handle, genrpcArg value) {
  std::vector<genrpcArg> a = {A::u16(handle), value};
  return d.call(func, a);
}

// Polls function 28 until the session no longer runs; its progress view after that.
std::vector<genrpcArg> awaitDone(TracerouteDaemon &d, uint16_t handle, int timeoutMs) {
  // Lives outside the lambda so that the last reply survives the wait. The list is built afresh
  // for each poll, as a call writes its outputs into it. After a timeout the running flag in q[1]
  // may still be set, so the caller has to check it.
  std::vector<genrpcArg> q;
  waitFor(timeoutMs, [&] {
    q = {A::u16(handle), A::u32(1), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()};
    return d.call(TR_RPC_QUERY, q) == 0 && q[1].value == 0;
  });
  return q;
}

class FunctionsTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp keeps the test body from running, so the bodies can use daemon_
  // without a check of their own.
  void SetUp() override {
    ASSERT_TRUE(ns_.ok());
    daemon_ = std::make_unique<TracerouteDaemon>(ns_, kVrfRpcDaemon);
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  }
  // Members are destroyed in reverse order, so the daemon goes before the namespace it runs in.
  // The pointer lets the daemon be created after the namespace has been checked.
  Netns ns_;
  std::unique_ptr<TracerouteDaemon> daemon_;
};

TEST_F(FunctionsTest, TableSizeFlushAndEmptySlots) {
  TracerouteDaemon &d = *daemon_;
  std::vector<genrpcArg> a = {A::u32()};
  EXPECT_EQ(d.call(TR_RPC_MAX_SESSIONS_GET, a), 0);
  EXPECT_EQ(a[0].value, 16u);
  std::vector<genrpcArg> none;
  EXPECT_EQ(d.call(TR_RPC_FLUSH_DONE, none), 0) << "function 30 carries only argument 0";
  // The numbers just outside the valid range of 1 to 30, one on each side.
  for (int32_t func : {0, 31}) {
    // Goes through the client and not through d.call, because the test needs the error kind and
    // the status of the outcome, not just a result.
    genrpcOutcome o = d.client.call(func, none);
    EXPECT_EQ(o.err, GENRPC_CLNT_STATUS) << func;
    EXPECT_EQ(o.status, GENRPC_STATUS_NO_FUNC) << func;
  }
  std::vector<genrpcArg> shortKey = {A::buf("", 16), A::buf("", 32), A::u16()};
  genrpcOutcome o = d.client.call(TR_RPC_SESSION_HANDLE_GET_NEXT, shortKey);
  EXPECT_EQ(o.status, GENRPC_STATUS_BAD_ARGS) << "a walk writes 32 bytes into each key buffer";
}

TEST_F(FunctionsTest, AllocConfigureAndReadBack) {
  TracerouteDaemon &d = *daemon_;
  uint16_t h = alloc(d, "own", "t1");
  // Same owner and same name as the session above; the two together form the key.
  std::vector<genrpcArg> dup = {A::buf("own"), A::buf("t1"), A::u32(0), A::u16()};
  EXPECT_EQ(d.call(TR_RPC_ALLOC, dup), 1) << "the key is taken";

  // bad is a value out of range. The two address setters and the don't-fragment setter have no
  // such value here, so their bad repeats good and the loop leaves it out.
  struct Setter {
    int32_t func;
    genrpcArg good, bad;
  };
  const Setter setters[] = {
      {TR_RPC_DEST_ADDR_SET, A::u32(kDest), A::u32(kDest)},
      {TR_RPC_VR_ID_SET, A::u16(7), A::u16(64)},
      {TR_RPC_PROBE_PER_HOP_SET, A::u16(2), A::u16(11)},
      {TR_RPC_PROBE_INTERVAL_SET, A::u16(4), A::u16(0)},
      {TR_RPC_PROBE_SIZE_SET, A::u16(100), A::u16(39937)},
      {TR_RPC_DEST_PORT_SET, A::u16(40000), A::u16(0)},
      {TR_RPC_MAX_TTL_SET, A::u16(12), A::u16(0)},
      {TR_RPC_INIT_TTL_SET, A::u16(2), A::u16(256)},
      {TR_RPC_MAX_FAIL_SET, A::u16(9), A::u16(256)},
      {TR_RPC_SOURCE_ADDR_SET, A::u32(kSrc), A::u32(kSrc)},
      {TR_RPC_DONT_FRAG_SET, A::u32(1), A::u32(1)},
  };
  for (const Setter &s : setters) {
    SCOPED_TRACE(s.func);
    // Adding the table size of 16 keeps the remainder by 16, so a lookup that went by that
    // remainder alone would take this handle for h and accept it.
    EXPECT_EQ(set(d, s.func, static_cast<uint16_t>(h + 16), s.good), 1) << "stale handle";
    EXPECT_EQ(set(d, s.func, h, s.good), 0);
    // The bad value is sent after the good one on purpose: the values read back below are the good
    // ones, so a refused call must leave the stored setting as it was. Probe size 100, for
    // instance, has to survive the attempt to set 39937.
    if (s.func != TR_RPC_DEST_ADDR_SET && s.func != TR_RPC_SOURCE_ADDR_SET &&
        s.func != TR_RPC_DONT_FRAG_SET) {
      EXPECT_EQ(set(d, s.func, h, s.bad), 1) << "out of range";
    }
  }

  struct Getter {
    int32_t func;
    genrpcArg out;
    uint32_t want;
  };
  // Reads three of the settings through their own getters; the view below then covers them
  // together with the rest.
  for (Getter g : {Getter{TR_RPC_DEST_ADDR_GET, A::u32(), kDest},
                   Getter{TR_RPC_PROBE_SIZE_GET, A::u16(), 100},
                   Getter{TR_RPC_MAX_TTL_GET, A::u16(), 12}}) {
    std::vector<genrpcArg> a = {A::u16(h), g.out};
    EXPECT_EQ(d.call(g.func, a), 0) << g.func;
    EXPECT_EQ(a[1].value, g.want) << g.func;
  }

  std::vector<genrpcArg> r = cat({A::buf("own"), A::buf("t1")}, reqView());
  ASSERT_EQ(d.call(TR_RPC_RESULT_GET, r), 0);
  // The good values of the setter table, in the order of the view and not in the order they were
  // set. Don't-fragment, the last one set, stands eighth, between the interval 4 and the port
  // 40000.
  const uint32_t view[] = {h, 0, 7, kDest, 100, 2, 4, 1, 40000, 12, 2, 9, kSrc};
  for (size_t i = 0; i < 13; i++) EXPECT_EQ(r[2 + i].value, view[i]) << "request view value " << i + 1;

  std::vector<genrpcArg> hg = {A::buf("own"), A::buf("t1"), A::u16()};
  EXPECT_EQ(d.call(TR_RPC_HANDLE_GET, hg), 0);
  EXPECT_EQ(hg[2].value, h);
  std::vector<genrpcArg> absent = {A::none(GENRPC_KIND_BUF), A::none(GENRPC_KIND_BUF), A::u16()};
  EXPECT_EQ(d.call(TR_RPC_HANDLE_GET, absent), 1) << "an absent key reaches the lookup, which refuses it";

  // The fields are sent as 9, a value that none of the expected results has, so a field that the
  // reply left alone would show.
  std::vector<genrpcArg> q = {A::u16(h), A::u32(9), A::u16(), A::u16(9), A::u16(9), A::u16(9), A::u16(9)};
  EXPECT_EQ(d.call(TR_RPC_QUERY, q), 0);
  const uint32_t progress[] = {0, 2, 0, 0, 0, 0};  // operStatus, currTtl (the initial TTL), counters
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(q[1 + i].value, progress[i]) << "progress value " << i;

  std::vector<genrpcArg> hop = cat({A::u16(h), A::u16()}, hopView());
  EXPECT_EQ(d.call(TR_RPC_HOP_GET_FIRST, hop), 1) << "no hops before the start";

  // The refused free must not touch the real session, which the next call still has to find and
  // release.
  std::vector<genrpcArg> stale = {A::u16(static_cast<uint16_t>(h + 16))};
  EXPECT_EQ(d.call(TR_RPC_FREE, stale), 1);
  std::vector<genrpcArg> freeIt = {A::u16(h)};
  EXPECT_EQ(d.call(TR_RPC_FREE, freeIt), 0);
  EXPECT_EQ(d.call(TR_RPC_HANDLE_GET, hg), 1) << "the key is gone with the session";
}

TEST_F(FunctionsTest, WalksInKeyOrder) {
  TracerouteDaemon &d = *daemon_;
  // Allocated against the key order: own/t2, own/t1, a/z. A walk in order of creation or of handle
  // would therefore not match the expected a/z, own/t1, own/t2.
  uint16_t t2 = alloc(d, "own", "t2");
  uint16_t t1 = alloc(d, "own", "t1");
  uint16_t az = alloc(d, "a", "z");

  // Function 21 ignores the key and handle it is sent.
  std::vector<genrpcArg> w = cat({A::buf("zzz", 40), A::buf("zzz", 32)}, reqView());
  // A handle that belongs to no session here, so a function that did look at it could not find the
  // first session with it.
  w[2].value = 999;
  ASSERT_EQ(d.call(TR_RPC_GET_FIRST, w), 0);
  EXPECT_EQ(w[0].text, "a");
  EXPECT_EQ(w[1].text, "z");
  EXPECT_EQ(w[2].value, az);
  EXPECT_EQ(w[0].replyLen, 40) << "buffer lengths come back as sent";
  EXPECT_EQ(w[1].replyLen, 32);

  // Each reply leaves the key it found in w, and the next call sends it back as the starting
  // point, so w is both the result and the cursor. The first session was already read by the call
  // above and is not in this list.
  std::vector<std::pair<std::string, uint16_t>> order;
  while (d.call(TR_RPC_GET_NEXT, w) == 0) order.push_back({w[1].text, static_cast<uint16_t>(w[2].value)});
  std::vector<std::pair<std::string, uint16_t>> want = {{"t1", t1}, {"t2", t2}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(w[1].text, "t2") << "the last session's key gives result 1 and stays";

  // This walk returns handles alone and has no separate first call, so a/z is part of the list
  // here, unlike in the walk above.
  std::vector<genrpcArg> k = {A::buf(""), A::buf(""), A::u16(0)};
  std::vector<uint16_t> handles;
  while (d.call(TR_RPC_SESSION_HANDLE_GET_NEXT, k) == 0) handles.push_back(static_cast<uint16_t>(k[2].value));
  EXPECT_EQ(handles, (std::vector<uint16_t>{az, t1, t2}));
}

// Loopback answers the first hop, so the trace ends after three probes with TTL 1. The numbers
// below all follow from that.
TEST_F(FunctionsTest, AsyncTraceReadBackWithHopFunctions) {
  TracerouteDaemon &d = *daemon_;
  uint16_t h = alloc(d, "own", "lo");
  ASSERT_EQ(set(d, TR_RPC_DEST_ADDR_SET, h, A::u32(kLoopback)), 0);
  ASSERT_EQ(set(d, TR_RPC_PROBE_INTERVAL_SET, h, A::u16(2)), 0);
  std::vector<genrpcArg> start = {A::u16(h)};
  ASSERT_EQ(d.call(TR_RPC_START, start), 0);
  std::vector<genrpcArg> q = awaitDone(d, h, 10000);
  ASSERT_EQ(q[1].value, 0u) << "the trace did not complete";
  EXPECT_EQ(q[3].value, 1u) << "one more than the last hop probed";
  EXPECT_EQ(q[5].value, 3u) << "testAttempt";
  EXPECT_EQ(q[6].value, 3u) << "testSuccess";

  // Sent as 77 to show that the reply sets it. The filled list is kept as the reference for the
  // other hop functions.
  std::vector<genrpcArg> hop = cat({A::u16(h), A::u16(77)}, hopView());
  ASSERT_EQ(d.call(TR_RPC_HOP_GET_FIRST, hop), 0);
  EXPECT_EQ(hop[1].value, 0u) << "function 24 ignores the hopIndex it is sent";
  EXPECT_EQ(hop[2].value, 1u) << "ttl";
  EXPECT_EQ(hop[3].value, kLoopback);
  EXPECT_LE(hop[4].value, hop[5].value) << "minRtt <= maxRtt";
  EXPECT_GE(hop[6].value, hop[4].value) << "avgRtt >= minRtt";
  EXPECT_EQ(hop[7].value, 3u);
  EXPECT_EQ(hop[8].value, 3u);

  // The walk gives the hop after the index it is sent. Index 0 would therefore start at hop 1, and
  // this constant is what makes hop 0 come first.
  std::vector<genrpcArg> next = cat({A::u16(h), A::u16(TRACEROUTE_HOP_WALK_START)}, hopView());
  std::vector<uint32_t> walked;
  while (d.call(TR_RPC_HOP_GET_NEXT, next) == 0) walked.push_back(next[1].value);
  // Hop 0 was probed and 1 is the index after it, the same 1 that the progress view gave in q[3].
  // Index 2 is outside, as the entry call below confirms.
  EXPECT_EQ(walked, (std::vector<uint32_t>{0, 1})) << "the window of a one-hop trace";

  std::vector<genrpcArg> one = cat({A::u16(h), A::u16(0)}, hopView());
  ASSERT_EQ(d.call(TR_RPC_HOP_GET, one), 0);
  // Starts at 2 to leave out the handle and the hopIndex, which was sent differently in the two
  // calls.
  for (size_t i = 2; i < one.size(); i++) EXPECT_EQ(one[i].value, hop[i].value) << "hop view value " << i;
  // The extended entry is the handle, the hopIndex and the seven view values, then three more, so
  // the added ones are at index 9, 10 and 11. Two of them are sent as 9 to show that the reply
  // overwrites them.
  std::vector<genrpcArg> ext = cat(cat({A::u16(h), A::u16(0)}, hopView()), {A::u16(9), A::u16(9), A::u16()});
  ASSERT_EQ(d.call(TR_RPC_HOP_GET_ENTRY, ext), 0);
  EXPECT_EQ(ext[9].value, 3u) << "status: destination reached";
  EXPECT_EQ(ext[10].value, 0u) << "reserved";
  EXPECT_NE(ext[11].value, 0u) << "a response code";
  ext[1].value = 2;
  EXPECT_EQ(d.call(TR_RPC_HOP_GET_ENTRY, ext), 1) << "beyond the window";

  std::vector<genrpcArg> none;
  EXPECT_EQ(d.call(TR_RPC_FLUSH_DONE, none), 0);
  std::vector<genrpcArg> hg = {A::buf("own"), A::buf("lo"), A::u16()};
  EXPECT_EQ(d.call(TR_RPC_HANDLE_GET, hg), 1) << "flushed with the other completed sessions";
}

// A destination that never answers: the daemon's namespace drops every probe on arrival.
class SilentTest : public ::testing::Test {
 protected:
  // Loopback would otherwise answer at once, as the trace test above relies on. Dropping the
  // probes on input means no port unreachable is sent either, so each probe runs into its timeout.
  // The rules are in place before the daemon starts, so no probe can slip through ahead of them.
  void SetUp() override {
    ASSERT_TRUE(ns_.ok());
    ASSERT_TRUE(ns_.nft("table inet trrpc {\n  chain probes {\n"
                        "    type filter hook input priority 0; policy accept;\n"
                        "    udp dport 33434-33600 drop\n  }\n}\n"));
    daemon_ = std::make_unique<TracerouteDaemon>(ns_, kVrfRpcSync);
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  }
  // One probe per hop, two hops and an interval of one second make a trace of about two seconds,
  // long enough to observe and short enough for a test.
  uint16_t silentSession(const char *name, uint32_t mode) {
    TracerouteDaemon &d = *daemon_;
    uint16_t h = alloc(d, "own", name, mode);
    EXPECT_EQ(set(d, TR_RPC_DEST_ADDR_SET, h, A::u32(kLoopback)), 0);
    EXPECT_EQ(set(d, TR_RPC_PROBE_INTERVAL_SET, h, A::u16(1)), 0);
    EXPECT_EQ(set(d, TR_RPC_PROBE_PER_HOP_SET, h, A::u16(1)), 0);
    EXPECT_EQ(set(d, TR_RPC_MAX_TTL_SET, h, A::u16(2)), 0);
    return h;
  }
  Netns ns_;
  std::unique_ptr<TracerouteDaemon> daemon_;
};

TEST_F(SilentTest, SynchronousStartRepliesAfterTheTrace) {
  TracerouteDaemon &d = *daemon_;
  uint16_t h = silentSession("sync", 1);
  // Another client is served while the trace runs in a thread of its own.
  genrpcOutcome other;
  uint32_t sessions = 0;
  // Uses a client of its own, because d.client is held up in the start call until the trace is
  // over.
  std::thread peer([&] {
    genrpcClient c;
    if (!c.connect(kVrfRpcSync).ok()) return;
    // The pause puts the request inside the trace of about two seconds. With its timeout of 500 ms
    // the call gives up at about 800 ms, so a daemon that answered just after the trace would fail
    // the check.
    usleep(300000);
    std::vector<genrpcArg> a = {A::u32()};
    other = c.call(TR_RPC_MAX_SESSIONS_GET, a, 500);
    sessions = a[0].value;
  });
  int64_t t0 = nowMs();
  std::vector<genrpcArg> start = {A::u16(h)};
  // The reply comes after about two seconds, so this call needs a timeout well above that.
  EXPECT_EQ(d.call(TR_RPC_START, start, 10000), 0);
  int64_t took = nowMs() - t0;
  // other and sessions are written by the thread without a lock, so they may be read after the
  // join and not before.
  peer.join();
  // The bound is 1800 and not 2000 to leave some room for timer inaccuracy. An immediate reply
  // would still be far below it.
  EXPECT_GE(took, 1800) << "two probes of one second each time out before the reply";
  EXPECT_TRUE(other.ok()) << genrpcOutcomeText(other, d.client.serverPath());
  EXPECT_EQ(sessions, 16u);
  std::vector<genrpcArg> q = {A::u16(h), A::u32(1), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()};
  ASSERT_EQ(d.call(TR_RPC_QUERY, q), 0);
  EXPECT_EQ(q[1].value, 0u) << "completed when the reply came";
  EXPECT_EQ(q[5].value, 2u) << "testAttempt";
  EXPECT_EQ(q[6].value, 0u) << "testSuccess";
}

TEST_F(SilentTest, SessionEndStopsARunningTrace) {
  TracerouteDaemon &d = *daemon_;
  uint16_t h = silentSession("async", 0);
  // Raised from the 2 that silentSession sets, so that the trace cannot run out by itself between
  // the start and the end call.
  ASSERT_EQ(set(d, TR_RPC_MAX_TTL_SET, h, A::u16(30)), 0);
  std::vector<genrpcArg> start = {A::u16(h)};
  ASSERT_EQ(d.call(TR_RPC_START, start), 0);
  std::vector<genrpcArg> q = {A::u16(h), A::u32(), A::u16(), A::u16(), A::u16(), A::u16(), A::u16()};
  ASSERT_EQ(d.call(TR_RPC_QUERY, q), 0);
  EXPECT_EQ(q[1].value, 1u) << "running";
  std::vector<genrpcArg> end = {A::u16(h)};
  EXPECT_EQ(d.call(TR_RPC_SESSION_END, end), 0);
  // The same list is sent again with the running flag still 1 from the reply before, so the 0
  // below must come from this reply.
  ASSERT_EQ(d.call(TR_RPC_QUERY, q), 0);
  EXPECT_EQ(q[1].value, 0u) << "no longer running";
  std::vector<genrpcArg> hop = cat({A::u16(h), A::u16()}, hopView());
  EXPECT_EQ(d.call(TR_RPC_HOP_GET_FIRST, hop), 0) << "an ended session keeps its results";
}

}  // namespace

namespace {

// Runs the daemon as a plain process and waits for its exit, because what counts here is the exit
// status and the output of a start that fails.
TEST(ServiceStart, ServerThatCannotBindIsAFailedStart) {
  sockaddr_un path{};
  genrpcUnixSockSrvAddrGet(&path, kVrfRpcStartFail, GENRPC_GRP_TRACEROUTE);
  // A socket left by an earlier run would make the mkdir fail, so it is removed first.
  unlink(path.sun_path);
  ASSERT_EQ(mkdir(path.sun_path, 0700), 0) << "a directory cannot be replaced by the socket";
  // The argument carries the same VRF id as the path above, so the daemon tries to bind exactly
  // where the directory stands. The limit of ten seconds ends the wait if it keeps running.
  ProcResult r = runProcess({std::string(TR_BIN_DIR) + "/tracerouted-scripted",
                             "traceroute-" + std::to_string(kVrfRpcStartFail)},
                            {}, 10000);
  // Removed before the checks, since a daemon for this VRF could not bind while the directory is
  // there.
  rmdir(path.sun_path);
  EXPECT_TRUE(r.exited) << "still running: creation failure went unnoticed";
  EXPECT_EQ(r.status, 69) << "a start without its server is a failure for the service manager";
  // The failure is told on two streams: the daemon's own message with the VRF name on standard
  // error, and the bind error beneath it on standard output.
  EXPECT_NE(r.err.find("[VRF \"scripted\"]: Traceroute Gen RPC Server creation failed..\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("socket bind failed"), std::string::npos) << r.out;
}

}  // namespace
