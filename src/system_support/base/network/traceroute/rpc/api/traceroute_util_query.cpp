// Session queries: key order, the session walks, the request view by key and the progress view.
#include <cstring>

#include "traceroute_api.h"
#include "traceroute_log.h"
#include "traceroute_util.h"

namespace {

// Session records keep the probe interval in microseconds while the request view reports whole
// seconds. A new session's 3000000 is therefore reported as 3.
constexpr uint32_t kUsecPerSec = 1000000;

// Returns the view by value, so a caller can copy it under the table lock and write its own
// outputs after the lock is gone, as traceRouteResultGet does. The entry must not change during
// the copy.
traceRouteReqView reqViewOf(const traceRouteEntry *e) {
  traceRouteReqView v{};
  traceRouteReqCopy(e, &v.handle, &v.operStatus, &v.vrId, &v.ipDa, &v.probeSize, &v.probePerHop,
                    &v.probeInterval, &v.dontFrag, &v.port, &v.maxTtl, &v.initTtl, &v.maxFail,
                    &v.srcAddr);
  return v;
}

// Copies a key of the table into a caller's buffer of 32 bytes, always terminated.
void keyCopyOut(char *dst, const char *src) {
  // Stopping one short of the field length leaves room for the terminator at dst[len], even if src
  // fills its whole field.
  size_t len = strnlen(src, TRACEROUTE_KEY_LEN - 1);
  memcpy(dst, src, len);
  dst[len] = '\0';
}

// A null text counts as the empty string, so it equals "" and sorts before all other keys. The
// order is by bytes, not by number: "10" comes before "9".
int keyCompare(const char *a, const char *b) {
  return strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b);
}

// Slot of the smallest key above the given one (or equal to it when inclusive), or null.
const traceRouteEntry *keySuccessor(const char *index, const char *name, uint16_t handle,
                                    bool inclusive) {
  // The table is not sorted, so each step scans all slots for the lowest key that qualifies. With
  // start "b" and slots "d", "a", "c", the scan skips "a", takes "d" and then replaces it with
  // "c".
  const traceRouteEntry *best = nullptr;
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    // A freed slot can still hold its old key, since traceRouteFlushDone resets only the state.
    // Without this test released sessions would show up in the walk.
    if (e->state == TRACEROUTE_STATE_FREE) continue;
    int order = traceRouteCompareKey(index, name, handle, e->index, e->name, e->handle);
    // A positive order means the slot lies below the start and was passed already. Zero is the
    // start itself, which counts only for an inclusive search.
    if (order > 0 || (order == 0 && !inclusive)) continue;
    if (best == nullptr ||
        traceRouteCompareKey(best->index, best->name, best->handle, e->index, e->name,
                             e->handle) > 0) {
      best = e;
    }
  }
  return best;
}

// One step of a session walk from the caller's key and handle. Writes the found key back into
// the caller's buffers, so a buffer without data fails the step before anything is written.
int32_t walkStep(bufDesc *index, bufDesc *name, uint16_t *handle, bool inclusive,
                 traceRouteReqView *view, int line) {
  char *indexText = nullptr;
  char *nameText = nullptr;
  // The caller's line number is passed on, so a logged failure points at the public function and
  // not at this helper.
  if (traceRouteKeyTextsGet(index, name, &indexText, &nameText, line) != 0) return 1;
  // The guard lives until the return, so the entry cannot change or be freed between the search
  // and the copy of its fields.
  traceRouteLockGuard guard;
  if (!guard.held) return 1;
  // The texts are the caller's own buffers, both start and result of the step, so the search has
  // to finish before keyCopyOut overwrites them.
  const traceRouteEntry *found = keySuccessor(indexText, nameText, *handle, inclusive);
  traceRouteEntry *e = nullptr;
  // The end of the walk and a handle that does not resolve both give 1, and the caller's key and
  // handle stay as they were.
  if (found == nullptr || traceRouteHandleToEntry(found->handle, &e) != 0) return 1;
  keyCopyOut(indexText, e->index);
  keyCopyOut(nameText, e->name);
  *handle = e->handle;
  // The walk that wants only handles passes no view.
  if (view != nullptr) *view = reqViewOf(e);
  return 0;
}

// The handle is not among these outputs: walkStep and traceRouteResultGet store it themselves. All
// pointers must be valid, as none is tested.
void reqViewOut(const traceRouteReqView &v, uint32_t *operStatus, uint16_t *vrId, uint32_t *ipDa,
                uint16_t *probeSize, uint16_t *probePerHop, uint16_t *probeInterval,
                int32_t *dontFrag, uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl,
                uint16_t *maxFail, uint32_t *srcAddr) {
  *operStatus = v.operStatus;
  *vrId = v.vrId;
  *ipDa = v.ipDa;
  *probeSize = v.probeSize;
  *probePerHop = v.probePerHop;
  *probeInterval = v.probeInterval;
  *dontFrag = v.dontFrag;
  *port = v.port;
  *maxTtl = v.maxTtl;
  *initTtl = v.initTtl;
  *maxFail = v.maxFail;
  *srcAddr = v.srcAddr;
}

// A session walk step that reports the request view: the outputs are written only on success.
int32_t walkView(bufDesc *index, bufDesc *name, uint16_t *handle, bool inclusive, int line,
                 uint32_t *operStatus, uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                 uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                 uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail,
                 uint32_t *srcAddr) {
  // walkStep fills this local copy under the lock. The caller's outputs are written after the lock
  // has been released.
  traceRouteReqView v{};
  if (walkStep(index, name, handle, inclusive, &v, line) != 0) return 1;
  reqViewOut(v, operStatus, vrId, ipDa, probeSize, probePerHop, probeInterval, dontFrag, port,
             maxTtl, initTtl, maxFail, srcAddr);
  return 0;
}

}  // namespace

// Orders by index, then name, then handle, with a result below, at or above zero as for strcmp.
// ("ops", "t1", 33) sorts before ("ops", "t2", 17), because the name decides before the handle is
// looked at.
int traceRouteCompareKey(const char *indexA, const char *nameA, uint16_t handleA,
                         const char *indexB, const char *nameB, uint16_t handleB) {
  int order = keyCompare(indexA, indexB);
  if (order != 0) return order;
  order = keyCompare(nameA, nameB);
  if (order != 0) return order;
  // Both handles are widened to int first, so the difference cannot wrap: 0 against 65535 gives
  // -65535 and stays negative.
  return static_cast<int>(handleA) - static_cast<int>(handleB);
}

// Moves the key and handle in place to the next session. Unlike walkStep it takes no lock, so the
// caller must hold the table lock around it.
int traceRouteGetNextHandle(char *index, char *name, uint16_t *handle) {
  if (index == nullptr || name == nullptr) return 1;  // nowhere to write the key
  const traceRouteEntry *e = keySuccessor(index, name, *handle, false);
  if (e == nullptr) return 1;
  keyCopyOut(index, e->index);
  keyCopyOut(name, e->name);
  *handle = e->handle;
  return 0;
}

// The status is computed by traceRouteOperStatus, not read from a field. The interval is cut down
// to whole seconds, so 2500000 microseconds would come out as 2. The caller must keep the entry
// stable, as no lock is taken here.
void traceRouteReqCopy(const traceRouteEntry *entry, uint16_t *handle, uint32_t *operStatus,
                       uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize, uint16_t *probePerHop,
                       uint16_t *probeInterval, int32_t *dontFrag, uint16_t *port,
                       uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail, uint32_t *srcAddr) {
  *handle = entry->handle;
  *operStatus = traceRouteOperStatus(entry);
  *vrId = static_cast<uint16_t>(entry->vrId);
  *ipDa = entry->ipDa;
  *probeSize = entry->probeSize;
  *probePerHop = entry->probePerHop;
  *probeInterval = static_cast<uint16_t>(entry->probeInterval / kUsecPerSec);
  *dontFrag = entry->dontFrag;
  *port = entry->port;
  *maxTtl = entry->maxTtl;
  *initTtl = entry->initTtl;
  *maxFail = entry->maxFail;
  *srcAddr = entry->srcAddr;
}

// Takes no lock either. traceRouteQuery calls it with the lock held, so that all counters belong
// to the same moment of the trace.
void traceRouteRespCopy(const traceRouteEntry *entry, uint16_t *handle, uint32_t *operStatus,
                        uint16_t *currTtl, uint16_t *currHopCount, uint16_t *currProbeCount,
                        uint16_t *testAttempt, uint16_t *testSuccess) {
  *handle = entry->handle;
  *operStatus = traceRouteOperStatus(entry);
  *currTtl = entry->currTtl;
  *currHopCount = entry->currHopCount;
  *currProbeCount = entry->currProbeCount;
  *testAttempt = entry->testAttempt;
  *testSuccess = entry->testSuccess;
}

// Finds a session by exact index and name. The handle is purely an output here and does not narrow
// the search. On failure no output is written.
int32_t traceRouteResultGet(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                            uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                            uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                            uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl,
                            uint16_t *maxFail, uint32_t *srcAddr) {
  char *indexText = nullptr;
  char *nameText = nullptr;
  if (traceRouteKeyTextsGet(index, name, &indexText, &nameText, __LINE__) != 0) return 1;
  traceRouteReqView v{};
  {
    // The inner block ends the lock as soon as the view is copied, so e must not be used after it.
    traceRouteLockGuard guard;
    if (!guard.held) return 1;
    const traceRouteEntry *e = traceRouteKeyFind(indexText, nameText);
    if (e == nullptr) return 1;
    v = reqViewOf(e);
  }
  *handle = v.handle;
  reqViewOut(v, operStatus, vrId, ipDa, probeSize, probePerHop, probeInterval, dontFrag, port,
             maxTtl, initTtl, maxFail, srcAddr);
  return 0;
}

// Starts from the empty key and handle 0 and, unlike a plain next step, also returns a session
// with exactly that key (slot 0 once its handle count has wrapped), so no session is left out.
int32_t traceRouteGetFirst(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                           uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                           uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                           uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail,
                           uint32_t *srcAddr) {
  // These calls only fetch the buffers. If one has no data, walkStep meets the same condition
  // again and logs it there.
  char *indexText = traceRouteKeyText(index);
  char *nameText = traceRouteKeyText(name);
  // Both buffers must be present before either is cleared, so a call that is going to fail leaves
  // the other one untouched.
  if (indexText != nullptr && nameText != nullptr) {
    indexText[0] = '\0';
    nameText[0] = '\0';
    *handle = 0;
  }
  return walkView(index, name, handle, true, __LINE__, operStatus, vrId, ipDa, probeSize,
                  probePerHop, probeInterval, dontFrag, port, maxTtl, initTtl, maxFail, srcAddr);
}

// The caller hands back the key and handle of the previous step. Since the search goes by order
// and not by lookup, the walk continues even if that session has been freed in between.
int32_t traceRouteGetNext(bufDesc *index, bufDesc *name, uint16_t *handle, uint32_t *operStatus,
                          uint16_t *vrId, uint32_t *ipDa, uint16_t *probeSize,
                          uint16_t *probePerHop, uint16_t *probeInterval, int32_t *dontFrag,
                          uint16_t *port, uint16_t *maxTtl, uint16_t *initTtl, uint16_t *maxFail,
                          uint32_t *srcAddr) {
  return walkView(index, name, handle, false, __LINE__, operStatus, vrId, ipDa, probeSize,
                  probePerHop, probeInterval, dontFrag, port, maxTtl, initTtl, maxFail, srcAddr);
}

int32_t traceRouteSessionHandleGetNext(bufDesc *index, bufDesc *name, uint16_t *handle) {
  return walkStep(index, name, handle, false, nullptr, __LINE__);
}

int32_t traceRouteQuery(uint16_t handle, uint32_t *operStatus, uint16_t *currTtl,
                        uint16_t *currHopCount, uint16_t *currProbeCount, uint16_t *testAttempt,
                        uint16_t *testSuccess) {
  traceRouteLockGuard guard;
  if (!guard.held) return 1;
  traceRouteEntry *e = nullptr;
  if (traceRouteHandleToEntry(handle, &e) != 0) return 1;
  // The shared copy routine also reports the handle, which the caller of this function already
  // has.
  uint16_t ignoredHandle = 0;
  traceRouteRespCopy(e, &ignoredHandle, operStatus, currTtl, currHopCount, currProbeCount,
                     testAttempt, testSuccess);
  return 0;
}
