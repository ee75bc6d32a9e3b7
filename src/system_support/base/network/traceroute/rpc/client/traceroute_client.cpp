// Typed traceroute calls: requests laid out from the function layouts, outputs read by name.
#include "traceroute_client.h"

#include <cstring>

namespace {

// Position of a view's field among the arguments.
consteval int32_t rv(std::string_view name) { return TR_VIEW_AT + trViewField(TR_REQ_VIEW, name); }
// Both views start at argument TR_VIEW_AT, so a field's argument number is that start plus its
// place in the view, worked out at compile time.
consteval int32_t hv(std::string_view name) { return TR_VIEW_AT + trViewField(TR_HOP_VIEW, name); }

// Sends the request and, when the service answered, hands the outputs to decode.
template <const trFuncLayout &F, typename Decode>
genrpcOutcome trcRun(genrpcClient &c, std::vector<genrpcArg> a, int timeoutMs, Decode decode) {
  // The argument vector is also where the reply's values arrive, so decode reads the same vector
  // that was sent. When ok() is false decode does not run and the caller's outputs keep their old
  // values. It does run when the function answered with a nonzero result, so callers have to look
  // at o.result before relying on the outputs.
  genrpcOutcome o = trcCall(c, F, a, timeoutMs);
  if (o.ok()) decode(a);
  return o;
}

// For functions whose only answer is the result code; the argument vector is dropped after the
// call.
template <const trFuncLayout &F>
genrpcOutcome trcRun(genrpcClient &c, std::vector<genrpcArg> a, int timeoutMs) {
  return trcCall(c, F, a, timeoutMs);
}

// Fits any function whose layout holds the whole request view from TR_VIEW_AT on. Each position is
// a template argument, so reading a field that is not an output of F stops the build.
template <const trFuncLayout &F>
void requestViewOut(const std::vector<genrpcArg> &a, trcRequestView &v) {
  v.handle = trcOut<F, rv("handle")>(a);
  v.operStatus = trcOut<F, rv("operStatus")>(a);
  v.vrId = trcOut<F, rv("vrId")>(a);
  v.ipDa = trcOut<F, rv("ipDa")>(a);
  v.probeSize = trcOut<F, rv("probeSize")>(a);
  v.probePerHop = trcOut<F, rv("probePerHop")>(a);
  v.probeInterval = trcOut<F, rv("probeInterval")>(a);
  // The value travels as an unsigned 32-bit argument and the cast brings its sign back: 0xFFFFFFFF
  // becomes -1.
  v.dontFrag = static_cast<int32_t>(trcOut<F, rv("dontFrag")>(a));
  v.port = trcOut<F, rv("port")>(a);
  v.maxTtl = trcOut<F, rv("maxTtl")>(a);
  v.initTtl = trcOut<F, rv("initTtl")>(a);
  v.maxFail = trcOut<F, rv("maxFail")>(a);
  v.srcAddr = trcOut<F, rv("srcAddr")>(a);
}

// Shared by the four hop functions, which differ only in what they carry beside this view.
template <const trFuncLayout &F>
void hopViewOut(const std::vector<genrpcArg> &a, trcHopView &h) {
  h.ttl = trcOut<F, hv("ttl")>(a);
  h.addr = trcOut<F, hv("addr")>(a);
  h.minRtt = trcOut<F, hv("minRtt")>(a);
  h.maxRtt = trcOut<F, hv("maxRtt")>(a);
  h.avgRtt = trcOut<F, hv("avgRtt")>(a);
  h.probeSent = trcOut<F, hv("probeSent")>(a);
  h.probeRecvd = trcOut<F, hv("probeRecvd")>(a);
}

// Stores the key of the session that was found, which is what the next walk step has to send.
template <const trFuncLayout &F>
void keyOut(const std::vector<genrpcArg> &a, trcKey &key) {
  key.index = trcOut<F, trArgAt(F, "index")>(a);
  key.name = trcOut<F, trArgAt(F, "name")>(a);
}

// The records a history reply carries: count of them, each 32 bytes of the buffer.
bool historyOut(const std::vector<genrpcArg> &a, trcProbeHistory &out) {
  constexpr const trFuncLayout &f = TR_L_PROBE_HISTORY_GET;
  const std::vector<uint8_t> bytes = trcOut<f, trArgAt(f, "records")>(a);
  uint32_t count = trcOut<f, trArgAt(f, "count")>(a);
  // The count is taken from the reply, so it is held against the bytes that really arrived before
  // anything is copied. 100 bytes hold 3 records of 32, and a count of 4 is refused. Dividing the
  // size avoids a product that could overflow. At this point out has not been changed.
  if (count > bytes.size() / TR_PROBE_RECORD_LEN) return false;
  out.records.resize(count);
  for (uint32_t i = 0; i < count; i++) {
    // The bytes are taken over as they are, so traceRouteProbeRecord must stay a plain struct with
    // exactly the layout of the record in the reply.
    memcpy(&out.records[i], bytes.data() + i * TR_PROBE_RECORD_LEN, TR_PROBE_RECORD_LEN);
  }
  out.lastOpen = trcOut<f, trArgAt(f, "lastOpen")>(a) != 0;
  out.nextSeq = trcOut<f, trArgAt(f, "nextSeq")>(a);
  out.lost = trcOut<f, trArgAt(f, "lost")>(a);
  return true;
}

}  // namespace

// Argument 0 is not part of the vector, so argument i of the layout sits at position i - 1. trcOut
// and trcProbeHistoryGet count on this shift.
std::vector<genrpcArg> trcArgs(const trFuncLayout &f, const std::vector<trcInput> &inputs) {
  std::vector<genrpcArg> args;
  size_t next = 0;
  for (int32_t i = 1; i < f.numArgs; i++) {
    const trArg &l = f.args[static_cast<size_t>(i)];
    trcInput in;
    // Only arguments that are not pure outputs use up an input. For trcHandleGet the two texts go
    // to index and name, and the handle, an output, keeps the default 0.
    if (l.dir != TR_ARG_OUT && next < inputs.size()) in = inputs[next++];
    if (l.kind == GENRPC_KIND_U16) {
      args.push_back(genrpcArg::u16(static_cast<uint16_t>(in.value)));
    } else if (l.kind == GENRPC_KIND_U32) {
      args.push_back(genrpcArg::u32(in.value));
    } else if (l.raw) {
      // A binary buffer gets just its room; an input given for it would be used up but not sent.
      args.push_back(genrpcArg::bin(l.room));
    } else {
      args.push_back(genrpcArg::buf(in.text, l.room));
    }
  }
  return args;
}

// The arguments are passed by reference because the reply's values are read from the same vector
// afterwards.
genrpcOutcome trcCall(genrpcClient &c, const trFuncLayout &f, std::vector<genrpcArg> &args,
                      int timeoutMs) {
  return c.call(f.group, f.func, args, timeoutMs);
}

// In the session table mode 1 clears asyncMode and any other value sets it. An index and name pair
// already in use is refused, even if that session has completed, and so is a text that does not
// fit the key field. The handle means something only when o.result is 0.
genrpcOutcome trcAlloc(genrpcClient &c, std::string_view index, std::string_view name,
                       int32_t mode, uint16_t &handle, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_ALLOC;
  return trcRun<f>(c, trcRequest<f>(index, name, mode), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) { handle = trcOut<f, trArgAt(f, "handle")>(a); });
}

// Ends the session if it is still running and gives its slot back, after which its key can be
// allocated again.
genrpcOutcome trcFree(genrpcClient &c, uint16_t handle, int timeoutMs) {
  return trcRun<TR_L_FREE>(c, trcRequest<TR_L_FREE>(handle), timeoutMs);
}

// Stops the trace but keeps the session, so its results can still be read. The slot and the key
// stay taken until trcFree or trcFlushDone.
genrpcOutcome trcSessionEnd(genrpcClient &c, uint16_t handle, int timeoutMs) {
  return trcRun<TR_L_SESSION_END>(c, trcRequest<TR_L_SESSION_END>(handle), timeoutMs);
}

// Needs only the key; the session's handle comes back in the view.
genrpcOutcome trcResultGet(genrpcClient &c, std::string_view index, std::string_view name,
                           trcRequestView &out, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_RESULT_GET;
  return trcRun<f>(c, trcRequest<f>(index, name), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) { requestViewOut<f>(a, out); });
}

genrpcOutcome trcHandleGet(genrpcClient &c, std::string_view index, std::string_view name,
                           uint16_t &handle, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_HANDLE_GET;
  return trcRun<f>(c, trcRequest<f>(index, name), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) { handle = trcOut<f, trArgAt(f, "handle")>(a); });
}

// The address goes into the request as given, with no change of byte order here.
genrpcOutcome trcDestAddrSet(genrpcClient &c, uint16_t handle, uint32_t ipDa, int timeoutMs) {
  return trcRun<TR_L_DEST_ADDR_SET>(c, trcRequest<TR_L_DEST_ADDR_SET>(handle, ipDa), timeoutMs);
}

genrpcOutcome trcDestAddrGet(genrpcClient &c, uint16_t handle, uint32_t &ipDa, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_DEST_ADDR_GET;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) { ipDa = trcOut<f, trArgAt(f, "ipDa")>(a); });
}

// The parameter type has to match the layout: trcRequest accepts a uint16_t for a 16-bit argument,
// and an int would not compile. The same holds for the other setters.
genrpcOutcome trcVrIdSet(genrpcClient &c, uint16_t handle, uint16_t vrId, int timeoutMs) {
  return trcRun<TR_L_VR_ID_SET>(c, trcRequest<TR_L_VR_ID_SET>(handle, vrId), timeoutMs);
}

genrpcOutcome trcProbePerHopSet(genrpcClient &c, uint16_t handle, uint16_t probePerHop,
                                int timeoutMs) {
  return trcRun<TR_L_PROBE_PER_HOP_SET>(c, trcRequest<TR_L_PROBE_PER_HOP_SET>(handle, probePerHop),
                                        timeoutMs);
}

// Takes whole seconds, although the session record keeps microseconds; the default of 3000000
// there corresponds to 3 here.
genrpcOutcome trcProbeIntervalSet(genrpcClient &c, uint16_t handle, uint16_t seconds,
                                  int timeoutMs) {
  return trcRun<TR_L_PROBE_INTERVAL_SET>(c, trcRequest<TR_L_PROBE_INTERVAL_SET>(handle, seconds),
                                         timeoutMs);
}

genrpcOutcome trcProbeSizeSet(genrpcClient &c, uint16_t handle, uint16_t probeSize,
                              int timeoutMs) {
  return trcRun<TR_L_PROBE_SIZE_SET>(c, trcRequest<TR_L_PROBE_SIZE_SET>(handle, probeSize),
                                     timeoutMs);
}

genrpcOutcome trcProbeSizeGet(genrpcClient &c, uint16_t handle, uint16_t &probeSize,
                              int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_PROBE_SIZE_GET;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    probeSize = trcOut<f, trArgAt(f, "probeSize")>(a);
  });
}

genrpcOutcome trcDestPortSet(genrpcClient &c, uint16_t handle, uint16_t port, int timeoutMs) {
  return trcRun<TR_L_DEST_PORT_SET>(c, trcRequest<TR_L_DEST_PORT_SET>(handle, port), timeoutMs);
}

genrpcOutcome trcMaxTtlSet(genrpcClient &c, uint16_t handle, uint16_t maxTtl, int timeoutMs) {
  return trcRun<TR_L_MAX_TTL_SET>(c, trcRequest<TR_L_MAX_TTL_SET>(handle, maxTtl), timeoutMs);
}

genrpcOutcome trcMaxTtlGet(genrpcClient &c, uint16_t handle, uint16_t &maxTtl, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_MAX_TTL_GET;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    maxTtl = trcOut<f, trArgAt(f, "maxTtl")>(a);
  });
}

// A new session starts at TTL 1, so this call is needed only to skip the nearest hops.
genrpcOutcome trcInitTtlSet(genrpcClient &c, uint16_t handle, uint16_t initTtl, int timeoutMs) {
  return trcRun<TR_L_INIT_TTL_SET>(c, trcRequest<TR_L_INIT_TTL_SET>(handle, initTtl), timeoutMs);
}

genrpcOutcome trcMaxFailSet(genrpcClient &c, uint16_t handle, uint16_t maxFail, int timeoutMs) {
  return trcRun<TR_L_MAX_FAIL_SET>(c, trcRequest<TR_L_MAX_FAIL_SET>(handle, maxFail), timeoutMs);
}

genrpcOutcome trcSourceAddrSet(genrpcClient &c, uint16_t handle, uint32_t srcAddr,
                               int timeoutMs) {
  return trcRun<TR_L_SOURCE_ADDR_SET>(c, trcRequest<TR_L_SOURCE_ADDR_SET>(handle, srcAddr),
                                      timeoutMs);
}

// The signed value is sent as its unsigned 32-bit pattern, which requestViewOut turns back when
// the view is read.
genrpcOutcome trcDontFragSet(genrpcClient &c, uint16_t handle, int32_t dontFrag, int timeoutMs) {
  return trcRun<TR_L_DONT_FRAG_SET>(c, trcRequest<TR_L_DONT_FRAG_SET>(handle, dontFrag),
                                    timeoutMs);
}

// For a synchronous session timeoutMs must cover the whole trace. Two unanswered probes of the
// default 3 s in a row already take 6 s, more than the default 5000 ms.
genrpcOutcome trcStart(genrpcClient &c, uint16_t handle, int timeoutMs) {
  return trcRun<TR_L_START>(c, trcRequest<TR_L_START>(handle), timeoutMs);
}

// Sends no inputs, so whatever key and view held before has no influence. Together they then form
// the position that trcGetNext continues from.
genrpcOutcome trcGetFirst(genrpcClient &c, trcKey &key, trcRequestView &view, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_GET_FIRST;
  return trcRun<f>(c, trcRequest<f>(), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    keyOut<f>(a, key);
    requestViewOut<f>(a, view);
  });
}

// The position is key plus view.handle, so both must come from the same earlier step. The end of
// the walk is a nonzero o.result in a call that is still ok(), and the outputs are overwritten
// then too. Test the result before using them.
genrpcOutcome trcGetNext(genrpcClient &c, trcKey &key, trcRequestView &view, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_GET_NEXT;
  // These views point into key's own strings. That holds because keyOut assigns new strings only
  // after the request has been sent and answered.
  std::string_view index = key.index, name = key.name;
  return trcRun<f>(c, trcRequest<f>(index, name, view.handle), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) {
                     keyOut<f>(a, key);
                     requestViewOut<f>(a, view);
                   });
}

// The same walk without the request view, so the handle itself is the third part of the position
// and is replaced at each step.
genrpcOutcome trcSessionHandleGetNext(genrpcClient &c, trcKey &key, uint16_t &handle,
                                      int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_SESSION_HANDLE_GET_NEXT;
  std::string_view index = key.index, name = key.name;
  return trcRun<f>(c, trcRequest<f>(index, name, handle), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) {
                     keyOut<f>(a, key);
                     handle = trcOut<f, trArgAt(f, "handle")>(a);
                   });
}

// hopIndex is only an output here; pass it on to trcHopGetNext to continue.
genrpcOutcome trcHopGetFirst(genrpcClient &c, uint16_t handle, uint16_t &hopIndex,
                             trcHopView &hop, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET_FIRST;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    hopIndex = trcOut<f, trArgAt(f, "hopIndex")>(a);
    hopViewOut<f>(a, hop);
  });
}

// hopIndex is sent as the current position and then replaced by that of the hop found, so a loop
// can reuse the same variable.
genrpcOutcome trcHopGetNext(genrpcClient &c, uint16_t handle, uint16_t &hopIndex,
                            trcHopView &hop, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET_NEXT;
  return trcRun<f>(c, trcRequest<f>(handle, hopIndex), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) {
                     hopIndex = trcOut<f, trArgAt(f, "hopIndex")>(a);
                     hopViewOut<f>(a, hop);
                   });
}

// Reads one given hop and is no walk step: hopIndex is passed by value and does not move.
genrpcOutcome trcHopGet(genrpcClient &c, uint16_t handle, uint16_t hopIndex, trcHopView &hop,
                        int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET;
  return trcRun<f>(c, trcRequest<f>(handle, hopIndex), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) { hopViewOut<f>(a, hop); });
}

genrpcOutcome trcHopGetEntry(genrpcClient &c, uint16_t handle, uint16_t hopIndex,
                             trcHopEntry &entry, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_HOP_GET_ENTRY;
  return trcRun<f>(c, trcRequest<f>(handle, hopIndex), timeoutMs,
                   [&](const std::vector<genrpcArg> &a) {
                     // The hop part lies at the same positions as in the plain hop calls, so the
                     // same decoder serves. The three extra fields are looked up by name.
                     hopViewOut<f>(a, entry.hop);
                     entry.status = trcOut<f, trArgAt(f, "status")>(a);
                     entry.reserved = trcOut<f, trArgAt(f, "reserved")>(a);
                     entry.code = trcOut<f, trArgAt(f, "code")>(a);
                   });
}

// Reads the progress counters without changing the session, so it can be repeated while an
// asynchronous trace is running.
genrpcOutcome trcQuery(genrpcClient &c, uint16_t handle, trcProgress &out, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_QUERY;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    out.operStatus = trcOut<f, trArgAt(f, "operStatus")>(a);
    out.currTtl = trcOut<f, trArgAt(f, "currTtl")>(a);
    out.currHopCount = trcOut<f, trArgAt(f, "currHopCount")>(a);
    out.currProbeCount = trcOut<f, trArgAt(f, "currProbeCount")>(a);
    out.testAttempt = trcOut<f, trArgAt(f, "testAttempt")>(a);
    out.testSuccess = trcOut<f, trArgAt(f, "testSuccess")>(a);
  });
}

// The count is the fixed size of the session table, not the number of sessions in use.
genrpcOutcome trcMaxSessionsGet(genrpcClient &c, uint32_t &count, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_MAX_SESSIONS_GET;
  return trcRun<f>(c, trcRequest<f>(), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    count = trcOut<f, trArgAt(f, "count")>(a);
  });
}

// Frees completed sessions that the caller may change and leaves allocated and running ones alone.
// A result of 0 does not tell whether anything was freed.
genrpcOutcome trcFlushDone(genrpcClient &c, int timeoutMs) {
  return trcRun<TR_L_FLUSH_DONE>(c, trcRequest<TR_L_FLUSH_DONE>(), timeoutMs);
}

genrpcOutcome trcProbeHistoryGet(genrpcClient &c, uint16_t handle, uint32_t fromSeq,
                                 uint32_t maxRecords, trcProbeHistory &out, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_PROBE_HISTORY_GET;
  genrpcOutcome o;
  // Beyond the argument area the request could not be laid out at all.
  if (maxRecords == 0 || maxRecords > GENRPC_ARGAREA_LEN / TR_PROBE_RECORD_LEN) {
    // The request is refused here without contacting the service, and out stays as it was.
    o.err = GENRPC_CLNT_BAD_REQUEST;
    return o;
  }
  std::vector<genrpcArg> a = trcRequest<f>(handle, fromSeq);
  // Replaces the layout's room by just what the caller asked for: 10 records make 320 bytes. The
  // limit tested above also keeps this product from overflowing. The index is one less than the
  // argument number because argument 0 is not in the vector.
  a[trArgAt(f, "records") - 1].room = maxRecords * TR_PROBE_RECORD_LEN;
  // trcRun does not fit here: the room had to be changed first, and decoding can fail.
  o = trcCall(c, f, a, timeoutMs);
  // An answered call whose count does not match its bytes is turned into an error, so ok() also
  // means that the records were decoded.
  if (o.ok() && !historyOut(a, out)) o.err = GENRPC_CLNT_BAD_REPLY;
  return o;
}

// startErrno travels unsigned and is cast back to the signed type of an errno value.
genrpcOutcome trcCompletionGet(genrpcClient &c, uint16_t handle, trcCompletion &out,
                               int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_COMPLETION_GET;
  return trcRun<f>(c, trcRequest<f>(handle), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    out.state = trcOut<f, trArgAt(f, "state")>(a);
    out.startErrno = static_cast<int32_t>(trcOut<f, trArgAt(f, "startErrno")>(a));
  });
}

// Takes no session handle, as it asks about the connected service itself.
genrpcOutcome trcVrfGet(genrpcClient &c, trcVrf &out, int timeoutMs) {
  constexpr const trFuncLayout &f = TR_L_VRF_GET;
  return trcRun<f>(c, trcRequest<f>(), timeoutMs, [&](const std::vector<genrpcArg> &a) {
    out.vrfId = trcOut<f, trArgAt(f, "vrfId")>(a);
    out.vrfName = trcOut<f, trArgAt(f, "vrfName")>(a);
  });
}
