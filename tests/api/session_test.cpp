// Allocation, lookup and release of sessions.
#include <fcntl.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include "api_fixture.h"

namespace {

using ApiSession = ApiTest;

// Follows sessions through allocation, lookup, ending, flushing and release, and checks the handle
// scheme that ties these calls together. A handle holds the slot number in its low four bits and a
// count of that slot's allocations above them, so a later allocation makes earlier handles
// invalid. Tests use the API for the calls themselves and reach into the slot under the lock to
// set up states or inspect the stored record. Completed sessions keep their key and slot until
// they are flushed or freed.
const std::string kTooLong = "Cannot allocate traceRouteEntry - index or name too long..";
const std::string kDuplicate = "Cannot allocate entry - duplicate name and index\n.";
const std::string kFull =
    "Traceroute Session table full. The maximum number of simultaneous traceroutes is already "
    "in progress.";
const std::string kNullKey = "Invalid params - index or name is NULL..";

// Looks a session up by key. The tests preset the handle to 7 and expect it unchanged when the
// lookup fails.
int32_t handleGet(const char *index, const char *name, uint16_t *handle) {
  Key i(index), n(name);
  return traceRouteHandleGet(&i.desc, &n.desc, handle);
}

TEST_F(ApiSession, HandlesCountTheAllocationsOfEachSlot) {
  // Slot n starts out with handle n, and each allocation adds 16 before the handle is issued: slot
  // 0 gives 16, then 32, and slot 1 gives 17.
  EXPECT_EQ(alloc("o", "t1"), 16);
  EXPECT_EQ(alloc("o", "t2"), 17);
  EXPECT_EQ(traceRouteFree(16), 0);
  EXPECT_EQ(traceRouteFree(16), 0) << "a freed slot keeps its handle";
  EXPECT_EQ(alloc("o", "t3"), 32) << "lowest free slot, next handle";
  EXPECT_EQ(logs(), Logs{});

  // A handle of the earlier allocation no longer names the session in that slot.
  EXPECT_EQ(traceRouteFree(16), 1);
  EXPECT_EQ(logs(), Logs{U(4, "Invalid handle 16 passed to traceRouteFree..")});
  uint16_t handle = 0;
  EXPECT_EQ(handleGet("o", "t3", &handle), 0);
  EXPECT_EQ(handle, 32);
}

TEST_F(ApiSession, HandleCountWrapsAfter4096Allocations) {
  // Slots 0 to 2 are filled first, so the fourth allocation reaches slot 3, where 0xFFF3 + 16
  // wraps to 3. The twelve bits above the slot number give 4096 values.
  withLock([] { slot(3)->handle = 0xFFF3; });
  EXPECT_EQ(alloc("o", "t"), 16);
  EXPECT_EQ(alloc("o", "u"), 17);
  EXPECT_EQ(alloc("o", "v"), 18);
  EXPECT_EQ(alloc("o", "w"), 3);
}

TEST_F(ApiSession, FreeOfAFreeSlotWithItsStoredHandleChangesNothing) {
  // Slot 5 was never allocated and still stores its initial handle 5, so the handle check passes
  // and both calls succeed without effect.
  EXPECT_EQ(traceRouteFree(5), 0);
  EXPECT_EQ(traceRouteSessionEnd(5), 0);
  EXPECT_EQ(logs(), Logs{});
  withLock([] {
    EXPECT_EQ(slot(5)->state, TRACEROUTE_STATE_FREE);
    EXPECT_EQ(slot(5)->handle, 5);
  });
}

TEST_F(ApiSession, AllocationStoresTheDefaults) {
  uint16_t handle = alloc("owner", "test");
  traceRouteEntry want;
  // The expected record is compared byte for byte, so a new field or a changed default in the
  // session record must be reflected here as well.
  memset(&want, 0, sizeof want);  // padding too: allocation clears the record as a block
  strcpy(want.index, "owner");
  strcpy(want.name, "test");
  want.state = TRACEROUTE_STATE_ALLOCATED;
  want.handle = 16;
  want.asyncMode = 1;
  want.probePerHop = 3;
  // A million times the interval of 3 that the request view reports.
  want.probeInterval = 3000000;
  want.port = 33434;
  want.maxTtl = 30;
  want.initTtl = 1;
  want.maxFail = 5;
  want.callback = traceRouteAppCallback;
  want.currTtl = 1;
  // The largest value, so that a first measured time can become the minimum.
  for (traceRouteHop &hop : want.hops) hop.minRtt = 0xFFFFFFFF;
  // The first hop already carries the initial TTL before the session starts.
  want.hops[0].ttl = 1;
  EXPECT_EQ(handle, 16);
  withLock([&] {
    // Leftovers of the slot's previous session must not survive.
    EXPECT_EQ(memcmp(slot(0), &want, sizeof want), 0);
    // Dirties a hop, a counter and a descriptor; the next allocation must bring all three back to
    // the values in want.
    slot(0)->hops[7].sumRtt = 99;
    slot(0)->testAttempt = 12;
    slot(0)->udpSock = -1;
  });
  ASSERT_EQ(traceRouteFree(16), 0);
  EXPECT_EQ(alloc("owner", "test"), 32);
  // The handle is the one difference between two allocations of the same key in the same slot.
  want.handle = 32;
  withLock([&] { EXPECT_EQ(memcmp(slot(0), &want, sizeof want), 0); });
}

TEST_F(ApiSession, ModeOneRunsSynchronouslyAllOthersAsynchronously) {
  struct Row {
    int32_t mode;
    uint32_t asyncMode;
  };
  const Row rows[] = {{1, 0}, {0, 1}, {2, 1}, {-1, 1}};
  for (const Row &row : rows) {
    // The mode doubles as the name, which keeps the keys distinct and each session in a slot of
    // its own.
    uint16_t handle = alloc("m", std::to_string(row.mode).c_str(), row.mode);
    withLock([&] { EXPECT_EQ(slot(handle & 15)->asyncMode, row.asyncMode) << "mode " << row.mode; });
  }
}

TEST_F(ApiSession, KeyLengthLimit) {
  const std::string k31(31, 'k'), k32(32, 'k');
  struct Row {
    std::string index, name;
    bool accepted;
  };
  // 31 characters is the longest key accepted; the limit applies to index and name separately.
  const Row rows[] = {{k31, k31, true}, {k32, "n", false}, {"i", k32, false}};
  for (const Row &row : rows) {
    // A fresh table for each row, so an accepted session lands in slot 0 with handle 16 and a
    // refused one must leave that slot free.
    ASSERT_EQ(traceRouteProcessInit(), 1);
    Key i(row.index.c_str()), n(row.name.c_str());
    uint16_t handle = 7;
    EXPECT_EQ(traceRouteAlloc(&i.desc, &n.desc, 0, &handle), row.accepted ? 0 : 1);
    EXPECT_EQ(handle, row.accepted ? 16 : 7);
    EXPECT_EQ(logs(), row.accepted ? Logs{} : Logs{U(4, kTooLong)});
    withLock([&] {
      EXPECT_EQ(slot(0)->state, row.accepted ? 1u : 0u);
      if (row.accepted) {
        EXPECT_EQ(std::string(slot(0)->index), row.index);
        EXPECT_EQ(std::string(slot(0)->name), row.name);
      }
    });
  }
}

TEST_F(ApiSession, NullKeyIsEmptyForAllocationAndAnErrorForLookup) {
  EXPECT_EQ(alloc(nullptr, nullptr), 16);
  Key none(nullptr);
  uint16_t handle = 7;
  // Null was stored as the empty key, so a second null key collides with it.
  EXPECT_EQ(traceRouteAlloc(&none.desc, &none.desc, 0, &handle), 1);
  EXPECT_EQ(logs(), Logs{U(4, kDuplicate)});

  struct Row {
    const char *index, *name;
  };
  // A lookup refuses null on either side, although a session with the empty key exists and ""
  // finds it below.
  for (const Row &row : {Row{nullptr, nullptr}, Row{nullptr, ""}, Row{"", nullptr}}) {
    EXPECT_EQ(handleGet(row.index, row.name, &handle), 1);
    EXPECT_EQ(logs(), Logs{U(4, kNullKey)});
  }
  EXPECT_EQ(traceRouteHandleGet(nullptr, nullptr, &handle), 1);
  EXPECT_EQ(logs(), Logs{U(4, kNullKey)});
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(handleGet("", "", &handle), 0);
  EXPECT_EQ(handle, 16);
}

TEST_F(ApiSession, LookupFindsOnlyExactKeysOfSessionsInUse) {
  alloc("a", "b");
  const std::string k40(40, 'k');
  alloc(k40.substr(0, 31).c_str(), "b");
  struct Row {
    std::string index, name;
  };
  // Near misses: other case, a trailing space, the same characters split differently between index
  // and name, and a 40-character index whose first 31 characters are a stored key. The last must
  // not match by being cut to length.
  for (const Row &row : {Row{"A", "b"}, Row{"a", "b "}, Row{"ab", ""}, Row{k40, "b"}}) {
    uint16_t handle = 7;
    EXPECT_EQ(handleGet(row.index.c_str(), row.name.c_str(), &handle), 1) << row.index;
    EXPECT_EQ(handle, 7);
  }
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiSession, FullTableStillReportsDuplicates) {
  for (int i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) alloc("o", std::to_string(i).c_str());
  // Names 0 to 15 fill the table, so "16" is new and "3" is taken. The duplicate is reported as
  // such even with no free slot, so callers can tell the two failures apart.
  Key o("o"), fresh("16"), dup("3");
  uint16_t handle = 7;
  EXPECT_EQ(traceRouteAlloc(&o.desc, &fresh.desc, 0, &handle), 1);
  EXPECT_EQ(logs(), Logs{U(4, kFull)});
  EXPECT_EQ(traceRouteAlloc(&o.desc, &dup.desc, 0, &handle), 1);
  EXPECT_EQ(logs(), Logs{U(4, kDuplicate)});
  EXPECT_EQ(handle, 7);
}

TEST_F(ApiSession, CompletedSessionHoldsItsKeyUntilFlushed) {
  uint16_t handle = alloc("o", "t");
  // A completed state written directly, as if the run had ended with a socket error.
  withLock([&] { slot(handle & 15)->state = TRACEROUTE_DONE_SOCK_ERROR; });
  Key o("o"), t("t");
  uint16_t again = 0;
  EXPECT_EQ(traceRouteAlloc(&o.desc, &t.desc, 0, &again), 1);
  EXPECT_EQ(logs(), Logs{U(4, kDuplicate)});
  EXPECT_EQ(handleGet("o", "t", &again), 0) << "completed sessions are found";
  EXPECT_EQ(traceRouteFlushDone(), 0);
  EXPECT_EQ(traceRouteAlloc(&o.desc, &t.desc, 0, &again), 0);
  // The flush freed slot 0 and kept its handle 16, so the new session gets 32.
  EXPECT_EQ(again, 32);
}

TEST_F(ApiSession, FlushFreesOnlyCompletedSessions) {
  // Allocated, running and two completed states, in slots 0 to 3; just the last two may become
  // free.
  const uint32_t states[] = {1, 2, 3, 5};
  const uint32_t after[] = {1, 2, 0, 0};
  for (uint16_t i = 0; i < 4; i++) alloc("o", std::to_string(i).c_str());
  withLock([&] {
    for (uint16_t i = 0; i < 4; i++) slot(i)->state = states[i];
  });
  EXPECT_EQ(traceRouteFlushDone(), 0);
  withLock([&] {
    for (uint16_t i = 0; i < 4; i++) {
      EXPECT_EQ(slot(i)->state, after[i]) << "slot " << i;
      // Flushing keeps the handle, as freeing does, so the slot's count goes on from there.
      EXPECT_EQ(slot(i)->handle, 16 + i);
    }
  });
}

// A running session with real descriptors, as the start leaves it.
class ApiRunning : public ApiTest {
 protected:
  // Handed to the session by arrange. Ending or freeing it closes both, so the fixture must not
  // close them again.
  int fds[2] = {-1, -1};
  uint16_t handle = 0;
  void arrange(uint32_t asyncMode) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    // Mode 1 makes a synchronous session, so the flag is turned round here.
    handle = alloc("o", "t", asyncMode ? 0 : 1);
    withLock([&] {
      traceRouteEntry *e = slot(handle & 15);
      e->state = TRACEROUTE_STATE_RUNNING;
      e->udpSock = fds[0];
      e->icmpSock = fds[1];
      e->currHopCount = 2;
      e->hops[2].probeRecvd = 3;
      // The global count covers asynchronous sessions: 1 for such a session, 0 for a synchronous
      // one. Completion must bring the first to 0 and leave the second at 0; a decrement there
      // would wrap the unsigned count.
      traceRouteCount = asyncMode;
    });
  }
};

TEST_F(ApiRunning, EndAndFreeCompleteARunningSession) {
  struct Row {
    int32_t (*op)(uint16_t);
    uint32_t asyncMode;
    uint32_t stateAfter;
  };
  // Ending leaves the session completed in state 3 with its results readable; freeing completes it
  // too but leaves the slot in state 0.
  const Row rows[] = {{traceRouteSessionEnd, 1, 3},
                      {traceRouteSessionEnd, 0, 3},
                      {traceRouteFree, 1, 0},
                      {traceRouteFree, 0, 0}};
  for (const Row &row : rows) {
    ASSERT_EQ(traceRouteProcessInit(), 1);
    arrange(row.asyncMode);
    EXPECT_EQ(row.op(handle), 0);
    withLock([&] {
      const traceRouteEntry *e = slot(handle & 15);
      EXPECT_EQ(e->state, row.stateAfter);
      EXPECT_EQ(e->udpSock, -1);
      EXPECT_EQ(e->icmpSock, -1);
      // The running session was at hop 2, so completion turns the current hop number into a count
      // of 3 hops.
      EXPECT_EQ(e->currHopCount, 3) << "completion counts the last hop";
      EXPECT_EQ(e->hops[2].probeRecvd, 3u);
      EXPECT_EQ(e->handle, handle);
      EXPECT_EQ(traceRouteCount, 0u);
    });
    // F_GETFD fails with -1 on a closed descriptor, which shows that the sockets were really
    // closed and not just forgotten.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  }
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiSession, EndLeavesSessionsThatDoNotRun) {
  uint16_t handle = alloc("o", "t");
  // One session not yet started and one already completed: the call succeeds on both and must not
  // count a hop or change the state.
  for (uint32_t state : {1u, 4u}) {
    withLock([&] { slot(0)->state = state; });
    EXPECT_EQ(traceRouteSessionEnd(handle), 0);
    withLock([&] {
      EXPECT_EQ(slot(0)->state, state);
      EXPECT_EQ(slot(0)->currHopCount, 0);
    });
  }
  EXPECT_EQ(traceRouteSessionEnd(handle + 16), 1);
  EXPECT_EQ(logs(), Logs{U(4, "Invalid handle 32 passed to traceRouteSessionEnd..")});
}

// Racing allocations must each get a slot of their own: every thread allocates, frees and
// allocates again under its own keys while the others do the same.
TEST_F(ApiSession, ConcurrentAllocationsTakeDistinctSlots) {
  // Eight threads with two keys each need exactly the 16 slots of the table, so no allocation may
  // fail for lack of room.
  constexpr int kThreads = 8;
  std::array<std::array<uint16_t, 2>, kThreads> got{};
  std::array<int, kThreads> failures{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The thread number is copied, because the loop goes on changing it. Each thread writes just
    // its own elements of got and failures, so the arrays need no lock.
    threads.emplace_back([t, &got, &failures] {
      std::string name = std::to_string(t);
      for (int round = 0; round < 200; round++) {
        for (int k = 0; k < 2; k++) {
          Key i(k == 0 ? "x" : "y"), n(name.c_str());
          if (traceRouteAlloc(&i.desc, &n.desc, 0, &got[t][k]) != 0) failures[t]++;
        }
        // The last round skips the release, so each thread finishes with two live sessions for the
        // slot check below.
        if (round < 199 && (traceRouteFree(got[t][0]) != 0 || traceRouteFree(got[t][1]) != 0)) {
          failures[t]++;
        }
      }
    });
  }
  // The results may be read only once all threads have ended.
  for (std::thread &th : threads) th.join();
  std::set<uint16_t> slots;
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    // The low four bits are the slot. Two sessions sharing one would leave fewer than 16 entries
    // in the set.
    for (uint16_t h : got[t]) slots.insert(h & 15);
  }
  EXPECT_EQ(slots.size(), 16u);
  EXPECT_EQ(logs(), Logs{});
}

TEST_F(ApiSession, MaxSessions) {
  uint32_t count = 0;
  EXPECT_EQ(traceRouteMaxSessionsGet(&count), 0);
  EXPECT_EQ(count, 16u);
}

}  // namespace
