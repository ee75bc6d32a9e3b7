// Every request trctl sends, through the typed traceroute calls; replies are turned into
// trctl's records here and nowhere else.
#include "trctl_rpc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "traceroute_client.h"

// Wraps each typed service call in a function that returns a trctlRc and copies the reply into
// trctl's own records. trctlRpcOpen must come first, since it sets the client, VRF and timeout
// that the other calls take from the trctlConn. Each call's outcome passes through done, which
// separates a failed exchange from a refusal by the service; failure turns the former into a code
// and a sentence in conn->error. Most results are held in locals and reach the caller only on
// TRCTL_OK.
static_assert(TRCTL_KEY_LEN == TR_RPC_KEY_LEN, "trctl's key room is the service's");

namespace {

genrpcClient *client(trctlConn *conn) {
  return static_cast<genrpcClient *>(conn->client);
}

// The address is derived from the VRF and the service group alone, so the path can be named even
// when no connection was made.
void serverPath(int vrf, char *path, size_t len) {
  sockaddr_un a{};
  genrpcUnixSockSrvAddrGet(&a, vrf, GENRPC_GRP_TRACEROUTE);
  snprintf(path, len, "%s", a.sun_path);
}

// Turns a failed outcome into trctl's error and a sentence that names the cause.
trctlRc failure(trctlConn *conn, const genrpcOutcome &o) {
  char path[sizeof(sockaddr_un::sun_path)];
  serverPath(conn->vrf, path, sizeof path);
  // ENOENT means that there is no socket file at the path, ECONNREFUSED that nothing accepts on
  // it. Both arrive as socket errors, so they must be sorted out before the general socket case
  // below, which would blame the client.
  bool gone = o.err == GENRPC_CLNT_NO_SERVER ||
              (o.err == GENRPC_CLNT_SOCKET && (o.sysErrno == ECONNREFUSED || o.sysErrno == ENOENT));
  if (gone) {
    snprintf(conn->error, sizeof conn->error,
             "no traceroute service for VRF %d (nothing listens on %s)", conn->vrf, path);
    return TRCTL_NO_SERVICE;
  }
  if (o.err == GENRPC_CLNT_UNTRUSTED) {
    snprintf(conn->error, sizeof conn->error, "no trusted traceroute service for VRF %d: %s",
             conn->vrf, genrpcOutcomeText(o, path).c_str());
    return TRCTL_NO_SERVICE;
  }
  if (o.err == GENRPC_CLNT_TIMEOUT) {
    snprintf(conn->error, sizeof conn->error,
             "service busy: no reply from the traceroute service for VRF %d (%s) within %d s",
             conn->vrf, path, conn->timeoutMs / 1000);
    return TRCTL_TIMEOUT;
  }
  std::string text = genrpcOutcomeText(o, path);
  if (o.err == GENRPC_CLNT_SOCKET) {
    snprintf(conn->error, sizeof conn->error, "client socket error: %s", text.c_str());
    return TRCTL_LOCAL_ERROR;
  }
  // Whatever was not matched above counts as a bad reply, so a new kind of client error lands here
  // unless it gets a case of its own.
  snprintf(conn->error, sizeof conn->error, "bad reply from the traceroute service for VRF %d: %s",
           conn->vrf, text.c_str());
  return TRCTL_BAD_REPLY;
}

// The outcome of a typed call as trctl's result.
trctlRc done(trctlConn *conn, const genrpcOutcome &o) {
  // A refusal is a completed exchange with a nonzero result: it writes nothing to conn->error,
  // which keeps its earlier text.
  if (!o.ok()) return failure(conn, o);
  return o.result == 0 ? TRCTL_OK : TRCTL_REFUSED;
}

void requestView(const trcRequestView &v, trctlRequest *r) {
  r->handle = v.handle;
  r->operStatus = v.operStatus;
  r->vrId = v.vrId;
  r->ipDa = v.ipDa;
  r->probeSize = v.probeSize;
  r->probePerHop = v.probePerHop;
  r->probeInterval = v.probeInterval;
  r->dontFrag = v.dontFrag;
  r->port = v.port;
  r->maxTtl = v.maxTtl;
  r->initTtl = v.initTtl;
  r->maxFail = v.maxFail;
  r->srcAddr = v.srcAddr;
}

// Copies into the fixed arrays of trctlKey; snprintf cuts a longer string to the room there and
// always ends it with a zero byte.
void copyKey(const trcKey &k, trctlKey *key) {
  snprintf(key->index, sizeof key->index, "%s", k.index.c_str());
  snprintf(key->name, sizeof key->name, "%s", k.name.c_str());
}

trctlProbe probeOf(const traceRouteProbeRecord &r) {
  trctlProbe p{};
  p.seq = r.seq;
  p.hopIndex = r.hopIndex;
  p.ttl = r.ttl;
  p.probe = r.probe;
  // One flags word carries both facts: a probe that timed out has the done bit without the reply
  // bit.
  p.done = (r.flags & TR_PROBE_F_DONE) != 0;
  p.reply = (r.flags & TR_PROBE_F_REPLY) != 0;
  p.icmpType = r.icmpType;
  p.icmpCode = r.icmpCode;
  p.code = r.code;
  p.mtu = r.mtu;
  p.responder = r.responder;
  p.rttUs = r.rttUs;
  p.sendErrno = r.sendErrno;
  return p;
}

// The setter of each trace parameter; all take the handle and a 16-bit value.
using trctlSetter = genrpcOutcome (*)(genrpcClient &, uint16_t, uint16_t, int);
// Indexed by trctlParam, so the entries must stand in the order of that enum. A value added to it
// without a setter here would leave a null pointer at the end of the table.
constexpr trctlSetter kParamSet[TRCTL_P_COUNT] = {
    /* TRCTL_P_PROBES  */ trcProbePerHopSet,
    /* TRCTL_P_WAIT    */ trcProbeIntervalSet,
    /* TRCTL_P_FIRST   */ trcInitTtlSet,
    /* TRCTL_P_MAX     */ trcMaxTtlSet,
    /* TRCTL_P_PORT    */ trcDestPortSet,
    /* TRCTL_P_SIZE    */ trcProbeSizeSet,
    /* TRCTL_P_MAXFAIL */ trcMaxFailSet,
};

// Every trctlConn points at this one object, so opening or closing through one affects any other.
genrpcClient theClient;  // trctl talks to one service per run

}  // namespace

void trctlRpcServerPath(int vrf, char *path, size_t len) {
  serverPath(vrf, path, len);
}

trctlRc trctlRpcOpen(trctlConn *conn, int vrf, int timeoutMs) {
  // Set before connecting, because failure reads the VRF and the timeout for its message.
  conn->vrf = vrf;
  conn->timeoutMs = timeoutMs;
  conn->client = &theClient;
  conn->error[0] = '\0';
  genrpcOutcome o = theClient.connect(vrf, GENRPC_GRP_TRACEROUTE);
  if (o.ok()) return TRCTL_OK;
  trctlRc rc = failure(conn, o);
  theClient.close();
  return rc;
}

void trctlRpcClose(trctlConn *conn) {
  if (conn->client) client(conn)->close();
  // Makes a second close do nothing; the other calls need a new trctlRpcOpen after this.
  conn->client = nullptr;
}

trctlRc trctlRpcAlloc(trctlConn *conn, const char *index, const char *name, uint16_t *handle) {
  uint16_t h = 0;
  trctlRc rc = done(conn, trcAlloc(*client(conn), index, name, 0, h, conn->timeoutMs));
  // The caller's handle changes only on success, so a value set beforehand still marks that
  // nothing was allocated.
  if (rc == TRCTL_OK) *handle = h;
  return rc;
}

trctlRc trctlRpcFree(trctlConn *conn, uint16_t handle) {
  return done(conn, trcFree(*client(conn), handle, conn->timeoutMs));
}

trctlRc trctlRpcEnd(trctlConn *conn, uint16_t handle) {
  return done(conn, trcSessionEnd(*client(conn), handle, conn->timeoutMs));
}

trctlRc trctlRpcStart(trctlConn *conn, uint16_t handle) {
  return done(conn, trcStart(*client(conn), handle, conn->timeoutMs));
}

trctlRc trctlRpcFlush(trctlConn *conn) {
  return done(conn, trcFlushDone(*client(conn), conn->timeoutMs));
}

trctlRc trctlRpcMaxSessions(trctlConn *conn, uint32_t *count) {
  uint32_t n = 0;
  trctlRc rc = done(conn, trcMaxSessionsGet(*client(conn), n, conn->timeoutMs));
  if (rc == TRCTL_OK) *count = n;
  return rc;
}

trctlRc trctlRpcSetDest(trctlConn *conn, uint16_t handle, uint32_t addr) {
  return done(conn, trcDestAddrSet(*client(conn), handle, addr, conn->timeoutMs));
}

trctlRc trctlRpcSetSource(trctlConn *conn, uint16_t handle, uint32_t addr) {
  return done(conn, trcSourceAddrSet(*client(conn), handle, addr, conn->timeoutMs));
}

trctlRc trctlRpcSetParam(trctlConn *conn, uint16_t handle, trctlParam p, uint16_t value) {
  // p must be below TRCTL_P_COUNT, as it indexes the table directly. TRCTL_P_MAX, for example,
  // calls trcMaxTtlSet with the value.
  return done(conn, kParamSet[p](*client(conn), handle, value, conn->timeoutMs));
}

trctlRc trctlRpcResult(trctlConn *conn, const trctlKey *key, trctlRequest *req) {
  trcRequestView v;
  trctlRc rc = done(conn, trcResultGet(*client(conn), key->index, key->name, v, conn->timeoutMs));
  if (rc == TRCTL_OK) requestView(v, req);
  return rc;
}

// One step of a walk over the sessions: a null pos asks for the first, otherwise the key and
// handle of the last one seen ask for the next. Any result but TRCTL_OK leaves key and req as they
// were.
trctlRc trctlRpcWalk(trctlConn *conn, const trctlKey *pos, uint16_t posHandle, trctlKey *key,
                     trctlRequest *req) {
  trcKey k;
  trcRequestView v;
  genrpcOutcome o;
  if (pos == nullptr) {
    o = trcGetFirst(*client(conn), k, v, conn->timeoutMs);
  } else {
    k = {pos->index, pos->name};
    // k and v carry the position into the call and the session found out of it, so both must be
    // filled before it.
    v.handle = posHandle;
    o = trcGetNext(*client(conn), k, v, conn->timeoutMs);
  }
  trctlRc rc = done(conn, o);
  if (rc != TRCTL_OK) return rc;
  // pos has been copied into k by now, so key may be the same object as pos.
  copyKey(k, key);
  requestView(v, req);
  return TRCTL_OK;
}

trctlRc trctlRpcQuery(trctlConn *conn, uint16_t handle, trctlProgress *prog) {
  trcProgress p;
  trctlRc rc = done(conn, trcQuery(*client(conn), handle, p, conn->timeoutMs));
  if (rc != TRCTL_OK) return rc;
  prog->operStatus = p.operStatus;
  prog->currTtl = p.currTtl;
  prog->currHopCount = p.currHopCount;
  prog->currProbeCount = p.currProbeCount;
  prog->testAttempt = p.testAttempt;
  prog->testSuccess = p.testSuccess;
  return TRCTL_OK;
}

trctlRc trctlRpcHop(trctlConn *conn, uint16_t handle, uint16_t hopIndex, trctlHop *hop) {
  trcHopEntry e;
  trctlRc rc = done(conn, trcHopGetEntry(*client(conn), handle, hopIndex, e, conn->timeoutMs));
  if (rc != TRCTL_OK) return rc;
  // The index is the one asked for; the other fields come from the reply.
  hop->hopIndex = hopIndex;
  hop->ttl = e.hop.ttl;
  hop->addr = e.hop.addr;
  hop->minRtt = e.hop.minRtt;
  hop->maxRtt = e.hop.maxRtt;
  hop->avgRtt = e.hop.avgRtt;
  hop->probeSent = e.hop.probeSent;
  hop->probeRecvd = e.hop.probeRecvd;
  hop->status = e.status;
  hop->reserved = e.reserved;
  hop->code = e.code;
  return TRCTL_OK;
}

trctlRc trctlRpcHistory(trctlConn *conn, uint16_t handle, uint32_t fromSeq, uint32_t max,
                        trctlHistory *out) {
  trcProbeHistory h;
  trctlRc rc =
      done(conn, trcProbeHistoryGet(*client(conn), handle, fromSeq, max, h, conn->timeoutMs));
  if (rc != TRCTL_OK) return rc;
  // Each call replaces the probes of the one before, so a caller that reads in portions must use
  // them up first. After a failure the old ones are still there.
  out->probes.clear();
  for (const traceRouteProbeRecord &r : h.records) out->probes.push_back(probeOf(r));
  out->lastOpen = h.lastOpen;
  out->nextSeq = h.nextSeq;
  out->lost = h.lost;
  return TRCTL_OK;
}

// Two results are at work here: the return value tells whether the query succeeded, and state and
// startErrno tell how the trace itself fared.
trctlRc trctlRpcCompletion(trctlConn *conn, uint16_t handle, uint32_t *state, int32_t *startErrno) {
  trcCompletion c;
  trctlRc rc = done(conn, trcCompletionGet(*client(conn), handle, c, conn->timeoutMs));
  if (rc != TRCTL_OK) return rc;
  *state = c.state;
  *startErrno = c.startErrno;
  return TRCTL_OK;
}

trctlRc trctlRpcVrf(trctlConn *conn, uint32_t *vrfId, std::string *vrfName) {
  trcVrf v;
  trctlRc rc = done(conn, trcVrfGet(*client(conn), v, conn->timeoutMs));
  if (rc != TRCTL_OK) return rc;
  *vrfId = v.vrfId;
  *vrfName = v.vrfName;
  return TRCTL_OK;
}

trctlRc trctlRpcHandleGet(trctlConn *conn, const trctlKey *key, uint16_t *handle) {
  // The caller's handle goes straight into the call, without the local that trctlRpcAlloc uses, so
  // read it only after TRCTL_OK.
  return done(conn, trcHandleGet(*client(conn), key->index, key->name, *handle, conn->timeoutMs));
}
