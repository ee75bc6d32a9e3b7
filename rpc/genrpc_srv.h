// Local RPC server instances: control blocks, socket addresses, create, attach and destroy.
#pragma once
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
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
  int32_t activated;  // 1: the socket came from socket activation; its path is never removed
  int32_t deferActive;  // workers answering deferred requests (genrpc_defer.h); atomic access
};
static_assert(sizeof(sockaddr_un) == 110, "Unix socket address is 110 bytes");

struct genrpcSrvCfg {
  int32_t srvInst;
  int32_t noSockAddr;  // only 0 is supported
  sockaddr_un addr;
  int32_t ownTask;  // 1: own receive thread; otherwise direct mode
};

// The sender of a datagram as received: its address and the credentials the kernel attached.
struct genrpcSender {
  sockaddr_un addr;
  socklen_t addrLen;
  ucred cred;  // pid 0, uid and gid -1 when none arrived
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
// The instance's socket, with the senders' credentials on: the one the service manager handed
// over for the instance's path (bound already), or a new one. 0, or the errno.
int rpcsrvSockOpen(rpcsrvCtrl *pctrl);
// Binds the new socket at a private name and renames that onto the instance's path, so that
// the path is never missing nor anybody else's for a moment. 0, or the errno with *failed
// naming the counter to raise.
int rpcsrvSockBind(rpcsrvCtrl *pctrl, uint32_t **failed);
// 16 hex digits from the kernel's random source into out (room of at least 17); false when
// the kernel gave none.
bool genrpcRandomHex(char *out, size_t room);
int32_t genrpcsrvInit(rpcsrvCtrl *pctrl);     // starts the receive thread: 1 ok, 0 failure
int32_t rpcsrvDeInit(rpcsrvCtrl *pctrl);      // cancels and joins it: 1 ok, 0 failure
void *genrpcsrvTask(void *pctrl);             // the receive thread

// What the receive thread may do with a sender: answer it; process its request without a reply
// (no name to answer); or neither, since its name is unsafe to answer or it is a daemon of this
// service.
enum genrpcSenderVerdict : int32_t {
  GENRPC_SENDER_OK = 0,
  GENRPC_SENDER_UNNAMED = 1,
  GENRPC_SENDER_REFUSED = 2,
};
genrpcSenderVerdict genrpcsrvSenderCheck(const genrpcSender *sender);
// A sender refused before its request was processed: the refusal line, and rxErr.
void rpcsrvSenderRefused(rpcsrvCtrl *pctrl);
// Marks the request of sender as the one dispatched on this thread (null: none).
void rpcsrvRequestServe(const genrpcSender *sender);
// The user whose senders are this service's daemons, and who may own a server path beside root:
// "tracerouted", or the name in the environment variable TR_SERVICE_USER (tests). False when
// no such user exists.
bool genrpcServiceUid(uid_t *uid);
// Diagnostics of the RPC layer on standard output: a text as it stands, and a line.
void rpcsrvText(const char *text);
void rpcsrvLine(const char *text);

// Sends a reply to sender with every check of the reply path (a named, absolute path that is
// no server of this service, a sender that is none of this service's daemons) and, in a daemon
// running as root, with the sender's uid and gid as the thread's file-system ids, so that the
// kernel checks the right to write the target as the sender's. 0 sent; 1 refused (one line
// "Reply to an unsafe client address refused." on standard output) or failed. Counts txOk or
// txErr.
int32_t genrpcsrvReplySend(rpcsrvCtrl *pctrl, const genrpcSender *sender, const uint8_t *msg,
                           int32_t len);
// The same send for a sender whose verdict the caller has just taken with genrpcsrvSenderCheck
// (the receive thread, which checks every sender before processing its request).
int32_t rpcsrvReplySendChecked(rpcsrvCtrl *pctrl, const genrpcSender *sender,
                               genrpcSenderVerdict verdict, const uint8_t *msg, int32_t len);
// uid of the sender of the request being dispatched on this thread, or the daemon's own
// effective uid when no RPC request is being served (debug shell, self-tests).
uid_t genrpcsrvRequestUid(void);
// The sender of the request being dispatched on this thread, or null outside a dispatch.
const genrpcSender *genrpcsrvRequestSender(void);

// Counter access that is safe while the receive thread runs.
void rpcsrvCount(uint32_t *counter);
uint32_t rpcsrvCountGet(const uint32_t *counter);
// Reads grpActive with acquire order, so that the table written before it is visible.
bool rpcsrvGroupActive(const rpcsrvCtrl *pctrl, int32_t groupId);
