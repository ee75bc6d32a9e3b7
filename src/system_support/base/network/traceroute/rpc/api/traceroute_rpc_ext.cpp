// The extension function table (group 7): the probe history, the completion and the VRF of the
// traceroute service, one handler and one rpcsrvSpec record each, made from the layouts of
// traceroute_rpc_layout.h. Attached beside group 3 on the same server instance.
#include <algorithm>
#include <array>
#include <cstring>

#include "traceroute_api.h"
#include "traceroute_history.h"
#include "traceroute_rpc.h"
#include "traceroute_rpc_args.h"

static_assert(TR_RPC_VRF_NAME_LEN == sizeof vrfName, "the name room of the layout is the name's");

int32_t rpcsrv_traceRouteProbeHistoryGet(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_PROBE_HISTORY_GET;
  bufDesc *out = a[trArgAt<f, "records">];
  trOut<uint32_t> count(a[trArgAt<f, "count">]), lastOpen(a[trArgAt<f, "lastOpen">]),
      nextSeq(a[trArgAt<f, "nextSeq">]), lost(a[trArgAt<f, "lost">]);
  // Records are copied out whole: the client's buffer need not be aligned for them.
  std::array<traceRouteProbeRecord, TR_PROBE_HISTORY_LEN> records;
  uint32_t room = std::min<uint32_t>(out->size / TR_PROBE_RECORD_LEN, TR_PROBE_HISTORY_LEN);
  uint16_t handle = in16(a[trArgAt<f, "handle">]);
  uint32_t fromSeq = in32(a[trArgAt<f, "fromSeq">]);
  int32_t rc = traceRouteProbeHistoryGet(handle, fromSeq, records.data(), room, &count.v,
                                         &lastOpen.v, &nextSeq.v, &lost.v);
  if (rc == 0) memcpy(out->data, records.data(), size_t{count.v} * TR_PROBE_RECORD_LEN);
  return trResult(ret, rc);
}

int32_t rpcsrv_traceRouteCompletionGet(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_COMPLETION_GET;
  trOut<uint32_t> state(a[trArgAt<f, "state">]);
  trOut<int32_t> startErrno(a[trArgAt<f, "startErrno">]);
  return trResult(ret, traceRouteCompletionGet(in16(a[trArgAt<f, "handle">]), &state.v,
                                               &startErrno.v));
}

int32_t rpcsrv_traceRouteVrfGet(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_VRF_GET;
  trOut<uint32_t> id(a[trArgAt<f, "vrfId">]);
  return trResult(ret, traceRouteVrfGet(&id.v, a[trArgAt<f, "vrfName">]));
}

namespace {

constexpr rpcsrvSpec rpcsrv_traceRouteProbeHistoryGet_SPEC =
    trSpec(rpcsrv_traceRouteProbeHistoryGet, TR_L_PROBE_HISTORY_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteCompletionGet_SPEC =
    trSpec(rpcsrv_traceRouteCompletionGet, TR_L_COMPLETION_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteVrfGet_SPEC = trSpec(rpcsrv_traceRouteVrfGet, TR_L_VRF_GET);

// Slot n holds function n; slots 0 and 4..31 stay empty.
constexpr std::array<const rpcsrvSpec *, GENRPC_FTABLE_SIZE> kExtSpecs = {
    nullptr,
    &rpcsrv_traceRouteProbeHistoryGet_SPEC,  // 1
    &rpcsrv_traceRouteCompletionGet_SPEC,    // 2
    &rpcsrv_traceRouteVrfGet_SPEC,           // 3
};

// Slots 1..3 (the others are null as written above; a sanitizer build does not let a constant
// expression compare an address with null).
consteval bool extSlotsMatchLayouts() {
  for (size_t n = 1; n <= TR_EXT_FUNC_COUNT; n++) {
    if (!trSpecMatches(kExtSpecs[n], TR_EXT_LAYOUTS[n], static_cast<int32_t>(n))) return false;
  }
  return true;
}
static_assert(extSlotsMatchLayouts(), "group 7: each record sits in its layout's slot");

}  // namespace

const rpcsrvSpec *rpcsrv_traceRouteExt_ftable_g[GENRPC_FTABLE_SIZE];

rpcsrvFtable_t rpcsrvTraceRouteExtFtableInit(void) {
  for (size_t n = 0; n < kExtSpecs.size(); n++) rpcsrv_traceRouteExt_ftable_g[n] = kExtSpecs[n];
  return rpcsrv_traceRouteExt_ftable_g;
}
