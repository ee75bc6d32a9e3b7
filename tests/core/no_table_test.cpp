// Before the session table exists (the RPC service starts first, and the table's initialisation
// may fail), every session operation fails with result 1 and leaves its outputs alone. This
// binary never initialises the table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "traceroute.h"
#include "traceroute_api.h"

namespace {

// Each session operation is wrapped in a lambda with one common signature and run on a fresh Outs
// full of marker values, so a single loop can check both the result and that no output changed.
// The calls that answer differently without a table follow the loop with checks of their own. The
// table pointer is examined last, once these calls have had their chance to create one.
constexpr uint16_t kMark16 = 0xBEEF;
constexpr uint32_t kMark32 = 0xDEADBEEF;

// The descriptors are built on this object's own arrays, so pass an Outs by reference: the
// descriptors of a copy would still lead to the arrays of the original.
struct Outs {
  uint16_t h16[12];
  uint32_t h32[4];
  int32_t s32;
  char index[32];
  char name[32];
  bufDesc indexDesc{32, index};
  bufDesc nameDesc{32, name};
  Outs() {
    for (uint16_t &v : h16) v = kMark16;
    for (uint32_t &v : h32) v = kMark32;
    s32 = static_cast<int32_t>(kMark32);
    strcpy(index, "owner");
    strcpy(name, "test");
  }
  bool untouched() const {
    for (uint16_t v : h16) {
      if (v != kMark16) return false;
    }
    for (uint32_t v : h32) {
      if (v != kMark32) return false;
    }
    return s32 == static_cast<int32_t>(kMark32) && strcmp(index, "owner") == 0 &&
           strcmp(name, "test") == 0;
  }
};

// Result get, get first and get next share this 15-argument signature, so one adapter serves all
// three. Each output has an element of its own, nine in h16 and three in h32, so one write cannot
// hide another.
int32_t reqView(Outs &o, int32_t (*op)(bufDesc *, bufDesc *, uint16_t *, uint32_t *, uint16_t *,
                                       uint32_t *, uint16_t *, uint16_t *, uint16_t *, int32_t *,
                                       uint16_t *, uint16_t *, uint16_t *, uint16_t *,
                                       uint32_t *)) {
  uint16_t *s = o.h16;
  return op(&o.indexDesc, &o.nameDesc, &s[0], &o.h32[0], &s[1], &o.h32[1], &s[2], &s[3], &s[4],
            &o.s32, &s[5], &s[6], &s[7], &s[8], &o.h32[2]);
}

TEST(NoTable, EverySessionOperationFailsAndWritesNothing) {
  // Stops the test at once if a table exists, since the results below hold only without one.
  ASSERT_FALSE(traceRouteTableReady());
  struct Op {
    const char *name;
    std::function<int32_t(Outs &)> run;
  };
  const Op ops[] = {
      {"alloc", [](Outs &o) { return traceRouteAlloc(&o.indexDesc, &o.nameDesc, 0, &o.h16[0]); }},
      {"handle get",
       [](Outs &o) { return traceRouteHandleGet(&o.indexDesc, &o.nameDesc, &o.h16[0]); }},
      {"end", [](Outs &) { return traceRouteSessionEnd(16); }},
      {"free", [](Outs &) { return traceRouteFree(16); }},
      {"destination", [](Outs &) { return traceRouteDestAddrSet(16, 1); }},
      {"probes per hop", [](Outs &) { return traceRouteProbePerHopSet(16, 3); }},
      {"source", [](Outs &) { return traceRouteSourceAddrSet(16, 1); }},
      {"destination get", [](Outs &o) { return traceRouteDestAddrGet(16, &o.h32[0]); }},
      {"size get", [](Outs &o) { return traceRouteProbeSizeGet(16, &o.h16[0]); }},
      {"max TTL get", [](Outs &o) { return traceRouteMaxTtlGet(16, &o.h16[0]); }},
      {"result get", [](Outs &o) { return reqView(o, traceRouteResultGet); }},
      {"get next", [](Outs &o) { return reqView(o, traceRouteGetNext); }},
      {"handle get next",
       [](Outs &o) {
         return traceRouteSessionHandleGetNext(&o.indexDesc, &o.nameDesc, &o.h16[0]);
       }},
      {"query",
       [](Outs &o) {
         uint16_t *s = o.h16;
         return traceRouteQuery(16, &o.h32[0], &s[0], &s[1], &s[2], &s[3], &s[4]);
       }},
      {"hop get first",
       [](Outs &o) {
         uint16_t *s = o.h16;
         return traceRouteHopGetFirst(16, &s[0], &s[1], &o.h32[0], &o.h32[1], &o.h32[2],
                                      &o.h32[3], &s[2], &s[3]);
       }},
      {"hop get entry",
       [](Outs &o) {
         uint16_t *s = o.h16;
         return traceRouteHopGetEntry(16, 0, &s[0], &o.h32[0], &o.h32[1], &o.h32[2], &o.h32[3],
                                      &s[1], &s[2], &s[3], &s[4], &s[5]);
       }},
      {"start", [](Outs &) { return traceRouteStart(16); }},
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    // Built anew for each operation, so a stray write is reported under the name of the operation
    // that made it.
    Outs o;
    EXPECT_EQ(op.run(o), 1);
    EXPECT_TRUE(o.untouched());
  }
  // The walk from the start empties its key first, as it does on an empty table.
  Outs first;
  EXPECT_EQ(reqView(first, traceRouteGetFirst), 1);
  EXPECT_STREQ(first.index, "");
  // This output goes from 0xBEEF to 0, so untouched() would be false and the call cannot be a row
  // of the loop above.
  EXPECT_EQ(first.h16[0], 0);
  // These report success: there is nothing to flush or to unconfigure.
  EXPECT_EQ(traceRouteFlushDone(), 0);
  EXPECT_EQ(traceRouteCnfgrUconfigPhase2Process(), 0);
  // Starts at 0 so that the 16 below must have come from the call.
  uint32_t count = 0;
  EXPECT_EQ(traceRouteMaxSessionsGet(&count), 0);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(traceRouteTable_g, nullptr) << "nothing created the table on the way";
}

}  // namespace
