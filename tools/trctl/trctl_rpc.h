// trctl's only door to the traceroute service: one typed call per session operation it uses.
// Every call returns a trctlRc; on a transport failure conn->error says what went wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trctl_probe.h"

constexpr size_t TRCTL_KEY_LEN = 32;  // owner index and test name, NUL included
constexpr int TRCTL_MAX_SESSIONS = 16;

enum trctlRc {
  TRCTL_OK = 0,
  TRCTL_REFUSED = 1,  // the service ran the operation and returned 1
  TRCTL_NO_SERVICE,   // nothing listens on the VRF's server socket
  TRCTL_TIMEOUT,      // no reply within the time limit
  TRCTL_BAD_REPLY,    // a reply that fails its checks, or a non-zero message status
  TRCTL_LOCAL_ERROR,  // our own socket could not be set up
};

struct trctlConn {
  int vrf;
  int timeoutMs;
  void *client;     // the RPC client, owned by trctl_rpc.cpp
  char error[256];  // the cause of the last transport failure
};

// The parameters that trace options set, one setter each.
enum trctlParam {
  TRCTL_P_PROBES,   // probes per hop
  TRCTL_P_WAIT,     // probe timeout, seconds
  TRCTL_P_FIRST,    // initial TTL
  TRCTL_P_MAX,      // maximum TTL
  TRCTL_P_PORT,     // UDP destination port
  TRCTL_P_SIZE,     // payload bytes
  TRCTL_P_MAXFAIL,  // consecutive failures
  TRCTL_P_COUNT
};

struct trctlKey {
  char index[TRCTL_KEY_LEN];
  char name[TRCTL_KEY_LEN];
};

// The request view of a session, as the service reports it.
struct trctlRequest {
  uint16_t handle;
  uint32_t operStatus;  // 1 while running
  uint16_t vrId;
  uint32_t ipDa;  // host order
  uint16_t probeSize;
  uint16_t probePerHop;
  uint16_t probeInterval;  // seconds
  int32_t dontFrag;
  uint16_t port;
  uint16_t maxTtl;
  uint16_t initTtl;
  uint16_t maxFail;
  uint32_t srcAddr;  // host order, 0 for none
};

// The progress view of a session.
struct trctlProgress {
  uint32_t operStatus;
  uint16_t currTtl;
  uint16_t currHopCount;
  uint16_t currProbeCount;
  uint16_t testAttempt;
  uint16_t testSuccess;
};

// One hop, extended view: times in microseconds, code the response character.
struct trctlHop {
  uint16_t hopIndex;
  uint16_t ttl;
  uint32_t addr;  // host order, 0 while nobody answered
  uint32_t minRtt;
  uint32_t maxRtt;
  uint32_t avgRtt;
  uint16_t probeSent;
  uint16_t probeRecvd;
  uint16_t status;
  uint16_t reserved;
  uint16_t code;
};

// Opens a client for the VRF's service; TRCTL_LOCAL_ERROR when our socket cannot be made.
trctlRc trctlRpcOpen(trctlConn *conn, int vrf, int timeoutMs);
// Closes the client and removes its socket file.
void trctlRpcClose(trctlConn *conn);

// The server socket path of a VRF.
void trctlRpcServerPath(int vrf, char *path, size_t len);

// Allocates an asynchronous session under the key.
trctlRc trctlRpcAlloc(trctlConn *conn, const char *index, const char *name, uint16_t *handle);
trctlRc trctlRpcFree(trctlConn *conn, uint16_t handle);
trctlRc trctlRpcEnd(trctlConn *conn, uint16_t handle);
trctlRc trctlRpcFlush(trctlConn *conn);
trctlRc trctlRpcMaxSessions(trctlConn *conn, uint32_t *count);

trctlRc trctlRpcSetDest(trctlConn *conn, uint16_t handle, uint32_t addr);
trctlRc trctlRpcSetSource(trctlConn *conn, uint16_t handle, uint32_t addr);
trctlRc trctlRpcSetParam(trctlConn *conn, uint16_t handle, trctlParam p, uint16_t value);
trctlRc trctlRpcStart(trctlConn *conn, uint16_t handle);

// The request view of the session with this key.
trctlRc trctlRpcResult(trctlConn *conn, const trctlKey *key, trctlRequest *req);
// Session walk in key order: first with pos == nullptr, then from the last key and handle.
// TRCTL_REFUSED marks the end of the walk.
trctlRc trctlRpcWalk(trctlConn *conn, const trctlKey *pos, uint16_t posHandle, trctlKey *key,
                     trctlRequest *req);
trctlRc trctlRpcQuery(trctlConn *conn, uint16_t handle, trctlProgress *prog);
// One hop by number, with status and response code.
trctlRc trctlRpcHop(trctlConn *conn, uint16_t handle, uint16_t hopIndex, trctlHop *hop);

// The extension group: the per-probe history, the completion state and the VRF; and the
// handle of a key.
// One read of the history: the records from fromSeq on, at most max of them.
struct trctlHistory {
  std::vector<trctlProbe> probes;
  bool lastOpen = false;  // the last record's probe has not ended yet
  uint32_t nextSeq = 1;   // fromSeq of the next read
  uint32_t lost = 0;      // records overwritten before they were read
};

trctlRc trctlRpcHistory(trctlConn *conn, uint16_t handle, uint32_t fromSeq, uint32_t max,
                        trctlHistory *out);
// The engine's state of the session (1 allocated, 2 running, 3..8 completed with that reason)
// and the errno of its last failed start.
trctlRc trctlRpcCompletion(trctlConn *conn, uint16_t handle, uint32_t *state, int32_t *startErrno);
trctlRc trctlRpcVrf(trctlConn *conn, uint32_t *vrfId, std::string *vrfName);
trctlRc trctlRpcHandleGet(trctlConn *conn, const trctlKey *key, uint16_t *handle);
