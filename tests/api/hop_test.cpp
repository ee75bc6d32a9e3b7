// Hop queries: the hop window over the 29-slot ring, the hop views and their failures.
#include "api_fixture.h"

namespace {

// Exercises the hop queries against a session whose state, hop count and ring slots are written
// straight into the session table, so no probe is sent. The wrappers hand the fields of a Hop to
// the API as output pointers, and the fields start with a fill value that exposes stray writes.
// Tests call arrange first, then step or look up, then compare results, the position and the log
// rows. The log checks count on logs() returning just the rows added since its last call. The last
// test skips arrange, since it needs a session that was never started.
constexpr uint16_t kStart = TRACEROUTE_HOP_WALK_START;

// Each field starts at 0xEE, so equality with kUntouched after a failing call shows that no output
// was written.
struct Hop {
  uint16_t ttl = 0xEE;
  uint32_t addr = 0xEE, minRtt = 0xEE, maxRtt = 0xEE, avgRtt = 0xEE;
  uint16_t sent = 0xEE, recvd = 0xEE;
  uint16_t status = 0xEE, reserved = 0xEE, code = 0xEE;  // extended view only
  bool operator==(const Hop &) const = default;
};
// GoogleTest prints a Hop through this operator when a comparison fails; without it the message
// would be a dump of raw bytes.
std::ostream &operator<<(std::ostream &os, const Hop &h) {
  return os << "{ttl " << h.ttl << " addr " << h.addr << " rtt " << h.minRtt << "/" << h.maxRtt
            << "/" << h.avgRtt << " sent " << h.sent << " recvd " << h.recvd << " status "
            << h.status << " reserved " << h.reserved << " code " << h.code << "}";
}
const Hop kUntouched{};

// The index is read and written: it goes in as the position to step from and comes back as the hop
// found. The three fields of the extended view are not passed and so keep 0xEE.
int32_t hopNext(uint16_t handle, uint16_t *index, Hop &h) {
  return traceRouteHopGetNext(handle, index, &h.ttl, &h.addr, &h.minRtt, &h.maxRtt, &h.avgRtt,
                              &h.sent, &h.recvd);
}
int32_t hopFirst(uint16_t handle, uint16_t *index, Hop &h) {
  return traceRouteHopGetFirst(handle, index, &h.ttl, &h.addr, &h.minRtt, &h.maxRtt, &h.avgRtt,
                               &h.sent, &h.recvd);
}
int32_t hopGet(uint16_t handle, uint16_t index, Hop &h) {
  return traceRouteHopGet(handle, index, &h.ttl, &h.addr, &h.minRtt, &h.maxRtt, &h.avgRtt,
                          &h.sent, &h.recvd);
}
int32_t hopGetEntry(uint16_t handle, uint16_t index, Hop &h) {
  return traceRouteHopGetEntry(handle, index, &h.ttl, &h.addr, &h.minRtt, &h.maxRtt, &h.avgRtt,
                               &h.sent, &h.recvd, &h.status, &h.reserved, &h.code);
}

// A started session whose ring and counters the test arranges directly, as the engine would.
class ApiHop : public ApiTest {
 protected:
  uint16_t handle = 0;
  void SetUp() override {
    ApiTest::SetUp();
    // The session stays allocated but not started until a test calls arrange. The low four bits of
    // the handle select its slot.
    handle = alloc("o", "t");
  }
  // Running at hop b, hops 0 to b probed; every probed slot has its number plus 100 as TTL.
  // A completed session has probed hops 0 to b - 1 only.
  void arrange(uint16_t b, uint32_t state = TRACEROUTE_STATE_RUNNING) {
    // With b = 3 a running session has slots 0 to 3 tagged, a completed one slots 0 to 2.
    int probed = state == TRACEROUTE_STATE_RUNNING ? b + 1 : b;
    withLock([&] {
      traceRouteEntry *e = slot(handle & 15);
      e->state = state;
      e->currHopCount = b;
      // All 29 slots are rewritten, so a test may call arrange repeatedly without tags left from
      // the previous layout. With b = 40 the ring is full and each slot gets a tag.
      for (int s = 0; s < TRACEROUTE_MAX_HOPS; s++) {
        e->hops[s].ttl = s < probed ? static_cast<uint16_t>(100 + s) : 0;
      }
    });
  }
  // Hop numbers and slot tags of a whole walk.
  std::vector<std::pair<uint16_t, uint16_t>> walk() {
    std::vector<std::pair<uint16_t, uint16_t>> seen;
    uint16_t n = 0;
    Hop h;
    // The first failing step ends the walk; the step that fails adds no entry.
    for (int32_t rc = hopFirst(handle, &n, h); rc == 0; rc = hopNext(handle, &n, h)) {
      seen.push_back({n, h.ttl});
      // Guards against a walk that never ends. The longest window expected here has 30 hops, so a
      // runaway list of 41 entries fails the comparison instead of hanging the test.
      if (seen.size() > 40) break;
    }
    return seen;
  }
  // Builds the expected walk, both ends included. The tag follows the slot, not the hop number:
  // hop 28 gives 128, hop 29 wraps to slot 0 and gives 100, and hop 40 gives 111 like hop 11. An
  // upper end of 65535 would loop forever, because n wraps.
  static std::vector<std::pair<uint16_t, uint16_t>> tags(uint16_t from, uint16_t to) {
    std::vector<std::pair<uint16_t, uint16_t>> want;
    for (uint16_t n = from; n <= to; n++) {
      want.push_back({n, static_cast<uint16_t>(100 + n % TRACEROUTE_MAX_HOPS)});
    }
    return want;
  }
};

TEST_F(ApiHop, WalkCoversTheHopWindowOnce) {
  arrange(0);
  EXPECT_EQ(walk(), tags(0, 0));
  // The window's upper end is the hop count itself, also for a completed session. The walk
  // therefore returns 0 to 3, and the last entry has the zero tag of a slot not probed.
  arrange(3, TRACEROUTE_DONE_ENDED);  // completed after hops 0 to 2
  auto seen = walk();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), (std::pair<uint16_t, uint16_t>{3, 0})) << "hop 3 was never probed";
  arrange(28);
  EXPECT_EQ(walk(), tags(0, 28));
  arrange(29);
  EXPECT_EQ(walk(), tags(0, 29)) << "29 and 0 share a slot";
  // The window starts 29 below the hop count, 40 - 29 = 11, and spans 30 numbers over 29 slots.
  // Hops 11 and 40 thus read the same slot and show the same tag.
  arrange(40);
  EXPECT_EQ(walk(), tags(11, 40));
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiHop, WalkStepFromEachKindOfPosition) {
  arrange(40);
  struct Row {
    uint16_t from;
    int32_t rc;
    uint16_t next;
  };
  // With the window at 11 to 40, a position below it jumps to 11, one inside it moves up by one,
  // and one at or past 40 fails.
  const Row rows[] = {
      {kStart, 0, 11}, {5, 0, 11},  // overtaken by the ring: resume at the oldest hop held
      {10, 0, 11},     {11, 0, 12}, {39, 0, 40}, {40, 1, 40}, {41, 1, 41},
  };
  for (const Row &row : rows) {
    uint16_t n = row.from;
    Hop h;
    EXPECT_EQ(hopNext(handle, &n, h), row.rc) << "from " << row.from;
    // A failed step must leave the position as it was, here 40 or 41.
    EXPECT_EQ(n, row.next) << "from " << row.from;
    if (row.rc != 0) {
      EXPECT_EQ(h, kUntouched);
    }
  }
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiHop, LookupByNumberHonoursTheWindow) {
  arrange(40);
  const std::string kBadHop = "Invalid Hop Index..";
  struct Row {
    uint16_t hop;
    int32_t rc;
    Logs getLogs, entryLogs;  // traceRouteHopGet, traceRouteHopGetEntry (after its trace line)
  };
  // Both lookups accept the same hops but differ in logging: below the window both log the bad
  // index, above it the extended lookup alone does.
  const Row rows[] = {
      {10, 1, {U(4, kBadHop)}, {U(4, kBadHop)}},
      {11, 0, {}, {}},
      {40, 0, {}, {}},
      {41, 1, {}, {U(4, kBadHop)}},
      {0xFFFF, 1, {}, {U(4, kBadHop)}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("hop " + std::to_string(row.hop));
    Hop h, he;
    EXPECT_EQ(hopGet(handle, row.hop, h), row.rc);
    EXPECT_EQ(logs(), row.getLogs);
    EXPECT_EQ(hopGetEntry(handle, row.hop, he), row.rc);
    Logs entryLogs = logs();
    // Stops the row here if nothing was logged, since front() and erase() below need at least one
    // element.
    ASSERT_FALSE(entryLogs.empty());
    const LogRow &trace = entryLogs.front();
    EXPECT_EQ(trace.severity, 7) << "trace line first";
    EXPECT_EQ(trace.source, 'U');
    // Start and end of the trace line are checked separately; the text between them must be
    // non-empty but is otherwise left open.
    const std::string head = std::string("[VRF \"\"]: ") + TRACEROUTE_UTIL_FILE + " ";
    const std::string tail = ": traceRouteHopGetEntry : \n.";
    EXPECT_EQ(trace.text.rfind(head, 0), 0u) << trace.text;
    // The size test has to come first: for a text shorter than the tail the subtraction would wrap
    // and compare would throw.
    EXPECT_TRUE(trace.text.size() > head.size() + tail.size() &&
                trace.text.compare(trace.text.size() - tail.size(), tail.size(), tail) == 0)
        << trace.text;
    // With the trace line removed, the rest can be compared with the row's expected log.
    entryLogs.erase(entryLogs.begin());
    EXPECT_EQ(entryLogs, row.entryLogs);
    if (row.rc == 0) {
      EXPECT_EQ(h.ttl, 100 + row.hop % TRACEROUTE_MAX_HOPS);
      EXPECT_EQ(he.ttl, h.ttl);
    } else {
      EXPECT_EQ(h, kUntouched);
      EXPECT_EQ(he, kUntouched);
    }
  }
}

TEST_F(ApiHop, HopViewsReportRepliesAndTheirAbsence) {
  arrange(2);
  withLock([&] {
    traceRouteEntry *e = slot(handle & 15);
    traceRouteHop &silent = e->hops[0];  // three probes, no reply
    // A slot without replies still holds the starting minimum 0xFFFFFFFF. The views must report 0
    // for it, and 0 for the average despite the zero reply count.
    silent = {0, 0, 0xFFFFFFFF, 0, 0, 3, 0, 0, 1, '*'};
    traceRouteHop &answered = e->hops[1];
    answered = {3, 0xC6120001, 100, 500, 1000, 3, 3, 0, 2, 'P'};
    // The average divides by the full 32-bit count and rounds down: 131073 / 65537 is 1.99.
    e->hops[2] = {0, 0, 7, 9, 131073, 0x10002, 0x10001, 0, 3, '\xF0'};
  });
  struct Row {
    uint16_t hop;
    Hop want;
  };
  // The first field of a stored hop comes out as status, 3 for the answered hop. Its average is
  // 1000 / 3 = 333.
  const Row rows[] = {
      {0, {1, 0, 0, 0, 0, 3, 0, 0, 0, 42}},
      {1, {2, 0xC6120001, 100, 500, 333, 3, 3, 3, 0, 'P'}},
      {2, {3, 0, 7, 9, 1, 2, 1, 0, 0, 0xF0}},  // counts: low 16 bits; code widened unsigned
  };
  for (const Row &row : rows) {
    Hop entry;
    ASSERT_EQ(hopGetEntry(handle, row.hop, entry), 0);
    EXPECT_EQ(entry, row.want) << "hop " << row.hop;
    Hop plain, walked;
    ASSERT_EQ(hopGet(handle, row.hop, plain), 0);
    // A step lands on the hop after its position, so reaching hop 2 starts from 1. Hop 0 has no
    // predecessor and needs the walk's start value.
    uint16_t n = row.hop == 0 ? kStart : static_cast<uint16_t>(row.hop - 1);
    ASSERT_EQ(hopNext(handle, &n, walked), 0);
    Hop want = row.want;
    want.status = want.reserved = want.code = 0xEE;  // not part of the plain view
    EXPECT_EQ(plain, want) << "hop " << row.hop;
    EXPECT_EQ(walked, want) << "hop " << row.hop;
  }
}

TEST_F(ApiHop, SessionsNeverStartedOrFreedHaveNoHops) {
  struct Op {
    const char *name;
    int32_t (*run)(uint16_t handle, Hop &h);
    // Set for the extended lookup, which logs a trace line before its result is known.
    bool traced;
  };
  const Op ops[] = {
      {"first", [](uint16_t hd, Hop &h) { uint16_t n = 0; return hopFirst(hd, &n, h); }, false},
      {"next", [](uint16_t hd, Hop &h) { uint16_t n = kStart; return hopNext(hd, &n, h); }, false},
      {"get", [](uint16_t hd, Hop &h) { return hopGet(hd, 0, h); }, false},
      {"entry", [](uint16_t hd, Hop &h) { return hopGetEntry(hd, 0, h); }, true},
  };
  // Same slot as the real handle, since the low four bits agree, but with a count one allocation
  // ahead. The comparison with the stored handle is what refuses it.
  uint16_t stale = static_cast<uint16_t>(handle + 16);
  struct Row {
    uint16_t handle;
    Logs logs;
  };
  // The two failures differ in log source and text, so the row shows which check stopped the call.
  const Row rows[] = {{handle, {U(4, "Invalid TraceRoute session..")}},
                      {stale, {C(4, "Invalid handle..")}}};
  for (const Row &row : rows) {
    for (const Op &op : ops) {
      SCOPED_TRACE(std::string(op.name) + " handle " + std::to_string(row.handle));
      Hop h;
      EXPECT_EQ(op.run(row.handle, h), 1);
      EXPECT_EQ(h, kUntouched);
      Logs got = logs();
      if (op.traced && !got.empty()) {
        EXPECT_EQ(got.front().severity, 7);
        got.erase(got.begin());
      }
      EXPECT_EQ(got, row.logs);
    }
  }
}

}  // namespace
