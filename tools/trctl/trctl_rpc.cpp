// Every request trctl sends, on the RPC client library. Arguments are laid out as the
// traceroute function table expects them; replies are decoded here and nowhere else.
#include "trctl_rpc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "genrpc_client.h"
#include "genrpc_srv.h"
#include "traceroute_rpc.h"

namespace {

using Args = std::vector<genrpcArg>;

// The request view: 13 arguments, in the order of the function table.
constexpr int kReqArgs = 13;

genrpcClient *client(trctlConn *conn) {
  return static_cast<genrpcClient *>(conn->client);
}

void serverPath(int vrf, char *path, size_t len) {
  sockaddr_un a{};
  genrpcUnixSockSrvAddrGet(&a, vrf, GENRPC_GRP_TRACEROUTE);
  snprintf(path, len, "%s", a.sun_path);
}

// Turns a failed outcome into trctl's error and a sentence that names the cause.
trctlRc failure(trctlConn *conn, const genrpcOutcome &o) {
  char path[sizeof(sockaddr_un::sun_path)];
  serverPath(conn->vrf, path, sizeof path);
  bool gone = o.err == GENRPC_CLNT_NO_SERVER ||
              (o.err == GENRPC_CLNT_SOCKET && (o.sysErrno == ECONNREFUSED || o.sysErrno == ENOENT));
  if (gone) {
    snprintf(conn->error, sizeof conn->error,
             "no traceroute service for VRF %d (nothing listens on %s)", conn->vrf, path);
    return TRCTL_NO_SERVICE;
  }
  if (o.err == GENRPC_CLNT_TIMEOUT) {
    snprintf(conn->error, sizeof conn->error,
             "timeout: no reply from the traceroute service for VRF %d (%s) within %d s", conn->vrf,
             path, conn->timeoutMs / 1000);
    return TRCTL_TIMEOUT;
  }
  std::string text = genrpcOutcomeText(o, path);
  if (o.err == GENRPC_CLNT_SOCKET) {
    snprintf(conn->error, sizeof conn->error, "client socket error: %s", text.c_str());
    return TRCTL_LOCAL_ERROR;
  }
  snprintf(conn->error, sizeof conn->error, "bad reply from the traceroute service for VRF %d: %s",
           conn->vrf, text.c_str());
  return TRCTL_BAD_REPLY;
}

trctlRc call(trctlConn *conn, int32_t func, Args &args) {
  genrpcOutcome o = client(conn)->call(func, args, conn->timeoutMs);
  if (!o.ok()) return failure(conn, o);
  return o.result == 0 ? TRCTL_OK : TRCTL_REFUSED;
}

trctlRc callHandle(trctlConn *conn, int32_t func, uint16_t handle) {
  Args a = {genrpcArg::u16(handle)};
  return call(conn, func, a);
}

void appendRequestView(Args *a) {
  static constexpr int16_t kKinds[kReqArgs] = {
      GENRPC_KIND_U16, GENRPC_KIND_U32, GENRPC_KIND_U16, GENRPC_KIND_U32, GENRPC_KIND_U16,
      GENRPC_KIND_U16, GENRPC_KIND_U16, GENRPC_KIND_U32, GENRPC_KIND_U16, GENRPC_KIND_U16,
      GENRPC_KIND_U16, GENRPC_KIND_U16, GENRPC_KIND_U32};
  for (int16_t k : kKinds) a->push_back(k == GENRPC_KIND_U16 ? genrpcArg::u16() : genrpcArg::u32());
}

// Decodes the 13 values of the request view starting at a[at].
void requestView(const Args &a, size_t at, trctlRequest *r) {
  auto v = [&](int i) { return a[at + static_cast<size_t>(i)].value; };
  r->handle = static_cast<uint16_t>(v(0));
  r->operStatus = v(1);
  r->vrId = static_cast<uint16_t>(v(2));
  r->ipDa = v(3);
  r->probeSize = static_cast<uint16_t>(v(4));
  r->probePerHop = static_cast<uint16_t>(v(5));
  r->probeInterval = static_cast<uint16_t>(v(6));
  r->dontFrag = static_cast<int32_t>(v(7));
  r->port = static_cast<uint16_t>(v(8));
  r->maxTtl = static_cast<uint16_t>(v(9));
  r->initTtl = static_cast<uint16_t>(v(10));
  r->maxFail = static_cast<uint16_t>(v(11));
  r->srcAddr = v(12);
}

void copyKey(const Args &a, trctlKey *key) {
  snprintf(key->index, sizeof key->index, "%s", a[0].text.c_str());
  snprintf(key->name, sizeof key->name, "%s", a[1].text.c_str());
}

// The setter of each trace parameter; all take the handle and a 16-bit value.
constexpr int32_t kParamFunc[TRCTL_P_COUNT] = {
    /* TRCTL_P_PROBES  */ TR_RPC_PROBE_PER_HOP_SET,
    /* TRCTL_P_WAIT    */ TR_RPC_PROBE_INTERVAL_SET,
    /* TRCTL_P_FIRST   */ TR_RPC_INIT_TTL_SET,
    /* TRCTL_P_MAX     */ TR_RPC_MAX_TTL_SET,
    /* TRCTL_P_PORT    */ TR_RPC_DEST_PORT_SET,
    /* TRCTL_P_SIZE    */ TR_RPC_PROBE_SIZE_SET,
    /* TRCTL_P_MAXFAIL */ TR_RPC_MAX_FAIL_SET,
};

genrpcClient theClient;  // trctl talks to one service per run

}  // namespace

void trctlRpcServerPath(int vrf, char *path, size_t len) {
  serverPath(vrf, path, len);
}

trctlRc trctlRpcOpen(trctlConn *conn, int vrf, int timeoutMs) {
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
  conn->client = nullptr;
}

trctlRc trctlRpcAlloc(trctlConn *conn, const char *index, const char *name, uint16_t *handle) {
  Args a = {genrpcArg::buf(index), genrpcArg::buf(name), genrpcArg::u32(0), genrpcArg::u16()};
  trctlRc rc = call(conn, TR_RPC_ALLOC, a);
  if (rc == TRCTL_OK) *handle = static_cast<uint16_t>(a[3].value);
  return rc;
}

trctlRc trctlRpcFree(trctlConn *conn, uint16_t handle) {
  return callHandle(conn, TR_RPC_FREE, handle);
}

trctlRc trctlRpcEnd(trctlConn *conn, uint16_t handle) {
  return callHandle(conn, TR_RPC_SESSION_END, handle);
}

trctlRc trctlRpcStart(trctlConn *conn, uint16_t handle) {
  return callHandle(conn, TR_RPC_START, handle);
}

trctlRc trctlRpcFlush(trctlConn *conn) {
  Args a;
  return call(conn, TR_RPC_FLUSH_DONE, a);
}

trctlRc trctlRpcMaxSessions(trctlConn *conn, uint32_t *count) {
  Args a = {genrpcArg::u32()};
  trctlRc rc = call(conn, TR_RPC_MAX_SESSIONS_GET, a);
  if (rc == TRCTL_OK) *count = a[0].value;
  return rc;
}

trctlRc trctlRpcSetDest(trctlConn *conn, uint16_t handle, uint32_t addr) {
  Args a = {genrpcArg::u16(handle), genrpcArg::u32(addr)};
  return call(conn, TR_RPC_DEST_ADDR_SET, a);
}

trctlRc trctlRpcSetSource(trctlConn *conn, uint16_t handle, uint32_t addr) {
  Args a = {genrpcArg::u16(handle), genrpcArg::u32(addr)};
  return call(conn, TR_RPC_SOURCE_ADDR_SET, a);
}

trctlRc trctlRpcSetParam(trctlConn *conn, uint16_t handle, trctlParam p, uint16_t value) {
  Args a = {genrpcArg::u16(handle), genrpcArg::u16(value)};
  return call(conn, kParamFunc[p], a);
}

trctlRc trctlRpcResult(trctlConn *conn, const trctlKey *key, trctlRequest *req) {
  Args a = {genrpcArg::buf(key->index), genrpcArg::buf(key->name)};
  appendRequestView(&a);
  trctlRc rc = call(conn, TR_RPC_RESULT_GET, a);
  if (rc == TRCTL_OK) requestView(a, 2, req);
  return rc;
}

trctlRc trctlRpcWalk(trctlConn *conn, const trctlKey *pos, uint16_t posHandle, trctlKey *key,
                     trctlRequest *req) {
  Args a = {genrpcArg::buf(pos ? pos->index : ""), genrpcArg::buf(pos ? pos->name : "")};
  appendRequestView(&a);
  a[2].value = posHandle;
  trctlRc rc = call(conn, pos ? TR_RPC_GET_NEXT : TR_RPC_GET_FIRST, a);
  if (rc != TRCTL_OK) return rc;
  copyKey(a, key);
  requestView(a, 2, req);
  return TRCTL_OK;
}

trctlRc trctlRpcQuery(trctlConn *conn, uint16_t handle, trctlProgress *prog) {
  Args a = {genrpcArg::u16(handle), genrpcArg::u32(), genrpcArg::u16(), genrpcArg::u16(),
            genrpcArg::u16(),       genrpcArg::u16(), genrpcArg::u16()};
  trctlRc rc = call(conn, TR_RPC_QUERY, a);
  if (rc != TRCTL_OK) return rc;
  prog->operStatus = a[1].value;
  prog->currTtl = static_cast<uint16_t>(a[2].value);
  prog->currHopCount = static_cast<uint16_t>(a[3].value);
  prog->currProbeCount = static_cast<uint16_t>(a[4].value);
  prog->testAttempt = static_cast<uint16_t>(a[5].value);
  prog->testSuccess = static_cast<uint16_t>(a[6].value);
  return TRCTL_OK;
}

trctlRc trctlRpcHop(trctlConn *conn, uint16_t handle, uint16_t hopIndex, trctlHop *hop) {
  Args a = {genrpcArg::u16(handle), genrpcArg::u16(hopIndex), genrpcArg::u16(), genrpcArg::u32(),
            genrpcArg::u32(),       genrpcArg::u32(),         genrpcArg::u32(), genrpcArg::u16(),
            genrpcArg::u16(),       genrpcArg::u16(),         genrpcArg::u16(), genrpcArg::u16()};
  trctlRc rc = call(conn, TR_RPC_HOP_GET_ENTRY, a);
  if (rc != TRCTL_OK) return rc;
  hop->hopIndex = hopIndex;
  hop->ttl = static_cast<uint16_t>(a[2].value);
  hop->addr = a[3].value;
  hop->minRtt = a[4].value;
  hop->maxRtt = a[5].value;
  hop->avgRtt = a[6].value;
  hop->probeSent = static_cast<uint16_t>(a[7].value);
  hop->probeRecvd = static_cast<uint16_t>(a[8].value);
  hop->status = static_cast<uint16_t>(a[9].value);
  hop->reserved = static_cast<uint16_t>(a[10].value);
  hop->code = static_cast<uint16_t>(a[11].value);
  return TRCTL_OK;
}
