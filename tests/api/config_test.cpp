// Per-parameter configuration: range limits, log entries and the fields each setter writes.
#include "api_fixture.h"

namespace {

using ApiConfig = ApiTest;

// A setter widened to 32 bits, with the field it writes and its own bad-handle entry.
struct Setter {
  const char *name;
  int32_t (*set)(uint16_t handle, uint32_t value);
  uint32_t (*read)(const traceRouteEntry *e);
  const char *ownBadHandle;  // null: the validation's entry only
  uint32_t validValue;
};

#define TR_SETTER(op, type, field, own, valid)                                            \
  Setter {                                                                                \
    #op, [](uint16_t h, uint32_t v) { return op(h, static_cast<type>(v)); },              \
        [](const traceRouteEntry *e) { return static_cast<uint32_t>(e->field); }, own, valid \
  }
const char *const kOwnHandle = "Invalid handle..";
const Setter kDestAddr = TR_SETTER(traceRouteDestAddrSet, uint32_t, ipDa, kOwnHandle, 0xC6120001);
const Setter kVrId = TR_SETTER(traceRouteVrIdSet, uint16_t, vrId, kOwnHandle, 1);
const Setter kPerHop = TR_SETTER(traceRouteProbePerHopSet, uint16_t, probePerHop, kOwnHandle, 1);
const Setter kInterval =
    TR_SETTER(traceRouteProbeIntervalSet, uint16_t, probeInterval, kOwnHandle, 1);
const Setter kSize = TR_SETTER(traceRouteProbeSizeSet, uint16_t, probeSize, kOwnHandle, 1);
const Setter kPort = TR_SETTER(traceRouteDestPortSet, uint16_t, port, nullptr, 1);
const Setter kMaxTtl = TR_SETTER(traceRouteMaxTtlSet, uint16_t, maxTtl, kOwnHandle, 1);
const Setter kInitTtl = TR_SETTER(traceRouteInitTtlSet, uint16_t, initTtl, kOwnHandle, 2);
const Setter kMaxFail = TR_SETTER(traceRouteMaxFailSet, uint16_t, maxFail, kOwnHandle, 1);
const Setter kSource =
    TR_SETTER(traceRouteSourceAddrSet, uint32_t, srcAddr,
              "Invalid traceroute session handle setting traceroute source..", 0xC6120002);
const Setter kDontFrag = TR_SETTER(traceRouteDontFragSet, int32_t, dontFrag, kOwnHandle, 1);
#undef TR_SETTER
const Setter *const kSetters[] = {&kDestAddr, &kVrId,   &kPerHop,  &kInterval,
                                  &kSize,     &kPort,   &kMaxTtl,  &kInitTtl,
                                  &kMaxFail,  &kSource, &kDontFrag};

const char *const kSizeBad = "Invalid probeSize - at most 39936 bytes.";
const char *const kPortBad = "Invalid port - 0 is not a UDP port.";

struct Boundary {
  const Setter *setter;
  uint32_t value;
  const char *badValue;  // null: accepted
  uint32_t stored;       // field afterwards (the default when rejected)
};
const Boundary kBoundaries[] = {
    {&kVrId, 0, nullptr, 0},
    {&kVrId, 63, nullptr, 63},
    {&kVrId, 64, "Invalid vrId to traceRouteVrIdSet.", 0},
    {&kPerHop, 0, "Invalid probePerHop..", 3},
    {&kPerHop, 1, nullptr, 1},
    {&kPerHop, 10, nullptr, 10},
    {&kPerHop, 11, "Invalid probePerHop..", 3},
    {&kInterval, 0, "Invalid probeInterval..", 3000000},
    {&kInterval, 1, nullptr, 1000000},
    {&kInterval, 60, nullptr, 60000000},
    {&kInterval, 61, "Invalid probeInterval..", 3000000},
    {&kSize, 0, nullptr, 0},
    {&kSize, 39936, nullptr, 39936},
    {&kSize, 39937, kSizeBad, 0},
    {&kSize, 65535, kSizeBad, 0},
    {&kPort, 0, kPortBad, 33434},
    {&kPort, 1, nullptr, 1},
    {&kPort, 65535, nullptr, 65535},
    {&kMaxTtl, 0, "Invalid maxTtl..", 30},
    {&kMaxTtl, 1, nullptr, 1},
    {&kMaxTtl, 255, nullptr, 255},
    {&kMaxTtl, 256, "Invalid maxTtl..", 30},
    {&kInitTtl, 0, nullptr, 0},
    {&kInitTtl, 255, nullptr, 255},
    {&kInitTtl, 256, "Invalid initTtl..", 1},
    {&kMaxFail, 0, nullptr, 0},
    {&kMaxFail, 255, nullptr, 255},
    {&kMaxFail, 256, "Invalid maxFail..", 5},
    {&kDestAddr, 0xFFFFFFFF, nullptr, 0xFFFFFFFF},
    {&kSource, 0xC6130001, nullptr, 0xC6130001},
    {&kDontFrag, 0xFFFFFFFF, nullptr, 0xFFFFFFFF},  // -1 as given
    {&kDontFrag, 7, nullptr, 7},
};

TEST_F(ApiConfig, EachSetterAcceptsExactlyItsRange) {
  for (const Boundary &row : kBoundaries) {
    ASSERT_EQ(traceRouteProcessInit(), 1);
    uint16_t handle = alloc("o", "t");
    SCOPED_TRACE(std::string(row.setter->name) + " " + std::to_string(row.value));
    EXPECT_EQ(row.setter->set(handle, row.value), row.badValue ? 1 : 0);
    EXPECT_EQ(logs(), row.badValue ? Logs{U(4, row.badValue)} : Logs{});
    withLock([&] { EXPECT_EQ(row.setter->read(slot(0)), row.stored); });
  }
}

TEST_F(ApiConfig, BadHandleLogsTheValidationThenTheSettersOwnEntry) {
  uint16_t stale = alloc("o", "t");
  ASSERT_EQ(traceRouteFree(stale), 0);
  for (const Setter *s : kSetters) {
    SCOPED_TRACE(s->name);
    EXPECT_EQ(s->set(stale, s->validValue), 1);
    Logs want{C(4, "Invalid handle..")};
    if (s->ownBadHandle != nullptr) want.push_back(U(4, s->ownBadHandle));
    EXPECT_EQ(logs(), want);
  }
}

TEST_F(ApiConfig, BadValueIsRejectedBeforeTheHandleIsLookedAt) {
  for (const Boundary &row : kBoundaries) {
    if (row.badValue == nullptr) continue;
    SCOPED_TRACE(std::string(row.setter->name) + " " + std::to_string(row.value));
    EXPECT_EQ(row.setter->set(0x123, row.value), 1);
    EXPECT_EQ(logs(), Logs{U(4, row.badValue)});
  }
}

TEST_F(ApiConfig, InitTtlMovesCurrentTtlAndHopSlotZero) {
  uint16_t handle = alloc("o", "t");
  for (uint32_t state : {1u, 2u, 5u}) {  // the state is not looked at
    withLock([&] {
      slot(0)->state = state;
      slot(0)->currHopCount = 4;
      slot(0)->hops[4].ttl = 9;
    });
    EXPECT_EQ(traceRouteInitTtlSet(handle, static_cast<uint16_t>(state + 4)), 0);
    withLock([&] {
      EXPECT_EQ(slot(0)->initTtl, state + 4);
      EXPECT_EQ(slot(0)->currTtl, state + 4);
      EXPECT_EQ(slot(0)->hops[0].ttl, state + 4);
      EXPECT_EQ(slot(0)->hops[4].ttl, 9);
    });
  }
}

TEST_F(ApiConfig, SessionsOfEveryStateButFreeCanBeReconfigured) {
  uint16_t handle = alloc("o", "t");
  for (uint32_t state : {1u, 2u, 3u, 8u}) {
    withLock([&] { slot(0)->state = state; });
    EXPECT_EQ(traceRouteDestAddrSet(handle, 0xC6120000 + state), 0);
    uint32_t ipDa = 0;
    EXPECT_EQ(traceRouteDestAddrGet(handle, &ipDa), 0);
    EXPECT_EQ(ipDa, 0xC6120000 + state);
  }
  EXPECT_EQ(logs(), Logs{});
}

struct Getter {
  const char *name;
  int32_t (*get)(uint16_t handle, uint32_t *out);
  void (*arrange)(traceRouteEntry *e);
  uint32_t want;
  bool traced;     // severity-7 trace line before anything else
  bool ownEntry;   // "Invalid handle." of its own after the validation's
};

const Getter kGetters[] = {
    {"traceRouteDestAddrGet", [](uint16_t h, uint32_t *o) { return traceRouteDestAddrGet(h, o); },
     [](traceRouteEntry *e) { e->ipDa = 0xC6120005; }, 0xC6120005, false, false},
    {"traceRouteProbeSizeGet",
     [](uint16_t h, uint32_t *o) {
       uint16_t v = 0;
       int32_t rc = traceRouteProbeSizeGet(h, &v);
       if (rc == 0) *o = v;
       return rc;
     },
     [](traceRouteEntry *e) { e->probeSize = 39936; }, 39936, true, true},
    {"traceRouteMaxTtlGet",
     [](uint16_t h, uint32_t *o) {
       uint16_t v = 0;
       int32_t rc = traceRouteMaxTtlGet(h, &v);
       if (rc == 0) *o = v;
       return rc;
     },
     [](traceRouteEntry *e) { e->maxTtl = 255; }, 255, true, true},
};

// The trace line names the source path and the line of the call, which is the entry's own line.
void expectTrace(const kqprocLogEntry &e, const char *op) {
  EXPECT_EQ(e.severity, 7);
  EXPECT_EQ(e.file, TRACEROUTE_UTIL_FILE);
  EXPECT_EQ(e.text, std::string("[VRF \"\"]: ") + TRACEROUTE_UTIL_FILE + " " +
                        std::to_string(e.line) + ": " + op + " : \n.");
}

TEST_F(ApiConfig, GettersReadTheFieldAndTraceWhereAsked) {
  uint16_t handle = alloc("o", "t");
  uint16_t stale = static_cast<uint16_t>(handle + 16);
  for (const Getter &g : kGetters) {
    SCOPED_TRACE(g.name);
    withLock([&] { g.arrange(slot(0)); });
    uint32_t out = 1;
    EXPECT_EQ(g.get(handle, &out), 0);
    EXPECT_EQ(out, g.want);
    std::vector<kqprocLogEntry> entries = kqprocLogCaptureTake();
    ASSERT_EQ(entries.size(), g.traced ? 1u : 0u);
    if (g.traced) expectTrace(entries[0], g.name);

    out = 1;
    EXPECT_EQ(g.get(stale, &out), 1);
    EXPECT_EQ(out, 1u) << "output untouched on failure";
    entries = kqprocLogCaptureTake();
    size_t first = g.traced ? 1 : 0;
    ASSERT_EQ(entries.size(), first + 1 + (g.ownEntry ? 1 : 0));
    if (g.traced) expectTrace(entries[0], g.name);
    for (size_t i = first; i < entries.size(); i++) {
      EXPECT_EQ(entries[i].severity, 4);
      EXPECT_EQ(entries[i].text, "[VRF \"\"]: Invalid handle..");
    }
    if (g.ownEntry) {
      EXPECT_EQ(entries.back().file, TRACEROUTE_UTIL_FILE);
    }
  }
}

}  // namespace
