// The traceroute RPC function table: one handler and one rpcsrvSpec record per
// session operation, the records made from the layouts of traceroute_rpc_layout.h.
// The dispatcher has checked every argument against the record before a handler runs, so the
// handlers only unpack and call; they find each argument by its name in the layout, so a layout
// that changes cannot leave a handler reading the wrong argument. Argument offsets are chosen by
// the client and need not be aligned: scalars go through aligned locals rather than typed
// pointers into the message.
#include <cstring>
#include <string_view>

#include "genrpc_defer.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_rpc.h"
#include "traceroute_rpc_args.h"

// Each handler binds its argument descriptors to trOut locals or reads them with in16 and in32,
// calls the traceRoute function of its operation and passes the result to trResult together with
// ret. Operations with the same argument shape share a template that takes the function's layout
// as a template argument, so argument positions are settled while compiling. The records below
// pair handlers with layouts and fill a constant table by function number, which a static_assert
// compares with the layouts. rpcsrvTraceRouteFtableInit copies that table into the global one and
// returns it; until then the global slots are null.
static_assert(TR_RPC_KEY_LEN == TRACEROUTE_KEY_LEN, "the key room of the layouts is the table's");

namespace {

// The request view of functions 4, 21 and 22.
struct trReqView {
  // The nine 16-bit fields share one declaration by type, not by position in the message. Each is
  // bound by name in the constructor, so reordering them here changes nothing for a client.
  trOut<uint16_t> handle, vrId, probeSize, probePerHop, probeInterval, port, maxTtl, initTtl,
      maxFail;
  trOut<uint32_t> operStatus, ipDa, srcAddr;
  // Signed, unlike the other 32-bit fields, because trReqViewOp takes an int32_t pointer in this
  // place.
  trOut<int32_t> dontFrag;
  // trReqAt takes a field name but no function layout, unlike trArgAt. One set of positions
  // therefore serves functions 4, 21 and 22, and their layouts must keep the view in the same
  // place.
  explicit trReqView(bufDesc **a)
      : handle(a[trReqAt<"handle">]), vrId(a[trReqAt<"vrId">]), probeSize(a[trReqAt<"probeSize">]),
        probePerHop(a[trReqAt<"probePerHop">]), probeInterval(a[trReqAt<"probeInterval">]),
        port(a[trReqAt<"port">]), maxTtl(a[trReqAt<"maxTtl">]), initTtl(a[trReqAt<"initTtl">]),
        maxFail(a[trReqAt<"maxFail">]), operStatus(a[trReqAt<"operStatus">]), ipDa(a[trReqAt<"ipDa">]),
        srcAddr(a[trReqAt<"srcAddr">]), dontFrag(a[trReqAt<"dontFrag">]) {}
};

// The hop view of functions 24 to 27.
struct trHopView {
  trOut<uint16_t> ttl;
  trOut<uint32_t> addr, minRtt, maxRtt, avgRtt;
  trOut<uint16_t> probeSent, probeRecvd;
  // As with trReqAt, the positions do not depend on the function, so the layouts of functions 24
  // to 27 must all hold the hop view at the same positions. Arguments outside the view, such as
  // hopIndex, are looked up per function with trArgAt.
  explicit trHopView(bufDesc **a)
      : ttl(a[trHopAt<"ttl">]), addr(a[trHopAt<"addr">]), minRtt(a[trHopAt<"minRtt">]),
        maxRtt(a[trHopAt<"maxRtt">]), avgRtt(a[trHopAt<"avgRtt">]), probeSent(a[trHopAt<"probeSent">]),
        probeRecvd(a[trHopAt<"probeRecvd">]) {}
};

// Functions 4, 21 and 22: the two key buffers, then the request view.
using trReqViewOp = int32_t (*)(bufDesc *, bufDesc *, uint16_t *, uint32_t *, uint16_t *,
                                uint32_t *, uint16_t *, uint16_t *, uint16_t *, int32_t *,
                                uint16_t *, uint16_t *, uint16_t *, uint16_t *, uint32_t *);

// F supplies the positions of the two key buffers. The three operations have one signature, so the
// compiler accepts any of them with any of the three layouts; the handler must name the pair that
// belongs together.
template <const trFuncLayout &F>
int32_t trReqViewCall(trReqViewOp op, bufDesc **a, uint8_t *ret) {
  // Must stay alive across the call, since op receives pointers to its members.
  trReqView v(a);
  // The order follows trReqViewOp, not the view's declaration. The four pointers from port to
  // maxFail have the same type, so swapping two of them would still compile and hand the client
  // swapped values.
  return trResult(ret, op(a[trArgAt<F, "index">], a[trArgAt<F, "name">], &v.handle.v,
                          &v.operStatus.v, &v.vrId.v, &v.ipDa.v, &v.probeSize.v,
                          &v.probePerHop.v, &v.probeInterval.v, &v.dontFrag.v, &v.port.v,
                          &v.maxTtl.v, &v.initTtl.v, &v.maxFail.v, &v.srcAddr.v));
}

// Functions 24 and 25: the handle, the hop number (out, or in/out), then the hop view.
using trHopWalkOp = int32_t (*)(uint16_t, uint16_t *, uint16_t *, uint32_t *, uint32_t *,
                                uint32_t *, uint32_t *, uint16_t *, uint16_t *);

// Shared by both steps of the walk because their signatures agree, although traceRouteHopGetFirst
// ignores the incoming hop number and traceRouteHopGetNext depends on it.
template <const trFuncLayout &F>
int32_t trHopWalkCall(trHopWalkOp op, bufDesc **a, uint8_t *ret) {
  // For function 25 this is the client's position as well as the result: traceRouteHopGetNext
  // reads it before storing the new one. With hop 5 passed in and currHopCount 9, hop 6 comes
  // back; with hop 9 passed in the walk has ended and the call returns 1.
  trOut<uint16_t> hop(a[trArgAt<F, "hopIndex">]);
  trHopView v(a);
  return trResult(ret, op(in16(a[trArgAt<F, "handle">]), &hop.v, &v.ttl.v, &v.addr.v,
                          &v.minRtt.v, &v.maxRtt.v, &v.avgRtt.v, &v.probeSent.v,
                          &v.probeRecvd.v));
}

// The functions of a handle alone, and of a handle and one value.
template <const trFuncLayout &F>
int32_t trHandleCall(int32_t (*op)(uint16_t), bufDesc **a, uint8_t *ret) {
  // Serves functions 2, 3 and 20, whose operations take the handle by value and give back nothing
  // but their result.
  return trResult(ret, op(in16(a[trArgAt<F, "handle">])));
}

// T is deduced from the setter's second parameter, so the setter's own signature decides how many
// bytes are read from the message. A setter whose parameter changes width no longer agrees with
// its layout and fails the assertion below.
template <const trFuncLayout &F, typename T>
int32_t trSetCall(int32_t (*op)(uint16_t, T), bufDesc **a, uint8_t *ret) {
  // The value is taken as the last argument instead of by name, since its name differs from setter
  // to setter. With numArgs 3 the index is 2.
  constexpr int32_t value = F.numArgs - 1;
  // Only the size of T is compared, so the int32_t of traceRouteDontFragSet passes as
  // GENRPC_KIND_U32. The direction check keeps a getter's layout from being used with a setter.
  static_assert(F.numArgs == 3 && F.args[value].dir == TR_ARG_IN &&
                F.args[value].kind == (sizeof(T) == 2 ? GENRPC_KIND_U16 : GENRPC_KIND_U32));
  T v;
  // Copies the 2 or 4 bytes that the assertion ties to the argument's kind. The bits are taken as
  // they stand, so a dontFrag of -1 reaches the setter as -1.
  memcpy(&v, a[value]->data, sizeof v);
  return trResult(ret, op(in16(a[trArgAt<F, "handle">]), v));
}

// The mirror of trSetCall: T comes from the type the getter's pointer refers to, and the value is
// again the last argument.
template <const trFuncLayout &F, typename T>
int32_t trGetCall(int32_t (*op)(uint16_t, T *), bufDesc **a, uint8_t *ret) {
  constexpr int32_t value = F.numArgs - 1;
  // Requires an output argument here, so pairing a getter with a setter's layout stops the build.
  static_assert(F.numArgs == 3 && F.args[value].dir == TR_ARG_OUT &&
                F.args[value].kind == (sizeof(T) == 2 ? GENRPC_KIND_U16 : GENRPC_KIND_U32));
  // The getters of functions 7, 12 and 15 store through the pointer only on success; after a
  // failure out.v still has the value it was constructed with.
  trOut<T> out(a[value]);
  return trResult(ret, op(in16(a[trArgAt<F, "handle">]), &out.v));
}

}  // namespace

int32_t rpcsrv_traceRouteAlloc(uint32_t, bufDesc **a, uint8_t *ret) {
  // A constexpr reference to the layout object, which is what allows f to be used as the template
  // argument of trArgAt.
  constexpr const trFuncLayout &f = TR_L_ALLOC;
  trOut<uint16_t> handle(a[trArgAt<f, "handle">]);
  // The key buffers are passed on as descriptors, not as text, so traceRouteAlloc sees their sizes
  // as well as their data. The mode is cast because traceRouteAlloc takes it signed.
  return trResult(ret, traceRouteAlloc(a[trArgAt<f, "index">], a[trArgAt<f, "name">],
                                       static_cast<int32_t>(in32(a[trArgAt<f, "mode">])),
                                       &handle.v));
}

int32_t rpcsrv_traceRouteFree(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHandleCall<TR_L_FREE>(traceRouteFree, a, ret);
}

int32_t rpcsrv_traceRouteSessionEnd(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHandleCall<TR_L_SESSION_END>(traceRouteSessionEnd, a, ret);
}

int32_t rpcsrv_traceRouteResultGet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall<TR_L_RESULT_GET>(traceRouteResultGet, a, ret);
}

int32_t rpcsrv_traceRouteHandleGet(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_HANDLE_GET;
  // Purely a result: the session is found by the two key buffers, and its handle is what the other
  // per-session functions take.
  trOut<uint16_t> handle(a[trArgAt<f, "handle">]);
  return trResult(ret, traceRouteHandleGet(a[trArgAt<f, "index">], a[trArgAt<f, "name">],
                                           &handle.v));
}

// Every 32-bit address is accepted. The call returns 1 when the table is not available, the handle
// is bad or the caller may not change the session, which holds for the other setters too.
int32_t rpcsrv_traceRouteDestAddrSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_DEST_ADDR_SET>(traceRouteDestAddrSet, a, ret);
}

// Unlike the setters, the getters look the handle up without the check that the caller may change
// the session.
int32_t rpcsrv_traceRouteDestAddrGet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trGetCall<TR_L_DEST_ADDR_GET>(traceRouteDestAddrGet, a, ret);
}

// Accepts 0 to 63. A value of 64 is logged and refused before the handle is looked at, so a bad
// value with a bad handle reports the value.
int32_t rpcsrv_traceRouteVrIdSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_VR_ID_SET>(traceRouteVrIdSet, a, ret);
}

// Accepts 1 to 10.
int32_t rpcsrv_traceRouteProbePerHopSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_PROBE_PER_HOP_SET>(traceRouteProbePerHopSet, a, ret);
}

// Takes 1 to 60 seconds and stores microseconds: 5 becomes 5000000. The largest product, 60000000,
// fits the 32-bit multiplication.
int32_t rpcsrv_traceRouteProbeIntervalSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_PROBE_INTERVAL_SET>(traceRouteProbeIntervalSet, a, ret);
}

// Accepts 0 up to TRACEROUTE_PROBE_SIZE_MAX.
int32_t rpcsrv_traceRouteProbeSizeSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_PROBE_SIZE_SET>(traceRouteProbeSizeSet, a, ret);
}

int32_t rpcsrv_traceRouteProbeSizeGet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trGetCall<TR_L_PROBE_SIZE_GET>(traceRouteProbeSizeGet, a, ret);
}

// Port 0 is the one 16-bit value refused. A bad handle gets no log entry from the setter itself,
// only the validation's.
int32_t rpcsrv_traceRouteDestPortSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_DEST_PORT_SET>(traceRouteDestPortSet, a, ret);
}

// Accepts 1 to 255. The value is not compared with the initial TTL, so this and
// traceRouteInitTtlSet can be called in either order.
int32_t rpcsrv_traceRouteMaxTtlSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_MAX_TTL_SET>(traceRouteMaxTtlSet, a, ret);
}

int32_t rpcsrv_traceRouteMaxTtlGet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trGetCall<TR_L_MAX_TTL_GET>(traceRouteMaxTtlGet, a, ret);
}

// Accepts 0 to 255 and also moves currTtl and the TTL of hop slot 0, so the session's next probe
// TTL changes with it.
int32_t rpcsrv_traceRouteInitTtlSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_INIT_TTL_SET>(traceRouteInitTtlSet, a, ret);
}

// Accepts 0 to 255; unlike the maximum TTL, 0 is a valid setting.
int32_t rpcsrv_traceRouteMaxFailSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_MAX_FAIL_SET>(traceRouteMaxFailSet, a, ret);
}

int32_t rpcsrv_traceRouteSourceAddrSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_SOURCE_ADDR_SET>(traceRouteSourceAddrSet, a, ret);
}

// Any 32-bit value is accepted and stored unchanged; it is not reduced to 0 or 1.
int32_t rpcsrv_traceRouteDontFragSet(uint32_t, bufDesc **a, uint8_t *ret) {
  return trSetCall<TR_L_DONT_FRAG_SET>(traceRouteDontFragSet, a, ret);
}

// The handle is tested before a worker is asked for, so an asynchronous start takes no worker. The
// worker's run passes the same test again and reaches the start below when genrpcsrvDefer returns
// nonzero there.
int32_t rpcsrv_traceRouteStart(uint32_t, bufDesc **a, uint8_t *ret) {
  // A synchronous start runs the whole trace: in a thread of its own, which runs this handler
  // again and replies when the trace is done, so that the receive thread goes on serving. At
  // most as many workers as session slots; beyond, the start runs here as it always could.
  if (traceRouteStartIsSync(in16(a[trArgAt<TR_L_START, "handle">])) &&
      genrpcsrvDefer(TRACEROUTE_MAX_SESSIONS) == 0) {
    // Leaves ret unwritten: the result of the trace is not known yet, and the worker's run of this
    // handler fills it in.
    return 0;
  }
  // Reached by an asynchronous start, by the worker's run of a synchronous one, and by a
  // synchronous start for which genrpcsrvDefer gave no worker.
  return trHandleCall<TR_L_START>(traceRouteStart, a, ret);
}

int32_t rpcsrv_traceRouteGetFirst(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall<TR_L_GET_FIRST>(traceRouteGetFirst, a, ret);
}

int32_t rpcsrv_traceRouteGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  return trReqViewCall<TR_L_GET_NEXT>(traceRouteGetNext, a, ret);
}

int32_t rpcsrv_traceRouteSessionHandleGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_SESSION_HANDLE_GET_NEXT;
  trOut<uint16_t> handle(a[trArgAt<f, "handle">]);
  return trResult(ret, traceRouteSessionHandleGetNext(a[trArgAt<f, "index">],
                                                      a[trArgAt<f, "name">], &handle.v));
}

// Begins at the oldest hop the ring still holds. With currHopCount 40 that is hop 11, since 40 -
// 29 = 11; below 29 it is hop 0.
int32_t rpcsrv_traceRouteHopGetFirst(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHopWalkCall<TR_L_HOP_GET_FIRST>(traceRouteHopGetFirst, a, ret);
}

// A client that has fallen behind is moved forward, not refused: with currHopCount 40, passing hop
// 5 returns hop 11, so the hops between are skipped. A failed step leaves the client's position as
// it was.
int32_t rpcsrv_traceRouteHopGetNext(uint32_t, bufDesc **a, uint8_t *ret) {
  return trHopWalkCall<TR_L_HOP_GET_NEXT>(traceRouteHopGetNext, a, ret);
}

// The hop number is input here, so it is read by value, unlike in the walk. A hop above
// currHopCount returns 1 without a log entry, so a client can poll for the next hop.
int32_t rpcsrv_traceRouteHopGet(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET;
  trHopView v(a);
  return trResult(ret, traceRouteHopGet(in16(a[trArgAt<f, "handle">]),
                                        in16(a[trArgAt<f, "hopIndex">]), &v.ttl.v, &v.addr.v,
                                        &v.minRtt.v, &v.maxRtt.v, &v.avgRtt.v, &v.probeSent.v,
                                        &v.probeRecvd.v));
}

// Differs from function 26 in its three extra results and in logging a request for a hop above
// currHopCount.
int32_t rpcsrv_traceRouteHopGetEntry(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET_ENTRY;
  trHopView v(a);
  // These three are not part of the shared hop view, so they are bound through this function's own
  // layout.
  trOut<uint16_t> status(a[trArgAt<f, "status">]), reserved(a[trArgAt<f, "reserved">]),
      code(a[trArgAt<f, "code">]);
  return trResult(ret, traceRouteHopGetEntry(in16(a[trArgAt<f, "handle">]),
                                             in16(a[trArgAt<f, "hopIndex">]), &v.ttl.v,
                                             &v.addr.v, &v.minRtt.v, &v.maxRtt.v, &v.avgRtt.v,
                                             &v.probeSent.v, &v.probeRecvd.v, &status.v,
                                             &reserved.v, &code.v));
}

int32_t rpcsrv_traceRouteQuery(uint32_t, bufDesc **a, uint8_t *ret) {
  constexpr const trFuncLayout &f = TR_L_QUERY;
  trOut<uint32_t> operStatus(a[trArgAt<f, "operStatus">]);
  trOut<uint16_t> currTtl(a[trArgAt<f, "currTtl">]), hopCount(a[trArgAt<f, "currHopCount">]),
      probeCount(a[trArgAt<f, "currProbeCount">]), attempt(a[trArgAt<f, "testAttempt">]),
      success(a[trArgAt<f, "testSuccess">]);
  // The last five pointers are all uint16_t, so their order must follow traceRouteQuery's
  // parameters by hand; the compiler would accept any other order.
  return trResult(ret, traceRouteQuery(in16(a[trArgAt<f, "handle">]), &operStatus.v, &currTtl.v,
                                       &hopCount.v, &probeCount.v, &attempt.v, &success.v));
}

// Takes neither key nor handle, so it can be answered without a session.
int32_t rpcsrv_traceRouteMaxSessionsGet(uint32_t, bufDesc **a, uint8_t *ret) {
  trOut<uint32_t> count(a[trArgAt<TR_L_MAX_SESSIONS_GET, "count">]);
  return trResult(ret, traceRouteMaxSessionsGet(&count.v));
}

// Reads no argument, which is why the descriptor array is unnamed.
int32_t rpcsrv_traceRouteFlushDone(uint32_t, bufDesc **, uint8_t *ret) {
  return trResult(ret, traceRouteFlushDone());
}

namespace {

// Each record pairs a handler with its layout. All handlers have the same signature, so the types
// do not show a mismatch; the layout named here must be the one the handler uses to find its
// arguments. The records are constexpr objects at namespace scope, so the table can hold their
// addresses for the life of the process.
constexpr rpcsrvSpec rpcsrv_traceRouteAlloc_SPEC = trSpec(rpcsrv_traceRouteAlloc, TR_L_ALLOC);
constexpr rpcsrvSpec rpcsrv_traceRouteFree_SPEC = trSpec(rpcsrv_traceRouteFree, TR_L_FREE);
constexpr rpcsrvSpec rpcsrv_traceRouteSessionEnd_SPEC =
    trSpec(rpcsrv_traceRouteSessionEnd, TR_L_SESSION_END);
constexpr rpcsrvSpec rpcsrv_traceRouteResultGet_SPEC =
    trSpec(rpcsrv_traceRouteResultGet, TR_L_RESULT_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteHandleGet_SPEC =
    trSpec(rpcsrv_traceRouteHandleGet, TR_L_HANDLE_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteDestAddrSet_SPEC =
    trSpec(rpcsrv_traceRouteDestAddrSet, TR_L_DEST_ADDR_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteDestAddrGet_SPEC =
    trSpec(rpcsrv_traceRouteDestAddrGet, TR_L_DEST_ADDR_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteVrIdSet_SPEC = trSpec(rpcsrv_traceRouteVrIdSet, TR_L_VR_ID_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteProbePerHopSet_SPEC =
    trSpec(rpcsrv_traceRouteProbePerHopSet, TR_L_PROBE_PER_HOP_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteProbeIntervalSet_SPEC =
    trSpec(rpcsrv_traceRouteProbeIntervalSet, TR_L_PROBE_INTERVAL_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteProbeSizeSet_SPEC =
    trSpec(rpcsrv_traceRouteProbeSizeSet, TR_L_PROBE_SIZE_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteProbeSizeGet_SPEC =
    trSpec(rpcsrv_traceRouteProbeSizeGet, TR_L_PROBE_SIZE_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteDestPortSet_SPEC =
    trSpec(rpcsrv_traceRouteDestPortSet, TR_L_DEST_PORT_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteMaxTtlSet_SPEC =
    trSpec(rpcsrv_traceRouteMaxTtlSet, TR_L_MAX_TTL_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteMaxTtlGet_SPEC =
    trSpec(rpcsrv_traceRouteMaxTtlGet, TR_L_MAX_TTL_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteInitTtlSet_SPEC =
    trSpec(rpcsrv_traceRouteInitTtlSet, TR_L_INIT_TTL_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteMaxFailSet_SPEC =
    trSpec(rpcsrv_traceRouteMaxFailSet, TR_L_MAX_FAIL_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteSourceAddrSet_SPEC =
    trSpec(rpcsrv_traceRouteSourceAddrSet, TR_L_SOURCE_ADDR_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteDontFragSet_SPEC =
    trSpec(rpcsrv_traceRouteDontFragSet, TR_L_DONT_FRAG_SET);
constexpr rpcsrvSpec rpcsrv_traceRouteStart_SPEC = trSpec(rpcsrv_traceRouteStart, TR_L_START);
constexpr rpcsrvSpec rpcsrv_traceRouteGetFirst_SPEC =
    trSpec(rpcsrv_traceRouteGetFirst, TR_L_GET_FIRST);
constexpr rpcsrvSpec rpcsrv_traceRouteGetNext_SPEC = trSpec(rpcsrv_traceRouteGetNext, TR_L_GET_NEXT);
constexpr rpcsrvSpec rpcsrv_traceRouteSessionHandleGetNext_SPEC =
    trSpec(rpcsrv_traceRouteSessionHandleGetNext, TR_L_SESSION_HANDLE_GET_NEXT);
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetFirst_SPEC =
    trSpec(rpcsrv_traceRouteHopGetFirst, TR_L_HOP_GET_FIRST);
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetNext_SPEC =
    trSpec(rpcsrv_traceRouteHopGetNext, TR_L_HOP_GET_NEXT);
constexpr rpcsrvSpec rpcsrv_traceRouteHopGet_SPEC = trSpec(rpcsrv_traceRouteHopGet, TR_L_HOP_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteHopGetEntry_SPEC =
    trSpec(rpcsrv_traceRouteHopGetEntry, TR_L_HOP_GET_ENTRY);
constexpr rpcsrvSpec rpcsrv_traceRouteQuery_SPEC = trSpec(rpcsrv_traceRouteQuery, TR_L_QUERY);
constexpr rpcsrvSpec rpcsrv_traceRouteMaxSessionsGet_SPEC =
    trSpec(rpcsrv_traceRouteMaxSessionsGet, TR_L_MAX_SESSIONS_GET);
constexpr rpcsrvSpec rpcsrv_traceRouteFlushDone_SPEC =
    trSpec(rpcsrv_traceRouteFlushDone, TR_L_FLUSH_DONE);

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

// Each filled slot's record is made from the layout of that slot's function (slots 0 and 31 are
// null as written above).
constexpr bool trSpecsMatchLayouts() {
  for (int32_t n = 1; n <= TR_RPC_FUNC_COUNT; n++) {
    // The function number goes in next to the layout, so both are compared with the record. This
    // loop and the one in rpcsrvTraceRouteFtableInit share their bound: a new function needs
    // TR_RPC_FUNC_COUNT raised, or its slot is neither checked nor published.
    if (!trSpecMatches(kTraceRouteSpecs[n], TR_RPC_LAYOUTS[static_cast<size_t>(n)], n)) return false;
  }
  return true;
}
// Evaluated while compiling, so two exchanged entries, say 14 and 15, stop the build instead of
// answering one function's number with the other's handler.
static_assert(trSpecsMatchLayouts(), "slot n holds the record of function n's layout");

}  // namespace

// Has static storage, so all slots start as null; slots 0 and 31 are not written by the init and
// remain so.
const rpcsrvSpec *rpcsrv_traceRoute_ftable_g[GENRPC_FTABLE_SIZE];

// Copies the pointers, not the records, and returns the global array itself, so there is nothing
// for the caller to free. A second call stores the same pointers again.
rpcsrvFtable_t rpcsrvTraceRouteFtableInit(void) {
  for (int32_t n = 1; n <= TR_RPC_FUNC_COUNT; n++) rpcsrv_traceRoute_ftable_g[n] = kTraceRouteSpecs[n];
  return rpcsrv_traceRoute_ftable_g;
}
