// trctl trace: a session of its own, each probe printed as it ends (text in the manner of
// traceroute, or JSON lines), the true end reason, and the session freed on every path.
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

#include "trctl_cmd.h"
#include "trctl_format.h"
#include "trctl_probe.h"
#include "trctl_rpc.h"
#include "trctl_session.h"
#include "trctl_text.h"

namespace {

// Runs one trace from allocation to free and prints it as text or JSON lines. trctlCmdTrace fills
// a trctlTrace that travels through the steps: runSession opens the session, reads back its
// request and VRF, then starts and follows it. The follower hands the same object back to onProbe
// as ctx for each probe, and printEnd derives the end reason from the probes collected. The
// request has to be read before the first probe arrives, because the text layout takes its probes
// per hop from it.
struct trctlTrace {
  trctlOwn own;
  const trctlOptions *o;
  FILE *out;
  uint32_t dest;
  trctlRequest req;
  trctlLine line;
  timeval start;
  uint32_t vrfId;
  std::string vrfName;
};

// "1 probe per hop", "3 probes per hop".
std::string counted(unsigned n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void printHeader(const trctlTrace *t) {
  const trctlRequest &r = t->req;
  std::string text =
      "traceroute to " + trctlPrintable(t->o->dest) + " (" + trctlAddrText(r.ipDa) + "), " +
      counted(r.maxTtl, "hop max", "hops max") + ", " + std::to_string(r.probeSize) +
      " byte payload, " + counted(r.probePerHop, "probe per hop", "probes per hop") + ", " +
      std::to_string(r.probeInterval) + " s wait (VRF " + std::to_string(t->vrfId) + " \"" +
      trctlPrintable(t->vrfName) + "\", session " + std::to_string(t->own.handle) + ")\n";
  fputs(text.c_str(), t->out);
  fflush(t->out);
}

trctlJson probeJson(const trctlProbe &p) {
  trctlJson j = {{"type", "probe"},
                 {"seq", p.seq},
                 {"hopIndex", p.hopIndex},
                 {"ttl", p.ttl},
                 {"probe", p.probe},
                 {"timeout", !p.reply},
                 {"responder", nullptr},
                 {"rttUs", p.rttUs},
                 {"rttMs", p.rttUs / 1000.0},
                 {"icmpType", p.icmpType},
                 {"icmpCode", p.icmpCode},
                 {"code", p.code ? std::string(1, p.code) : ""},
                 {"marker", trctlProbeMarker(p)},
                 {"mtu", p.mtu},
                 {"sendErrno", p.sendErrno}};
  // Without a reply the key stays null instead of being left out, so each probe record has the
  // same keys.
  if (p.reply) j["responder"] = trctlAddrText(p.responder);
  return j;
}

void onProbe(void *ctx, const trctlProbe &p) {
  trctlTrace *t = static_cast<trctlTrace *>(ctx);
  if (p.sendErrno != 0) return;  // the end says why
  if (t->o->json) {
    trctlJsonPrint(t->out, probeJson(p));
    return;
  }
  std::string text;
  trctlLineProbe(&t->line, p, t->req.probePerHop, &text);
  fputs(text.c_str(), t->out);
  // Flushed per probe, so that a reader behind a pipe sees it at once and not when the stdio
  // buffer fills.
  fflush(t->out);
}

std::string isoTime(const timeval &tv) {
  char text[40];
  tm utc{};
  gmtime_r(&tv.tv_sec, &utc);
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime has no fraction of a second, so the milliseconds are appended, cut and not rounded:
  // tv_usec 45678 gives ".045Z".
  snprintf(text + n, sizeof text - n, ".%03ldZ", static_cast<long>(tv.tv_usec / 1000));
  return text;
}

double msSince(const timeval &from) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The microsecond part may be negative and the sum still holds: from 10.9 s to 12.1 s is 2000 -
  // 800 = 1200 ms.
  return (now.tv_sec - from.tv_sec) * 1000.0 + (now.tv_usec - from.tv_usec) / 1000.0;
}

trctlJson summaryJson(const trctlTrace *t, const trctlFollowed &f, const trctlEnd &end) {
  trctlJson j = {{"type", "summary"},
                 {"vrf", t->vrfId},
                 {"vrfName", t->vrfName},
                 {"dest", t->o->dest},
                 {"destAddr", trctlAddrText(t->dest)},
                 {"handle", t->own.handle},
                 {"request", trctlRequestJson(&t->req)},
                 {"start", isoTime(t->start)},
                 {"durationMs", static_cast<int64_t>(msSince(t->start))},
                 {"probes", f.probes.size()},
                 {"lost", f.lost}};
  trctlJsonKey(j, t->own.key.index, t->own.key.name);
  j["end"] = {{"reason", trctlEndName(end.reason)},
              {"text", trctlEndText(end, t->req.maxTtl, t->req.maxFail)},
              {"state", f.state},
              {"failRun", end.failRun},
              {"from", end.from ? trctlJson(trctlAddrText(end.from)) : trctlJson(nullptr)},
              {"marker", end.marker},
              {"mtu", end.mtu},
              {"sendErrno", end.sendErrno}};
  return j;
}

// The last line (or JSON summary) of the trace. A probe that could not be sent is an error.
int printEnd(trctlTrace *t, const trctlFollowed &f) {
  std::string text;
  trctlLineEnd(&t->line, &text);
  fputs(text.c_str(), t->out);
  // After a signal f.state can still say running, so the interruption is passed in separately.
  trctlEnd end = trctlEndOf(f.state, f.probes, t->dest, trctlInterrupted != 0);
  if (f.lost && !t->o->json)
    fprintf(t->out, "    (%u probes were overwritten in the service's history before read)\n",
            f.lost);
  if (t->o->json)
    trctlJsonPrint(t->out, summaryJson(t, f, end));
  else if (end.reason != TRCTL_END_SEND)
    fprintf(t->out, "end: %s\n", trctlEndText(end, t->req.maxTtl, t->req.maxFail).c_str());
  fflush(t->out);
  // Only a failed send makes the trace itself fail; any other end reason returns 0.
  if (end.reason != TRCTL_END_SEND) return 0;
  trctlErrorf("probes to %s cannot be sent: %s", trctlAddrText(t->dest).c_str(),
              strerror(end.sendErrno));
  return TRCTL_EXIT_FAILED;
}

// Everything between the allocation and the free.
int runSession(trctlTrace *t) {
  // A perHop of 0 forces nothing: probes per hop is sent only if its option was given.
  int rc = trctlOwnOpen(&t->own, t->o, t->dest, 0);
  if (rc != 0) return rc;
  // Read back from the service, so the header and summary also show values for options that were
  // not given.
  trctlRc r = trctlRpcResult(t->own.conn, &t->own.key, &t->req);
  if (r != TRCTL_OK) return trctlOwnFailed(&t->own, r, "the new session could not be read");
  r = trctlRpcVrf(t->own.conn, &t->vrfId, &t->vrfName);
  if (r != TRCTL_OK) return trctlOwnFailed(&t->own, r, "the service did not tell its VRF");
  if (!t->o->json) printHeader(t);
  // A signal during setup stops here, before any probe is sent; the 0 lets the caller report the
  // signal's status after the free.
  if (trctlInterrupted) return 0;
  gettimeofday(&t->start, nullptr);
  rc = trctlOwnStart(&t->own);
  if (rc != 0) return rc;
  trctlFollowed f;
  rc = trctlOwnFollow(&t->own, onProbe, t, &f);
  if (rc != 0) return rc;
  return printEnd(t, f);
}

}  // namespace

int trctlCmdTrace(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *) {
  trctlTrace t{};
  t.o = o;
  t.out = out;
  t.dest = dest;
  trctlOwnInit(&t.own, conn);
  // Cleared before the handlers are installed; the other way round, a signal arriving in between
  // would be forgotten.
  trctlInterrupted = 0;
  trctlCatchSignals();
  t.vrfId = static_cast<uint32_t>(conn->vrf);
  int status = runSession(&t);
  // Called whatever runSession returned, because an allocation that timed out may still leave a
  // session under this key.
  int freed = trctlOwnClose(&t.own);
  if (status == 0) status = freed;
  // A trace error wins over a failed free, and both win over the signal: Ctrl-C followed by a
  // successful free exits with 130.
  if (status == 0 && trctlInterrupted) status = trctlSignalStatus();
  return status;
}
