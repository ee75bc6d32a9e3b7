// Session queries: key order, the session walks, the request view and the progress view.
#include "api_fixture.h"

namespace {

using ApiQuery = ApiTest;

// Checks that sessions come back in the order of index, name and handle, and that the request and
// progress views report what was set. Sessions are created through the API, while states and
// counters that need a running engine are written into the slot under the lock. The position of a
// walk is the key and handle the caller passes back in, so each step depends on the outputs of the
// step before. Output records start with fill values, which makes any write by a failing call
// visible.
const std::string kNullKey = "Invalid params - index or name is NULL..";

// The request view as one record, so tables can compare whole views.
struct Req {
  // Fields are grouped by type, not in the order of the API's arguments. Braced Req values must
  // follow this declaration order, in which both addresses come before vrId.
  uint16_t handle = 0xEEEE;
  uint32_t operStatus = 0xEEEE, ipDa = 0xEEEE, srcAddr = 0xEEEE;
  uint16_t vrId = 0xEEEE, probeSize = 0xEEEE, probePerHop = 0xEEEE, probeInterval = 0xEEEE;
  int32_t dontFrag = 0xEEEE;
  uint16_t port = 0xEEEE, maxTtl = 0xEEEE, initTtl = 0xEEEE, maxFail = 0xEEEE;
  bool operator==(const Req &) const = default;
};
// Lets a failed comparison show the whole view with labels, so the differing setting can be read
// off.
std::ostream &operator<<(std::ostream &os, const Req &r) {
  return os << "{h " << r.handle << " oper " << r.operStatus << " vr " << r.vrId << " da "
            << r.ipDa << " size " << r.probeSize << " perHop " << r.probePerHop << " ivl "
            << r.probeInterval << " df " << r.dontFrag << " port " << r.port << " maxTtl "
            << r.maxTtl << " initTtl " << r.initTtl << " maxFail " << r.maxFail << " src "
            << r.srcAddr << "}";
}
const Req kUntouched{};

using WalkFn = int32_t (*)(bufDesc *, bufDesc *, uint16_t *, uint32_t *, uint16_t *, uint32_t *,
                           uint16_t *, uint16_t *, uint16_t *, int32_t *, uint16_t *, uint16_t *,
                           uint16_t *, uint16_t *, uint32_t *);
// Unpacks a Req into the fifteen arguments shared by the two walk functions and the lookup by key,
// so one helper serves all three. For the walks, index, name and r.handle are also inputs: they
// must hold the position to continue from.
int32_t call(WalkFn fn, Key &index, Key &name, Req &r) {
  return fn(&index.desc, &name.desc, &r.handle, &r.operStatus, &r.vrId, &r.ipDa, &r.probeSize,
            &r.probePerHop, &r.probeInterval, &r.dontFrag, &r.port, &r.maxTtl, &r.initTtl,
            &r.maxFail, &r.srcAddr);
}

// One position of a walk. All three parts are compared, because the order is defined over all of
// them.
struct Pos {
  std::string index, name;
  uint16_t handle;
  bool operator==(const Pos &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Pos &p) {
  return os << "(" << p.index << "," << p.name << "," << p.handle << ")";
}

TEST_F(ApiQuery, CompareKeyOrdersIndexThenNameThenHandle) {
  struct Row {
    const char *indexA, *nameA;
    uint16_t handleA;
    const char *indexB, *nameB;
    uint16_t handleB;
    int sign;
  };
  const Row rows[] = {
      {"a", "10", 9, "a", "2", 1, -1},       // names compare as strings, not numbers
      {"a", "z", 1, "b", "a", 1, -1},        // the index decides first
      {"ab", "", 1, "a", "zz", 1, 1},        // an extension follows its prefix
      {"a", "b", 6, "a", "b", 5, 1},         // then the handle
      {"a", "b", 0xFFFF, "a", "b", 0, 1},    // unsigned 16-bit
      {"\x80", "", 0, "a", "", 0, 1},        // bytes compare unsigned
      {nullptr, nullptr, 0, "", "", 0, 0},   // null reads as empty
      {"A", "", 0, "a", "", 0, -1},          // case matters
  };
  for (const Row &r : rows) {
    int got = traceRouteCompareKey(r.indexA, r.nameA, r.handleA, r.indexB, r.nameB, r.handleB);
    // Reduces the result to -1, 0 or 1, so the test depends on its sign and not on its size.
    EXPECT_EQ((got > 0) - (got < 0), r.sign)
        << (r.indexA ? r.indexA : "null") << "/" << (r.nameA ? r.nameA : "null") << "/"
        << r.handleA << " vs " << r.indexB << "/" << r.nameB << "/" << r.handleB;
    // Swapping the operands must flip the sign. This covers the opposite direction of each row,
    // including null on the second side.
    int back = traceRouteCompareKey(r.indexB, r.nameB, r.handleB, r.indexA, r.nameA, r.handleA);
    EXPECT_EQ((back > 0) - (back < 0), -r.sign);
  }
}

class ApiWalk : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Allocation order differs from key order on purpose: the slots hold 16, 17, 18, the walk must
    // yield 17, 16, 18. A walk by slot would fail.
    alloc("a", "2");   // 16
    alloc("a", "10");  // 17
    alloc("b", "1");   // 18
  }
  const std::vector<Pos> kOrder{{"a", "10", 17}, {"a", "2", 16}, {"b", "1", 18}};
};

TEST_F(ApiWalk, RequestWalkVisitsSessionsInKeyOrder) {
  // The first step must ignore what the caller's key holds; a search that started from "junk"
  // would find no session after it.
  Key index("junk"), name("junk");
  Req r;
  std::vector<Pos> seen;
  for (int32_t rc = call(traceRouteGetFirst, index, name, r); rc == 0;
       rc = call(traceRouteGetNext, index, name, r)) {
    seen.push_back({index.str(), name.str(), r.handle});
    // Three sessions exist, so a fourth entry already fails the comparison below and a fifth stops
    // a walk that does not end.
    ASSERT_LE(seen.size(), 4u);
  }
  EXPECT_EQ(seen, kOrder);
  EXPECT_EQ((Pos{index.str(), name.str(), r.handle}), kOrder.back()) << "the end leaves the key";
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiWalk, HandleWalkVisitsTheSameOrder) {
  // This walk has no separate first call: an empty key with handle 0 is the start position.
  Key index(""), name("");
  uint16_t handle = 0;
  std::vector<Pos> seen;
  while (traceRouteSessionHandleGetNext(&index.desc, &name.desc, &handle) == 0) {
    seen.push_back({index.str(), name.str(), handle});
    ASSERT_LE(seen.size(), 4u);
  }
  EXPECT_EQ(seen, kOrder);
}

TEST_F(ApiWalk, WalkContinuesAfterAFreedKey) {
  ASSERT_EQ(traceRouteFree(17), 0);
  Key index("a"), name("10");
  Req r;
  // The position is now a key that is no longer in the table. The next greater one is ("a", "2"),
  // since "10" sorts before "2" as a string.
  r.handle = 17;
  ASSERT_EQ(call(traceRouteGetNext, index, name, r), 0);
  EXPECT_EQ((Pos{index.str(), name.str(), r.handle}), (Pos{"a", "2", 16}));
  // A position between keys works the same: the walk needs no session at its position.
  Key between("a"), betweenName("3");
  uint16_t handle = 0;
  ASSERT_EQ(traceRouteSessionHandleGetNext(&between.desc, &betweenName.desc, &handle), 0);
  EXPECT_EQ((Pos{between.str(), betweenName.str(), handle}), (Pos{"b", "1", 18}));
}

TEST_F(ApiWalk, KeyBufferWithoutDataFailsTheWalkAndWritesNothing) {
  struct Row {
    const char *index, *name;
  };
  for (const Row &row : {Row{nullptr, "x"}, Row{"x", nullptr}}) {
    Key index(row.index), name(row.name);
    for (WalkFn fn : {WalkFn{traceRouteGetFirst}, WalkFn{traceRouteGetNext}}) {
      Req r;
      EXPECT_EQ(call(fn, index, name, r), 1);
      EXPECT_EQ(r, kUntouched);
    }
    // The value 7 is arbitrary and must survive the failing call.
    uint16_t handle = 7;
    EXPECT_EQ(traceRouteSessionHandleGetNext(&index.desc, &name.desc, &handle), 1);
    EXPECT_EQ(handle, 7);
    // One buffer is empty and the other holds "x", so joining them checks both keys at once,
    // whichever side is null.
    EXPECT_EQ(std::string(index.buf.data()) + name.buf.data(), "x") << "the other key stays";
    // One row for each of the three calls above: first, next and the handle walk.
    EXPECT_EQ(logs(), Logs(3, U(4, kNullKey)));
  }
  uint16_t handle = 0;
  // The inner step works on plain character arrays and runs with the lock held by the caller. Its
  // arrays have 32 bytes, enough for the longest key of 31 characters and its terminator.
  char a[32] = "", b[32] = "";
  withLock([&] {
    EXPECT_EQ(traceRouteGetNextHandle(nullptr, b, &handle), 1);
    EXPECT_EQ(traceRouteGetNextHandle(a, b, &handle), 0);
  });
  EXPECT_EQ((Pos{a, b, handle}), kOrder.front());
}

// The first step resets the key and handle to the start position before it searches, and that
// reset stays when nothing is found. The other outputs are not written, so only the handle differs
// from an untouched record.
TEST_F(ApiQuery, FirstOnAnEmptyTableEmptiesTheKey) {
  Key index("x"), name("y");
  Req r;
  r.handle = 99;
  EXPECT_EQ(call(traceRouteGetFirst, index, name, r), 1);
  Req want;
  want.handle = 0;
  EXPECT_EQ(r, want);
  EXPECT_EQ(index.str(), "");
  EXPECT_EQ(name.str(), "");
}

// Slot 0 issues handle 0 once its count wraps; with the empty key that session equals the walk's
// start position, and the first step must still return it.
TEST_F(ApiQuery, FirstReturnsTheSessionAtTheStartPosition) {
  // The next allocation adds 16, and 0xFFF0 + 16 wraps to 0 in 16 bits.
  withLock([] { slot(0)->handle = 0xFFF0; });
  EXPECT_EQ(alloc(nullptr, nullptr), 0);
  alloc("", "a");
  Key index("x"), name("y");
  Req r;
  ASSERT_EQ(call(traceRouteGetFirst, index, name, r), 0);
  EXPECT_EQ((Pos{index.str(), name.str(), r.handle}), (Pos{"", "", 0}));
  // A plain step from the same position must move past that session, unlike the first step. The
  // next one sits in slot 1 and so has handle 17.
  ASSERT_EQ(call(traceRouteGetNext, index, name, r), 0);
  EXPECT_EQ((Pos{index.str(), name.str(), r.handle}), (Pos{"", "a", 17}));
}

TEST_F(ApiQuery, RequestViewReportsTheSettingsAndTheRunningState) {
  uint16_t fresh = alloc("o", "fresh");
  uint16_t handle = alloc("o", "set");
  ASSERT_EQ(traceRouteProbeIntervalSet(handle, 7), 0);
  // The values differ from the defaults and mostly from each other, so two swapped fields in the
  // view would show up.
  ASSERT_EQ(traceRouteVrIdSet(handle, 63), 0);
  ASSERT_EQ(traceRouteDestAddrSet(handle, 0xC6120009), 0);
  ASSERT_EQ(traceRouteProbeSizeSet(handle, 100), 0);
  ASSERT_EQ(traceRouteProbePerHopSet(handle, 10), 0);
  ASSERT_EQ(traceRouteDontFragSet(handle, 7), 0);
  ASSERT_EQ(traceRouteDestPortSet(handle, 65535), 0);
  ASSERT_EQ(traceRouteMaxTtlSet(handle, 64), 0);
  ASSERT_EQ(traceRouteInitTtlSet(handle, 2), 0);
  ASSERT_EQ(traceRouteMaxFailSet(handle, 0), 0);
  ASSERT_EQ(traceRouteSourceAddrSet(handle, 0xC6130001), 0);

  // The interval of 3 is stored as 3000000 in the session, so the view reports it scaled down by a
  // million, in the unit the setter takes.
  const Req defaults{fresh, 0, 0, 0, 0, 0, 3, 3, 0, 33434, 30, 1, 5};
  const Req set{handle, 0, 0xC6120009, 0xC6130001, 63, 100, 10, 7, 7, 65535, 64, 2, 0};
  struct Row {
    const char *name;
    Req want;
  };
  const Row rows[] = {{"fresh", defaults}, {"set", set}};
  for (const Row &row : rows) {
    Key o("o"), n(row.name);
    Req r;
    ASSERT_EQ(call(traceRouteResultGet, o, n, r), 0);
    EXPECT_EQ(r, row.want) << row.name;
  }
  // operStatus follows the state; the walk reports the same view.
  for (auto [state, oper] : {std::pair{2u, 1u}, {3u, 0u}, {8u, 0u}}) {
    // State 2 is the running state and gives 1; the completed states 3 and 8 give 0 again.
    withLock([&] { slot(handle & 15)->state = state; });
    Req want = set;
    want.operStatus = oper;
    Key o("o"), n("set");
    Req r;
    ASSERT_EQ(call(traceRouteResultGet, o, n, r), 0);
    EXPECT_EQ(r, want) << "state " << state;
    // Stepping from ("o", "fresh") must land on ("o", "set"), which lets the walk's view be
    // compared with the lookup's.
    Key wo("o"), wn("fresh");
    Req w;
    w.handle = fresh;
    ASSERT_EQ(call(traceRouteGetNext, wo, wn, w), 0);
    EXPECT_EQ(w, want) << "walk, state " << state;
  }
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiQuery, RequestLookupFailures) {
  alloc("o", "t");
  struct Row {
    const char *index, *name;
    Logs logs;
  };
  // A null key is an error and gets logged. A key that matches no session fails silently, and "T"
  // does not match "t".
  const Row rows[] = {{nullptr, "t", {U(4, kNullKey)}},
                      {"o", nullptr, {U(4, kNullKey)}},
                      {"o", "T", {}},
                      {"o", "", {}}};
  for (const Row &row : rows) {
    Key i(row.index), n(row.name);
    Req r;
    EXPECT_EQ(call(traceRouteResultGet, i, n, r), 1);
    EXPECT_EQ(r, kUntouched);
    EXPECT_EQ(logs(), row.logs);
  }
}

TEST_F(ApiQuery, ProgressView) {
  uint16_t handle = alloc("o", "t");
  struct Progress {
    uint32_t oper = 0xEE;
    uint16_t ttl = 0xEE, hop = 0xEE, probe = 0xEE, attempt = 0xEE, success = 0xEE;
    bool operator==(const Progress &) const = default;
  };
  auto query = [](uint16_t h, Progress &p) {
    return traceRouteQuery(h, &p.oper, &p.ttl, &p.hop, &p.probe, &p.attempt, &p.success);
  };
  Progress p;
  ASSERT_EQ(query(handle, p), 0);
  // A session not yet started already shows TTL 1, the default initial TTL. The extra parentheses
  // keep the commas of the braced value from splitting the macro's arguments.
  EXPECT_TRUE((p == Progress{0, 1, 0, 0, 0, 0}));

  withLock([&] {
    traceRouteEntry *e = slot(0);
    e->state = TRACEROUTE_STATE_RUNNING;
    e->currTtl = 9;
    e->currHopCount = 8;
    e->currProbeCount = 2;
    e->testAttempt = 26;
    e->testSuccess = 20;
  });
  ASSERT_EQ(query(handle, p), 0);
  EXPECT_TRUE((p == Progress{1, 9, 8, 2, 26, 20}));

  Progress untouched;
  // The handle leads to the same slot but does not equal the one stored there, so the call fails
  // even though that session is running.
  EXPECT_EQ(query(handle + 16, untouched), 1);
  EXPECT_TRUE(untouched == Progress{});
  EXPECT_EQ(logs(), Logs{C(4, "Invalid handle..")});
}

}  // namespace
