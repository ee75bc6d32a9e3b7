// The stream of one trace: allocate, configure, start, then follow the session's per-probe
// history and write each probe as it ends, until the session completes or the client leaves.
#include "gnoi_trace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "genrpc_client.h"
#include "gnoi_names.h"
#include "gnoi_probe.h"
#include "gnoi_vrf.h"
#include "traceroute_client.h"

using gnoi::system::TracerouteResponse;
using grpc::StatusCode;

namespace {

constexpr const char kOwner[] = "gnoi";
// Probes carry the signature, sequence number and handle (24 bytes and more), so that two
// traces to one destination never take each other's replies; 32 makes Debian's 60-byte packet.
constexpr uint16_t kProbeSize = 32;
constexpr int kIpUdpHeaders = 28;
// The history is polled: soon again after a pass that brought probes (the next one is on its
// way), then ever more slowly while none ends, up to 20 ms for probes waiting on their timeout.
constexpr auto kPollMin = std::chrono::milliseconds(1);
constexpr auto kPollMax = std::chrono::milliseconds(20);
constexpr uint32_t kHistoryBatch = 64;
constexpr uint32_t kStateDone = 3;  // engine states 3 to 8: completed with that reason

std::atomic<uint32_t> traceCounter{0};
std::atomic<bool> stopping{false};

struct gnoiTrace {
  const gnoiPlan *plan;
  grpc::ServerContext *ctx;
  grpc::ServerWriter<TracerouteResponse> *w;
  genrpcClient rpc;
  int32_t vrfId = -1;
  uint32_t dest = 0;  // host order
  uint16_t handle = 0;
  bool allocated = false;
  uint32_t nextSeq = 1;
};

gnoiStatus status(StatusCode code, const std::string &message) { return gnoiStatus{code, message}; }

// A failure of the local RPC itself: the service is not there or does not answer.
gnoiStatus transportFailure(const gnoiTrace &t, const genrpcOutcome &o, const char *what) {
  return status(StatusCode::UNAVAILABLE,
                std::string(what) + ": " + genrpcOutcomeText(o, t.rpc.serverPath()));
}

gnoiStatus resolveDest(gnoiTrace *t) {
  gnoiLookup r = gnoiAddrOf(t->plan->destination, GNOI_FORWARD_TIMEOUT_MS, &t->dest);
  if (r == GNOI_LOOKUP_TIMEOUT)
    return status(StatusCode::UNAVAILABLE,
                  "destination " + t->plan->destination + " did not resolve within 3 s");
  if (r != GNOI_LOOKUP_OK)
    return status(StatusCode::INVALID_ARGUMENT,
                  "destination " + t->plan->destination + " has no IPv4 address");
  return gnoiStatus{};
}

// A key no other trace shares: this process, a counter and the time, in hexadecimal so that
// the name stays within the service's 31 characters (at most 29 here).
std::string uniqueName() {
  char name[40];
  snprintf(name, sizeof name, "gnoi-%x-%x-%x", static_cast<unsigned>(getpid()) & 0xffffffu,
           traceCounter.fetch_add(1), static_cast<unsigned>(time(nullptr)));
  return name;
}

gnoiStatus allocate(gnoiTrace *t) {
  genrpcOutcome o = trcAlloc(t->rpc, kOwner, uniqueName(), 0, t->handle);
  if (!o.ok()) return transportFailure(*t, o, "the traceroute service could not be reached");
  // Our key is unique and short, so the refusal of a working service is its full table.
  if (o.result != 0)
    return status(StatusCode::RESOURCE_EXHAUSTED,
                  "the session table of network instance '" + t->plan->instance +
                      "' is full: all traceroute sessions are in use");
  t->allocated = true;
  return gnoiStatus{};
}

// One setter's outcome: the service range-checks again, a refusal is its word, not ours.
gnoiStatus setOutcome(const gnoiTrace &t, const genrpcOutcome &o, const char *what) {
  if (!o.ok()) return transportFailure(t, o, what);
  if (o.result != 0)
    return status(StatusCode::INVALID_ARGUMENT, std::string("the service refused ") + what);
  return gnoiStatus{};
}

gnoiStatus configure(gnoiTrace *t) {
  const gnoiPlan &p = *t->plan;
  gnoiStatus st = setOutcome(*t, trcDestAddrSet(t->rpc, t->handle, t->dest), "the destination");
  if (st.ok() && p.source != 0)
    st = setOutcome(*t, trcSourceAddrSet(t->rpc, t->handle, p.source), "the source");
  if (st.ok()) st = setOutcome(*t, trcMaxTtlSet(t->rpc, t->handle, p.maxTtl), "max_ttl");
  if (st.ok()) st = setOutcome(*t, trcInitTtlSet(t->rpc, t->handle, p.initTtl), "initial_ttl");
  if (st.ok() && p.waitS != 0)
    st = setOutcome(*t, trcProbeIntervalSet(t->rpc, t->handle, p.waitS), "wait");
  if (st.ok())
    st = setOutcome(*t, trcProbeSizeSet(t->rpc, t->handle, kProbeSize), "the probe size");
  return st;
}

gnoiStatus start(gnoiTrace *t) {
  genrpcOutcome o = trcStart(t->rpc, t->handle);
  if (!o.ok()) return transportFailure(*t, o, "the trace could not be started");
  if (o.result == 0) return gnoiStatus{};
  trcCompletion c;
  std::string why = "see the service's log";
  if (trcCompletionGet(t->rpc, t->handle, c).ok() && c.startErrno != 0)
    why = std::system_category().message(c.startErrno);
  return status(StatusCode::UNAVAILABLE, "the service could not start the trace: " + why);
}

bool writeFirst(gnoiTrace *t) {
  TracerouteResponse r;
  r.set_destination_address(gnoiAddrText(t->dest));
  if (t->plan->resolve) {
    bool literal = r.destination_address() == t->plan->destination;
    r.set_destination_name(literal ? gnoiNameOf(t->dest, GNOI_REVERSE_TIMEOUT_MS)
                                   : t->plan->destination);
  }
  r.set_hops(t->plan->maxTtl);
  r.set_packet_size(kIpUdpHeaders + kProbeSize);
  return t->w->Write(r);
}

bool writeProbe(gnoiTrace *t, const traceRouteProbeRecord &rec) {
  bool replied = (rec.flags & TR_PROBE_F_REPLY) != 0;
  gnoiProbeState s = gnoiProbeStateOf(replied, rec.icmpType, rec.icmpCode,
                                      replied && rec.responder == t->dest, rec.sendErrno);
  TracerouteResponse r;
  r.set_hop(rec.ttl);
  if (replied && rec.responder != 0) {
    r.set_address(gnoiAddrText(rec.responder));
    if (t->plan->resolve) r.set_name(gnoiNameOf(rec.responder, GNOI_REVERSE_TIMEOUT_MS));
  }
  r.set_rtt(static_cast<int64_t>(rec.rttUs) * 1000);
  r.set_state(s.state);
  r.set_icmp_code(s.icmpCode);
  return t->w->Write(r);
}

// The client has gone, its deadline has passed or the front end stops: the stream ends now.
bool clientGone(const gnoiTrace &t, gnoiStatus *st) {
  if (stopping.load()) {
    *st = status(StatusCode::UNAVAILABLE, "the gNOI front end is stopping");
    return true;
  }
  if (t.ctx->deadline() <= std::chrono::system_clock::now()) {
    *st = status(StatusCode::DEADLINE_EXCEEDED, "the deadline passed during the trace");
    return true;
  }
  if (t.ctx->IsCancelled()) {
    *st = status(StatusCode::CANCELLED, "the client cancelled the trace");
    return true;
  }
  return false;
}

// Writes the probes that ended since the last pass; *drained when none is left unread, *moved
// when a probe was written.
gnoiStatus streamEnded(gnoiTrace *t, bool *drained, bool *moved) {
  trcProbeHistory h;
  genrpcOutcome o = trcProbeHistoryGet(t->rpc, t->handle, t->nextSeq, kHistoryBatch, h);
  if (!o.ok()) return transportFailure(*t, o, "the probe history could not be read");
  if (o.result != 0) return status(StatusCode::ABORTED, "the session was freed by another client");
  *moved = false;
  for (const traceRouteProbeRecord &rec : h.records) {
    if ((rec.flags & TR_PROBE_F_DONE) == 0) break;
    if (!writeProbe(t, rec)) return status(StatusCode::CANCELLED, "the client went away");
    *moved = true;
  }
  if (h.lost != 0)
    fprintf(stderr, "tracerouted-gnoi: session %u: %u probes were overwritten before read\n",
            t->handle, h.lost);
  t->nextSeq = h.nextSeq;
  *drained = h.records.size() < kHistoryBatch;
  return gnoiStatus{};
}

// Follows the session until it completes; the completion is read before the history, so the
// last history read holds every probe of a completed session.
gnoiStatus follow(gnoiTrace *t) {
  auto pause = kPollMin;
  for (;;) {
    gnoiStatus st;
    if (clientGone(*t, &st)) return st;
    trcCompletion c;
    genrpcOutcome o = trcCompletionGet(t->rpc, t->handle, c);
    if (!o.ok()) return transportFailure(*t, o, "the session could not be read");
    if (o.result != 0) return status(StatusCode::ABORTED, "the session was freed by another client");
    bool drained = false, moved = false;
    st = streamEnded(t, &drained, &moved);
    if (!st.ok()) return st;
    if (c.state >= kStateDone && drained) return gnoiStatus{};
    if (!drained) continue;
    pause = moved ? kPollMin : std::min(pause * 2, kPollMax);
    std::this_thread::sleep_for(pause);
  }
}

gnoiStatus runSession(gnoiTrace *t) {
  gnoiStatus st = configure(t);
  if (st.ok()) st = start(t);
  if (!st.ok()) return st;
  if (!writeFirst(t)) return status(StatusCode::CANCELLED, "the client went away");
  return follow(t);
}

}  // namespace

void gnoiTraceStopAll() { stopping.store(true); }

gnoiStatus gnoiTraceRun(const gnoiPlan &plan, grpc::ServerContext *ctx,
                        grpc::ServerWriter<TracerouteResponse> *w) {
  gnoiTrace t{&plan, ctx, w, {}};
  gnoiStatus st = resolveDest(&t);
  if (st.ok()) st = gnoiVrfConnect(plan.instance, t.rpc, &t.vrfId);
  if (st.ok()) st = allocate(&t);
  if (st.ok()) st = runSession(&t);
  if (t.allocated) {
    genrpcOutcome o = trcFree(t.rpc, t.handle);
    if ((!o.ok() || o.result != 0) && st.ok())
      st = status(StatusCode::INTERNAL,
                  "session " + std::to_string(t.handle) + " could not be freed");
  }
  return st;
}
