// Typed calls of the traceroute RPC functions (groups 3 and 7). Every request is laid out from
// its function's layout in traceroute_rpc_layout.h, so a call cannot send other arguments than
// the server's record expects.
//
//   genrpcClient c;
//   c.connect(5);                                       // the traceroute service of VRF 5
//   uint16_t h;
//   genrpcOutcome o = trcAlloc(c, "ops", "t1", 0, h);   // o.ok(): the service answered
//   if (o.ok() && o.result == 0) trcStart(c, h);        // o.result: the function's result code
//
// Every call returns the genrpcOutcome of its request; its outputs are written only when ok().
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "genrpc_client.h"
#include "traceroute_rpc_layout.h"

// ---- Requests from a layout ----

// One input argument (an in or in/out argument of the layout): a scalar value or a text.
struct trcInput {
  uint32_t value = 0;
  std::string_view text;
};

// The arguments after argument 0 of function f: the inputs in their order in the layout (missing
// ones are 0 or ""), every output 0; buffers get the layout's room, binary ones are zero bytes.
std::vector<genrpcArg> trcArgs(const trFuncLayout &f, const std::vector<trcInput> &inputs);
// Sends the arguments to f's group and function.
genrpcOutcome trcCall(genrpcClient &c, const trFuncLayout &f, std::vector<genrpcArg> &args,
                      int timeoutMs = 5000);

// The kind an input of type V stands for: uint16_t, uint32_t or int32_t, or text.
template <typename V>
consteval int16_t trcKindOf() {
  if constexpr (std::is_same_v<V, uint16_t>) return GENRPC_KIND_U16;
  if constexpr (std::is_same_v<V, uint32_t> || std::is_same_v<V, int32_t>) return GENRPC_KIND_U32;
  if constexpr (std::is_convertible_v<const V &, std::string_view>) return GENRPC_KIND_BUF;
  return GENRPC_KIND_NONE;
}

// Kind of the k-th input of f; GENRPC_KIND_NONE past the last one.
consteval int16_t trcInputKind(const trFuncLayout &f, size_t k) {
  for (int32_t i = 1; i < f.numArgs; i++) {
    const trArg &a = f.args[static_cast<size_t>(i)];
    if (a.dir != TR_ARG_OUT && k-- == 0) return a.kind;
  }
  return GENRPC_KIND_NONE;
}

consteval size_t trcInputCount(const trFuncLayout &f) {
  size_t n = 0;
  for (int32_t i = 1; i < f.numArgs; i++) n += f.args[static_cast<size_t>(i)].dir != TR_ARG_OUT;
  return n;
}

template <const trFuncLayout &F, typename... V, size_t... K>
consteval bool trcInputsFit(std::index_sequence<K...>) {
  return ((trcKindOf<V>() == trcInputKind(F, K)) && ...);
}

inline trcInput trcInputOf(uint16_t v) { return {v, {}}; }
inline trcInput trcInputOf(uint32_t v) { return {v, {}}; }
inline trcInput trcInputOf(int32_t v) { return {static_cast<uint32_t>(v), {}}; }
inline trcInput trcInputOf(std::string_view t) { return {0, t}; }

// True when V... are exactly the inputs of F, in number and kind.
template <const trFuncLayout &F, typename... V>
inline constexpr bool trcInputsMatch =
    sizeof...(V) == trcInputCount(F) && trcInputsFit<F, V...>(std::index_sequence_for<V...>{});

// The request of function F from exactly its inputs, each of its argument's type: a wrong count
// or kind does not compile.
template <const trFuncLayout &F, typename... V>
  requires trcInputsMatch<F, V...>
std::vector<genrpcArg> trcRequest(const V &...in) {
  return trcArgs(F, {trcInputOf(in)...});
}

// Output I of function F from the decoded arguments: uint16_t, uint32_t, the text, or the bytes
// of a binary buffer. Reading an input-only argument does not compile.
template <const trFuncLayout &F, int32_t I>
auto trcOut(const std::vector<genrpcArg> &args) {
  static_assert(I >= 1 && I < F.numArgs && F.args[I].dir != TR_ARG_IN, "not an output");
  const genrpcArg &a = args[static_cast<size_t>(I - 1)];
  if constexpr (F.args[I].kind == GENRPC_KIND_U16) {
    return static_cast<uint16_t>(a.value);
  } else if constexpr (F.args[I].kind == GENRPC_KIND_U32) {
    return a.value;
  } else if constexpr (F.args[I].raw) {
    return a.data;
  } else {
    return a.text;
  }
}

// ---- Records of the outputs ----

struct trcKey {
  std::string index;
  std::string name;
};

// The request view of a session (functions 4, 21, 22).
struct trcRequestView {
  uint16_t handle = 0;
  uint32_t operStatus = 0;
  uint16_t vrId = 0;
  uint32_t ipDa = 0;  // host order
  uint16_t probeSize = 0;
  uint16_t probePerHop = 0;
  uint16_t probeInterval = 0;  // seconds
  int32_t dontFrag = 0;
  uint16_t port = 0;
  uint16_t maxTtl = 0;
  uint16_t initTtl = 0;
  uint16_t maxFail = 0;
  uint32_t srcAddr = 0;  // host order, 0 for none
};

// One hop (functions 24 to 27); times in microseconds.
struct trcHopView {
  uint16_t ttl = 0;
  uint32_t addr = 0;  // host order, 0 while nobody answered
  uint32_t minRtt = 0;
  uint32_t maxRtt = 0;
  uint32_t avgRtt = 0;
  uint16_t probeSent = 0;
  uint16_t probeRecvd = 0;
};

// The extended hop view of function 27.
struct trcHopEntry {
  trcHopView hop;
  uint16_t status = 0;
  uint16_t reserved = 0;
  uint16_t code = 0;  // the response code character
};

// The progress view of function 28.
struct trcProgress {
  uint32_t operStatus = 0;
  uint16_t currTtl = 0;
  uint16_t currHopCount = 0;
  uint16_t currProbeCount = 0;
  uint16_t testAttempt = 0;
  uint16_t testSuccess = 0;
};

// ---- Group 3 ----

genrpcOutcome trcAlloc(genrpcClient &c, std::string_view index, std::string_view name,
                       int32_t mode, uint16_t &handle, int timeoutMs = 5000);
genrpcOutcome trcFree(genrpcClient &c, uint16_t handle, int timeoutMs = 5000);
genrpcOutcome trcSessionEnd(genrpcClient &c, uint16_t handle, int timeoutMs = 5000);
genrpcOutcome trcResultGet(genrpcClient &c, std::string_view index, std::string_view name,
                           trcRequestView &out, int timeoutMs = 5000);
genrpcOutcome trcHandleGet(genrpcClient &c, std::string_view index, std::string_view name,
                           uint16_t &handle, int timeoutMs = 5000);
genrpcOutcome trcDestAddrSet(genrpcClient &c, uint16_t handle, uint32_t ipDa, int timeoutMs = 5000);
genrpcOutcome trcDestAddrGet(genrpcClient &c, uint16_t handle, uint32_t &ipDa, int timeoutMs = 5000);
genrpcOutcome trcVrIdSet(genrpcClient &c, uint16_t handle, uint16_t vrId, int timeoutMs = 5000);
genrpcOutcome trcProbePerHopSet(genrpcClient &c, uint16_t handle, uint16_t probePerHop,
                                int timeoutMs = 5000);
genrpcOutcome trcProbeIntervalSet(genrpcClient &c, uint16_t handle, uint16_t seconds,
                                  int timeoutMs = 5000);
genrpcOutcome trcProbeSizeSet(genrpcClient &c, uint16_t handle, uint16_t probeSize,
                              int timeoutMs = 5000);
genrpcOutcome trcProbeSizeGet(genrpcClient &c, uint16_t handle, uint16_t &probeSize,
                              int timeoutMs = 5000);
genrpcOutcome trcDestPortSet(genrpcClient &c, uint16_t handle, uint16_t port, int timeoutMs = 5000);
genrpcOutcome trcMaxTtlSet(genrpcClient &c, uint16_t handle, uint16_t maxTtl, int timeoutMs = 5000);
genrpcOutcome trcMaxTtlGet(genrpcClient &c, uint16_t handle, uint16_t &maxTtl, int timeoutMs = 5000);
genrpcOutcome trcInitTtlSet(genrpcClient &c, uint16_t handle, uint16_t initTtl, int timeoutMs = 5000);
genrpcOutcome trcMaxFailSet(genrpcClient &c, uint16_t handle, uint16_t maxFail, int timeoutMs = 5000);
genrpcOutcome trcSourceAddrSet(genrpcClient &c, uint16_t handle, uint32_t srcAddr,
                               int timeoutMs = 5000);
genrpcOutcome trcDontFragSet(genrpcClient &c, uint16_t handle, int32_t dontFrag,
                             int timeoutMs = 5000);
// Synchronous sessions: the reply comes when the trace is done.
genrpcOutcome trcStart(genrpcClient &c, uint16_t handle, int timeoutMs = 5000);
// Session walk in key order: the first session, then the one after key and view.handle.
genrpcOutcome trcGetFirst(genrpcClient &c, trcKey &key, trcRequestView &view, int timeoutMs = 5000);
genrpcOutcome trcGetNext(genrpcClient &c, trcKey &key, trcRequestView &view, int timeoutMs = 5000);
genrpcOutcome trcSessionHandleGetNext(genrpcClient &c, trcKey &key, uint16_t &handle,
                                      int timeoutMs = 5000);
// Hop walk: the first probed hop, then the one after hopIndex (TRACEROUTE_HOP_WALK_START, 0xFFFF,
// starts it).
genrpcOutcome trcHopGetFirst(genrpcClient &c, uint16_t handle, uint16_t &hopIndex, trcHopView &hop,
                             int timeoutMs = 5000);
genrpcOutcome trcHopGetNext(genrpcClient &c, uint16_t handle, uint16_t &hopIndex, trcHopView &hop,
                            int timeoutMs = 5000);
genrpcOutcome trcHopGet(genrpcClient &c, uint16_t handle, uint16_t hopIndex, trcHopView &hop,
                        int timeoutMs = 5000);
genrpcOutcome trcHopGetEntry(genrpcClient &c, uint16_t handle, uint16_t hopIndex,
                             trcHopEntry &entry, int timeoutMs = 5000);
genrpcOutcome trcQuery(genrpcClient &c, uint16_t handle, trcProgress &out, int timeoutMs = 5000);
genrpcOutcome trcMaxSessionsGet(genrpcClient &c, uint32_t &count, int timeoutMs = 5000);
genrpcOutcome trcFlushDone(genrpcClient &c, int timeoutMs = 5000);

// ---- Group 7 ----

struct trcProbeHistory {
  std::vector<traceRouteProbeRecord> records;
  bool lastOpen = false;  // the last record's probe has not ended yet
  uint32_t nextSeq = 0;   // fromSeq of the next read
  uint32_t lost = 0;      // records overwritten before they were read
};
// Up to maxRecords (at least 1) probe records from fromSeq on.
genrpcOutcome trcProbeHistoryGet(genrpcClient &c, uint16_t handle, uint32_t fromSeq,
                                 uint32_t maxRecords, trcProbeHistory &out, int timeoutMs = 5000);

struct trcCompletion {
  uint32_t state = 0;      // 1 allocated, 2 running, 3..8 completed with that reason
  int32_t startErrno = 0;  // errno of the last failed start, 0 if none
};
genrpcOutcome trcCompletionGet(genrpcClient &c, uint16_t handle, trcCompletion &out,
                               int timeoutMs = 5000);

struct trcVrf {
  uint32_t vrfId = 0;
  std::string vrfName;
};
genrpcOutcome trcVrfGet(genrpcClient &c, trcVrf &out, int timeoutMs = 5000);
