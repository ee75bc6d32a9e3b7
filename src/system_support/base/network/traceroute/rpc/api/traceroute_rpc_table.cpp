// The traceroute RPC function table: one handler and one rpcsrvSpec record per
// session operation.
// The dispatcher has checked every argument against the record before a handler runs, so the
// handlers only unpack and call. Argument offsets are chosen by the client and need not be
// aligned: scalars go through aligned locals rather than typed pointers into the message.
#include <cstring>
#include <initializer_list>

#include "genrpc_defer.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_rpc.h"


namespace {

constexpr int16_t U16 = GENRPC_KIND_U16;
constexpr int16_t U32 = GENRPC_KIND_U32;
constexpr int16_t BUF = GENRPC_KIND_BUF;
constexpr uint32_t kKeyMayBeAbsent = (1u << 1) | (1u << 2);  // index and name of 1, 4 and 5
constexpr int32_t kKeyRoom = TRACEROUTE_KEY_LEN;            // a walk writes a whole key back

constexpr rpcsrvSpec trSpec(rpcsrvHandler_t handler, std::initializer_list<int16_t> kinds,
                            uint32_t absentOk = 0, int32_t bufMinLen = 0) {
  rpcsrvSpec s{};
  s.handler = handler;
  s.numArgs = static_cast<int32_t>(kinds.size());
  int i = 0;
  for (int16_t k : kinds) s.argKind[i++] = k;
  s.absentOk = absentOk;
  s.bufMinLen = bufMinLen;
  return s;
}

uint16_t in16(const bufDesc *d) {
  uint16_t v;
  memcpy(&v, d->data, sizeof v);
  return v;
}

uint32_t in32(const bufDesc *d) {
  uint32_t v;
  memcpy(&v, d->data, sizeof v);
  return v;
}

// An output (or in/out) scalar: loaded from the message, stored back when the handler ends, so
// that an operation that fails and writes nothing leaves the bytes as they came.
template <typename T>
struct trOut {
  bufDesc *d;
  T v;
  explicit trOut(bufDesc *desc) : d(desc) { memcpy(&v, d->data, sizeof v); }
  ~trOut() { memcpy(d->data, &v, sizeof v); }
  trOut(const trOut &) = delete;
  trOut &operator=(const trOut &) = delete;
};

// Arguments 3..15 of functions 4, 21 and 22.
struct trReqView {
  trOut<uint16_t> handle, vrId, probeSize, probePerHop, probeInterval, port, maxTtl, initTtl,
      maxFail;
  trOut<uint32_t> operStatus, ipDa, srcAddr;
  trOut<int32_t> dontFrag;
  explicit trReqView(bufDesc **a)
      : handle(a[3]), vrId(a[5]), probeSize(a[7]), probePerHop(a[8]), probeInterval(a[9]),
        port(a[11]), maxTtl(a[12]), initTtl(a[13]), maxFail(a[14]), operStatus(a[4]), ipDa(a[6]),
        srcAddr(a[15]), dontFrag(a[10]) {}
};

// Arguments 3..9 of functions 24 to 27.
struct trHopView {
  trOut<uint16_t> ttl;
  trOut<uint32_t> addr, minRtt, maxRtt, avgRtt;
  trOut<uint16_t> probeSent, probeRecvd;
  explicit trHopView(bufDesc **a)
      : ttl(a[3]), addr(a[4]), minRtt(a[5]), maxRtt(a[6]), avgRtt(a[7]), probeSent(a[8]),
        probeRecvd(a[9]) {}
};

int32_t trResult(uint8_t *retArea, int32_t rc) {
  memcpy(retArea, &rc, sizeof rc);
  return rc;
}

// Functions 4, 21 and 22: the two key buffers, then the request view.
using trReqViewOp = int32_t (*)(bufDesc *, bufDesc *, uint16_t *, uint32_t *, uint16_t *,
                                uint32_t *, uint16_t *, uint16_t *, uint16_t *, int32_t *,
                                uint16_t *, uint16_t *, uint16_t *, uint16_t *, uint32_t *);

int32_t trReqViewCall(trReqViewOp op, bufDesc **a, uint8_t *ret) {
  trReqView v(a);
  return trResult(ret, op(a[1], a[2], &v.handle.v, &v.operStatus.v, &v.vrId.v, &v.ipDa.v,
                          &v.probeSize.v, &v.probePerHop.v, &v.probeInterval.v, &v.dontFrag.v,
                          &v.port.v, &v.maxTtl.v, &v.initTtl.v, &v.maxFail.v, &v.srcAddr.v));
}

// Functions 24 and 25: the handle, the hop number (out, or in/out), then the hop view.
using trHopWalkOp = int32_t (*)(uint16_t, uint16_t *, uint16_t *, uint32_t *, uint32_t *,
                                uint32_t *, uint32_t *, uint16_t *, uint16_t *);

int32_t trHopWalkCall(trHopWalkOp op, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> hop(a[2]);
  trHopView v(a);
  return trResult(ret, op(in16(a[1]), &hop.v, &v.ttl.v, &v.addr.v, &v.minRtt.v, &v.maxRtt.v,
                          &v.avgRtt.v, &v.probeSent.v, &v.probeRecvd.v));
}

}  // namespace

int32_t rpcsrv_traceRouteAlloc(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> handle(a[4]);
  return trResult(ret, traceRouteAlloc(a[1], a[2], static_cast<int32_t>(in32(a[3])), &handle.v));
}

int32_t rpcsrv_traceRouteFree(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteFree(in16(a[1])));
}

int32_t rpcsrv_traceRouteSessionEnd(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteSessionEnd(in16(a[1])));
}

int32_t rpcsrv_traceRouteResultGet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall(traceRouteResultGet, a, ret);
}

int32_t rpcsrv_traceRouteHandleGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> handle(a[3]);
  return trResult(ret, traceRouteHandleGet(a[1], a[2], &handle.v));
}

int32_t rpcsrv_traceRouteDestAddrSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteDestAddrSet(in16(a[1]), in32(a[2])));
}

int32_t rpcsrv_traceRouteDestAddrGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint32_t> ipDa(a[2]);
  return trResult(ret, traceRouteDestAddrGet(in16(a[1]), &ipDa.v));
}

int32_t rpcsrv_traceRouteVrIdSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteVrIdSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteProbePerHopSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteProbePerHopSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteProbeIntervalSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteProbeIntervalSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteProbeSizeSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteProbeSizeSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteProbeSizeGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> size(a[2]);
  return trResult(ret, traceRouteProbeSizeGet(in16(a[1]), &size.v));
}

int32_t rpcsrv_traceRouteDestPortSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteDestPortSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteMaxTtlSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteMaxTtlSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteMaxTtlGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> maxTtl(a[2]);
  return trResult(ret, traceRouteMaxTtlGet(in16(a[1]), &maxTtl.v));
}

int32_t rpcsrv_traceRouteInitTtlSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteInitTtlSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteMaxFailSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteMaxFailSet(in16(a[1]), in16(a[2])));
}

int32_t rpcsrv_traceRouteSourceAddrSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteSourceAddrSet(in16(a[1]), in32(a[2])));
}

int32_t rpcsrv_traceRouteDontFragSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trResult(ret, traceRouteDontFragSet(in16(a[1]), static_cast<int32_t>(in32(a[2]))));
}

int32_t rpcsrv_traceRouteStart(uint32_t, bufDesc **a, uint8_t *ret) {
  uint16_t handle = in16(a[1]);
  // A synchronous start runs the whole trace: in a thread of its own, which runs this handler
  // again and replies when the trace is done, so that the receive thread goes on serving. One
  // worker per session slot at most; beyond, the start runs here as it always could.
  if (traceRouteStartIsSync(handle) && genrpcsrvDefer(TRACEROUTE_MAX_SESSIONS) == 0) return 0;
  return trResult(ret, traceRouteStart(handle));
}

int32_t rpcsrv_traceRouteGetFirst(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall(traceRouteGetFirst, a, ret);
}

int32_t rpcsrv_traceRouteGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall(traceRouteGetNext, a, ret);
}

int32_t rpcsrv_traceRouteSessionHandleGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint16_t> handle(a[3]);
  return trResult(ret, traceRouteSessionHandleGetNext(a[1], a[2], &handle.v));
}

int32_t rpcsrv_traceRouteHopGetFirst(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHopWalkCall(traceRouteHopGetFirst, a, ret);
}

int32_t rpcsrv_traceRouteHopGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHopWalkCall(traceRouteHopGetNext, a, ret);
}

int32_t rpcsrv_traceRouteHopGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trHopView v(a);
  return trResult(ret, traceRouteHopGet(in16(a[1]), in16(a[2]), &v.ttl.v, &v.addr.v, &v.minRtt.v,
                                        &v.maxRtt.v, &v.avgRtt.v, &v.probeSent.v,
                                        &v.probeRecvd.v));
}

int32_t rpcsrv_traceRouteHopGetEntry(uint32_t, bufDesc **a, uint8_t *ret) {
  trHopView v(a);
  trOut<uint16_t> status(a[10]), reserved(a[11]), code(a[12]);
  return trResult(ret, traceRouteHopGetEntry(in16(a[1]), in16(a[2]), &v.ttl.v, &v.addr.v,
                                             &v.minRtt.v, &v.maxRtt.v, &v.avgRtt.v,
                                             &v.probeSent.v, &v.probeRecvd.v, &status.v,
                                             &reserved.v, &code.v));
}

int32_t rpcsrv_traceRouteQuery(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint32_t> operStatus(a[2]);
  trOut<uint16_t> currTtl(a[3]), hopCount(a[4]), probeCount(a[5]), attempt(a[6]), success(a[7]);
  return trResult(ret, traceRouteQuery(in16(a[1]), &operStatus.v, &currTtl.v, &hopCount.v,
                                       &probeCount.v, &attempt.v, &success.v));
}

int32_t rpcsrv_traceRouteMaxSessionsGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint32_t> count(a[1]);
  return trResult(ret, traceRouteMaxSessionsGet(&count.v));
}

int32_t rpcsrv_traceRouteFlushDone(uint32_t, bufDesc **, uint8_t *ret) {
  return trResult(ret, traceRouteFlushDone());
}

namespace {

// Request view: handle, operStatus, vrId, ipDa, probeSize, probePerHop, probeInterval, dontFrag,
// port, maxTtl, initTtl, maxFail, srcAddr.
#define TR_REQ_VIEW U16, U32, U16, U32, U16, U16, U16, U32, U16, U16, U16, U16, U32
// Hop view: ttl, addr, minRtt, maxRtt, avgRtt, probeSent, probeRecvd.
#define TR_HOP_VIEW U16, U32, U32, U32, U32, U16, U16

constexpr rpcsrvSpec rpcsrv_traceRouteAlloc_SPEC =
    trSpec(rpcsrv_traceRouteAlloc, {U32, BUF, BUF, U32, U16}, kKeyMayBeAbsent);
constexpr rpcsrvSpec rpcsrv_traceRouteFree_SPEC = trSpec(rpcsrv_traceRouteFree, {U32, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteSessionEnd_SPEC =
    trSpec(rpcsrv_traceRouteSessionEnd, {U32, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteResultGet_SPEC =
    trSpec(rpcsrv_traceRouteResultGet, {U32, BUF, BUF, TR_REQ_VIEW}, kKeyMayBeAbsent);
constexpr rpcsrvSpec rpcsrv_traceRouteHandleGet_SPEC =
    trSpec(rpcsrv_traceRouteHandleGet, {U32, BUF, BUF, U16}, kKeyMayBeAbsent);
constexpr rpcsrvSpec rpcsrv_traceRouteDestAddrSet_SPEC =
    trSpec(rpcsrv_traceRouteDestAddrSet, {U32, U16, U32});
constexpr rpcsrvSpec rpcsrv_traceRouteDestAddrGet_SPEC =
    trSpec(rpcsrv_traceRouteDestAddrGet, {U32, U16, U32});
constexpr rpcsrvSpec rpcsrv_traceRouteVrIdSet_SPEC = trSpec(rpcsrv_traceRouteVrIdSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteProbePerHopSet_SPEC =
    trSpec(rpcsrv_traceRouteProbePerHopSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteProbeIntervalSet_SPEC =
    trSpec(rpcsrv_traceRouteProbeIntervalSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteProbeSizeSet_SPEC =
    trSpec(rpcsrv_traceRouteProbeSizeSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteProbeSizeGet_SPEC =
    trSpec(rpcsrv_traceRouteProbeSizeGet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteDestPortSet_SPEC =
    trSpec(rpcsrv_traceRouteDestPortSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteMaxTtlSet_SPEC = trSpec(rpcsrv_traceRouteMaxTtlSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteMaxTtlGet_SPEC = trSpec(rpcsrv_traceRouteMaxTtlGet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteInitTtlSet_SPEC =
    trSpec(rpcsrv_traceRouteInitTtlSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteMaxFailSet_SPEC =
    trSpec(rpcsrv_traceRouteMaxFailSet, {U32, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteSourceAddrSet_SPEC =
    trSpec(rpcsrv_traceRouteSourceAddrSet, {U32, U16, U32});
constexpr rpcsrvSpec rpcsrv_traceRouteDontFragSet_SPEC =
    trSpec(rpcsrv_traceRouteDontFragSet, {U32, U16, U32});
constexpr rpcsrvSpec rpcsrv_traceRouteStart_SPEC = trSpec(rpcsrv_traceRouteStart, {U32, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteGetFirst_SPEC =
    trSpec(rpcsrv_traceRouteGetFirst, {U32, BUF, BUF, TR_REQ_VIEW}, 0, kKeyRoom);
constexpr rpcsrvSpec rpcsrv_traceRouteGetNext_SPEC =
    trSpec(rpcsrv_traceRouteGetNext, {U32, BUF, BUF, TR_REQ_VIEW}, 0, kKeyRoom);
constexpr rpcsrvSpec rpcsrv_traceRouteSessionHandleGetNext_SPEC =
    trSpec(rpcsrv_traceRouteSessionHandleGetNext, {U32, BUF, BUF, U16}, 0, kKeyRoom);
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetFirst_SPEC =
    trSpec(rpcsrv_traceRouteHopGetFirst, {U32, U16, U16, TR_HOP_VIEW});
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetNext_SPEC =
    trSpec(rpcsrv_traceRouteHopGetNext, {U32, U16, U16, TR_HOP_VIEW});
constexpr rpcsrvSpec rpcsrv_traceRouteHopGet_SPEC =
    trSpec(rpcsrv_traceRouteHopGet, {U32, U16, U16, TR_HOP_VIEW});
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetEntry_SPEC =
    trSpec(rpcsrv_traceRouteHopGetEntry, {U32, U16, U16, TR_HOP_VIEW, U16, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteQuery_SPEC =
    trSpec(rpcsrv_traceRouteQuery, {U32, U16, U32, U16, U16, U16, U16, U16});
constexpr rpcsrvSpec rpcsrv_traceRouteMaxSessionsGet_SPEC =
    trSpec(rpcsrv_traceRouteMaxSessionsGet, {U32, U32});
constexpr rpcsrvSpec rpcsrv_traceRouteFlushDone_SPEC = trSpec(rpcsrv_traceRouteFlushDone, {U32});

#undef TR_REQ_VIEW
#undef TR_HOP_VIEW

// Slot n holds function n; slots 0 and 31 stay empty.
constexpr const rpcsrvSpec *kTraceRouteSpecs[GENRPC_FTABLE_SIZE] = {
    nullptr,
    &rpcsrv_traceRouteAlloc_SPEC,                 // 1
    &rpcsrv_traceRouteFree_SPEC,                  // 2
    &rpcsrv_traceRouteSessionEnd_SPEC,            // 3
    &rpcsrv_traceRouteResultGet_SPEC,             // 4
    &rpcsrv_traceRouteHandleGet_SPEC,             // 5
    &rpcsrv_traceRouteDestAddrSet_SPEC,           // 6
    &rpcsrv_traceRouteDestAddrGet_SPEC,           // 7
    &rpcsrv_traceRouteVrIdSet_SPEC,               // 8
    &rpcsrv_traceRouteProbePerHopSet_SPEC,        // 9
    &rpcsrv_traceRouteProbeIntervalSet_SPEC,      // 10
    &rpcsrv_traceRouteProbeSizeSet_SPEC,          // 11
    &rpcsrv_traceRouteProbeSizeGet_SPEC,          // 12
    &rpcsrv_traceRouteDestPortSet_SPEC,           // 13
    &rpcsrv_traceRouteMaxTtlSet_SPEC,             // 14
    &rpcsrv_traceRouteMaxTtlGet_SPEC,             // 15
    &rpcsrv_traceRouteInitTtlSet_SPEC,            // 16
    &rpcsrv_traceRouteMaxFailSet_SPEC,            // 17
    &rpcsrv_traceRouteSourceAddrSet_SPEC,         // 18
    &rpcsrv_traceRouteDontFragSet_SPEC,           // 19
    &rpcsrv_traceRouteStart_SPEC,                 // 20
    &rpcsrv_traceRouteGetFirst_SPEC,              // 21
    &rpcsrv_traceRouteGetNext_SPEC,               // 22
    &rpcsrv_traceRouteSessionHandleGetNext_SPEC,  // 23
    &rpcsrv_traceRouteHopGetFirst_SPEC,           // 24
    &rpcsrv_traceRouteHopGetNext_SPEC,            // 25
    &rpcsrv_traceRouteHopGet_SPEC,                // 26
    &rpcsrv_traceRouteHopGetEntry_SPEC,           // 27
    &rpcsrv_traceRouteQuery_SPEC,                 // 28
    &rpcsrv_traceRouteMaxSessionsGet_SPEC,        // 29
    &rpcsrv_traceRouteFlushDone_SPEC,             // 30
    nullptr,
};

static_assert(rpcsrv_traceRouteAlloc_SPEC.numArgs == 5 && rpcsrv_traceRouteResultGet_SPEC.numArgs == 16 &&
                  rpcsrv_traceRouteHopGetEntry_SPEC.numArgs == 13 &&
                  rpcsrv_traceRouteQuery_SPEC.numArgs == 8 && rpcsrv_traceRouteFlushDone_SPEC.numArgs == 1,
              "argument counts of the traceroute functions");

}  // namespace

const rpcsrvSpec *rpcsrv_traceRoute_ftable_g[GENRPC_FTABLE_SIZE];

rpcsrvFtable_t rpcsrvTraceRouteFtableInit(void) {
  for (int32_t n = 1; n <= 30; n++) rpcsrv_traceRoute_ftable_g[n] = kTraceRouteSpecs[n];
  return rpcsrv_traceRoute_ftable_g;
}
