// Per-parameter configuration of a session, each value with its own range check.
#include <cstdint>

#include "traceroute_api.h"
#include "traceroute_log.h"
#include "traceroute_util.h"

namespace {

constexpr uint32_t kUsecPerSec = 1000000;
constexpr const char *kInvalidHandle = "Invalid handle.";

// One configurable parameter: its accepted closed range, its two log entries and its store.
struct configParam {
  uint32_t min;
  uint32_t max;
  const char *badValue;   // entry for a value out of range
  const char *badHandle;  // own entry after the validation's, or null for none
  void (*store)(traceRouteEntry *e, uint32_t value);
};

constexpr uint32_t kAny = UINT32_MAX;

constexpr configParam kDestAddr{0, kAny, nullptr, kInvalidHandle,
                                [](traceRouteEntry *e, uint32_t v) { e->ipDa = v; }};
constexpr configParam kVrId{0, 63, "Invalid vrId to traceRouteVrIdSet", kInvalidHandle,
                            [](traceRouteEntry *e, uint32_t v) { e->vrId = v; }};
constexpr configParam kProbePerHop{
    1, 10, "Invalid probePerHop.", kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->probePerHop = static_cast<uint16_t>(v); }};
constexpr configParam kProbeInterval{
    1, 60, "Invalid probeInterval.", kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->probeInterval = v * kUsecPerSec; }};
constexpr configParam kProbeSize{
    0, TRACEROUTE_PROBE_SIZE_MAX, "Invalid probeSize - at most 39936 bytes", kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->probeSize = static_cast<uint16_t>(v); }};
// The port setter adds no entry of its own to the validation's.
constexpr configParam kDestPort{
    1, 65535, "Invalid port - 0 is not a UDP port", nullptr,
    [](traceRouteEntry *e, uint32_t v) { e->port = static_cast<uint16_t>(v); }};
constexpr configParam kMaxTtl{
    1, 255, "Invalid maxTtl.", kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->maxTtl = static_cast<uint16_t>(v); }};
// The first probe goes out with currTtl and hop slot 0 records it, so all three move together.
constexpr configParam kInitTtl{0, 255, "Invalid initTtl.", kInvalidHandle,
                               [](traceRouteEntry *e, uint32_t v) {
                                 e->initTtl = static_cast<uint16_t>(v);
                                 e->currTtl = static_cast<uint16_t>(v);
                                 e->hops[0].ttl = static_cast<uint16_t>(v);
                               }};
constexpr configParam kMaxFail{
    0, 255, "Invalid maxFail.", kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->maxFail = static_cast<uint16_t>(v); }};
constexpr configParam kSourceAddr{0, kAny, nullptr,
                                  "Invalid traceroute session handle setting traceroute source.",
                                  [](traceRouteEntry *e, uint32_t v) { e->srcAddr = v; }};
constexpr configParam kDontFrag{
    0, kAny, nullptr, kInvalidHandle,
    [](traceRouteEntry *e, uint32_t v) { e->dontFrag = static_cast<int32_t>(v); }};

// Validates the handle under the caller's guard, for a change only when the caller may change
// the session. On failure logs the operation's own entry after the validation's "Invalid
// handle." and returns 1; without the table it returns 1 quietly.
int configEntry(const traceRouteLockGuard &guard, uint16_t handle, const char *badHandle,
                int line, traceRouteEntry **entry, bool change = false) {
  if (!guard.held) return 1;
  int bad = change ? traceRouteHandleToOwnEntry(handle, entry) : traceRouteHandleToEntry(handle, entry);
  if (bad != 0) {
    if (badHandle != nullptr) traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "%s", badHandle);
    return 1;
  }
  return 0;
}

// The range is checked before the handle, so a bad value never reaches the table.
int32_t configSet(const configParam &param, uint16_t handle, uint32_t value, int line) {
  if (value < param.min || value > param.max) {
    traceRouteLog(4, TRACEROUTE_UTIL_FILE, line, "%s", param.badValue);
    return 1;
  }
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  if (configEntry(guard, handle, param.badHandle, line, &e, true) != 0) return 1;
  param.store(e, value);
  return 0;
}

// A 16-bit getter: its trace line, then the field under the mutex, written only on success.
int32_t configGet16(uint16_t handle, uint16_t traceRouteEntry::*field, const char *op, int line,
                    uint16_t *out) {
  traceRouteLog(7, TRACEROUTE_UTIL_FILE, line, "%s %d: %s : \n", TRACEROUTE_UTIL_FILE, line, op);
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  if (configEntry(guard, handle, kInvalidHandle, line, &e) != 0) return 1;
  *out = e->*field;
  return 0;
}

}  // namespace

int32_t traceRouteDestAddrSet(uint16_t handle, uint32_t ipDa) {
  return configSet(kDestAddr, handle, ipDa, __LINE__);
}

int32_t traceRouteVrIdSet(uint16_t handle, uint16_t vrId) {
  return configSet(kVrId, handle, vrId, __LINE__);
}

int32_t traceRouteProbePerHopSet(uint16_t handle, uint16_t probePerHop) {
  return configSet(kProbePerHop, handle, probePerHop, __LINE__);
}

int32_t traceRouteProbeIntervalSet(uint16_t handle, uint16_t probeInterval) {
  return configSet(kProbeInterval, handle, probeInterval, __LINE__);
}

int32_t traceRouteProbeSizeSet(uint16_t handle, uint16_t probeSize) {
  return configSet(kProbeSize, handle, probeSize, __LINE__);
}

int32_t traceRouteDestPortSet(uint16_t handle, uint16_t port) {
  return configSet(kDestPort, handle, port, __LINE__);
}

int32_t traceRouteMaxTtlSet(uint16_t handle, uint16_t maxTtl) {
  return configSet(kMaxTtl, handle, maxTtl, __LINE__);
}

int32_t traceRouteInitTtlSet(uint16_t handle, uint16_t initTtl) {
  return configSet(kInitTtl, handle, initTtl, __LINE__);
}

int32_t traceRouteMaxFailSet(uint16_t handle, uint16_t maxFail) {
  return configSet(kMaxFail, handle, maxFail, __LINE__);
}

int32_t traceRouteSourceAddrSet(uint16_t handle, uint32_t srcAddr) {
  return configSet(kSourceAddr, handle, srcAddr, __LINE__);
}

int32_t traceRouteDontFragSet(uint16_t handle, int32_t dontFrag) {
  return configSet(kDontFrag, handle, static_cast<uint32_t>(dontFrag), __LINE__);
}

int32_t traceRouteDestAddrGet(uint16_t handle, uint32_t *ipDa) {
  traceRouteLockGuard guard;
  traceRouteEntry *e = nullptr;
  if (configEntry(guard, handle, nullptr, __LINE__, &e) != 0) return 1;
  *ipDa = e->ipDa;
  return 0;
}

int32_t traceRouteProbeSizeGet(uint16_t handle, uint16_t *probeSize) {
  return configGet16(handle, &traceRouteEntry::probeSize, "traceRouteProbeSizeGet", __LINE__,
                     probeSize);
}

int32_t traceRouteMaxTtlGet(uint16_t handle, uint16_t *maxTtl) {
  return configGet16(handle, &traceRouteEntry::maxTtl, "traceRouteMaxTtlGet", __LINE__, maxTtl);
}
