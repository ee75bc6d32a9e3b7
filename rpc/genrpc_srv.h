// Local RPC server instances: control blocks, socket addresses, create, attach and destroy.
#pragma once
#include <pthread.h>
#include <sys/un.h>

#include <cstdint>

#include "genrpc_msg.h"

constexpr int32_t GENRPC_MAX_INST = 16;
constexpr int32_t GENRPC_MAX_GROUPS = 7;  // named groups 0..6, each with socket paths
// Group table slots of a server instance: the named groups and group 7, the extension group,
// which has no name and no path of its own and is served beside group 3. Ids from 8 on name
// no table.
constexpr int32_t GENRPC_GRP_SLOTS = 8;
constexpr int32_t GENRPC_GRP_TRACEROUTE = 3;
constexpr int32_t GENRPC_PATH_MAX = 107;  // path bytes written, NUL included

// Group names by number; the last entry, "max", marks the end.
extern const char *const genRpcGrpNames[GENRPC_MAX_GROUPS + 1];

// Counters of one instance; nothing in the service reads them (tests and diagnostics do).
struct rpcsrvStats {
  uint32_t txOk;
  uint32_t rxOk;
  uint32_t txErr;
  uint32_t rxErr;
  uint32_t rxTrunc;
  uint32_t procErr;
  uint32_t sockErr;
  uint32_t bindErr;
  uint32_t chmodErr;
};
static_assert(sizeof(rpcsrvStats) == 36, "nine 32-bit counters");

struct rpcsrvGrpTable {
  rpcsrvFtable_t ftable;
  int32_t attached;
};

struct rpcsrvCtrl {
  int32_t inst;  // 1 once initialised, 0 when free
  int32_t sock;  // -1 without a socket; 0 in a free block
  int32_t bound;
  rpcsrvStats *stats;
  int32_t addrLen;
  int32_t noSockAddr;
  sockaddr_un addr;
  uint8_t *msgBuf;  // GENRPC_MSG_MAX bytes
  rpcsrvGrpTable grpTable[GENRPC_GRP_SLOTS];
  int32_t grpActive[GENRPC_GRP_SLOTS];  // tested by the receive check; written last by attach
  pthread_t threadId;
};
static_assert(sizeof(sockaddr_un) == 110, "Unix socket address is 110 bytes");

struct genrpcSrvCfg {
  int32_t srvInst;
  int32_t noSockAddr;  // only 0 is supported
  sockaddr_un addr;
  int32_t ownTask;  // 1: own receive thread; otherwise direct mode
};

extern rpcsrvCtrl ctrl[GENRPC_MAX_INST];

// Fill addr with the server (or client) address of a group and VRF; return the path length.
int32_t genrpcUnixSockSrvAddrGet(sockaddr_un *addr, int32_t vrfId, int32_t groupId);
int32_t genrpcUnixSockClntAddrGet(sockaddr_un *addr, int32_t vrfId, int32_t groupId);
rpcsrvCtrl *rpcsrvTaskCtrlPtrGet(int32_t srvInst);

// 0 on failure; -1 in own-thread mode; the bound socket in direct mode.
int32_t genrpcSrvCreate(genrpcSrvCfg cfg);
// 0 attached, 1 when the instance is not present.
int32_t genrpcSrcFtableAttach(int32_t srvInst, int32_t groupId, rpcsrvFtable_t ftable);
// 0 released or not present, 1 when the receive thread could not be cancelled.
int32_t genrpcSrvDestroy(int32_t srvInst);

// Steps of create and destroy.
int32_t rpcsrvDataInit(rpcsrvCtrl *pctrl);    // 1 ok, 0 failure
int32_t rpcsrvDataDeInit(rpcsrvCtrl *pctrl);  // 1
int32_t rpcsrvSockCreate(rpcsrvCtrl *pctrl, int *err);  // 0 ok, 1 failure (errno in *err)
int32_t genrpcsrvInit(rpcsrvCtrl *pctrl);     // starts the receive thread: 1 ok, 0 failure
int32_t rpcsrvDeInit(rpcsrvCtrl *pctrl);      // cancels and joins it: 1 ok, 0 failure
void *genrpcsrvTask(void *pctrl);             // the receive thread

// Counter access that is safe while the receive thread runs.
void rpcsrvCount(uint32_t *counter);
uint32_t rpcsrvCountGet(const uint32_t *counter);
// Reads grpActive with acquire order, so that the table written before it is visible.
bool rpcsrvGroupActive(const rpcsrvCtrl *pctrl, int32_t groupId);
