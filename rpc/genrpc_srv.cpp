// Server instances: create, attach and destroy, and the steps they are made of.
#include <sys/socket.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genrpc_defer.h"
#include "genrpc_srv.h"

namespace {

// Diagnostics of the RPC layer go to standard output, flushed so that they survive a crash.
void srvPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void srvPrint(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

// One write for the line and its newline (puts makes two), so that it reaches standard output's
// queue as one entry and is kept or dropped whole.
void srvLine(const char *text) { srvPrint("%s\n", text); }

// A block is in use from data initialisation until destroy clears it. Testing inst rather than
// sock keeps a socket that got descriptor 0 from making its block look free.
bool inUse(const rpcsrvCtrl *pctrl) { return pctrl->inst != 0; }

void sockClose(rpcsrvCtrl *pctrl) {
  close(pctrl->sock);
  pctrl->sock = -1;
  pctrl->bound = 0;
}

}  // namespace

void rpcsrvText(const char *text) { srvPrint("%s", text); }

void rpcsrvLine(const char *text) { srvLine(text); }

void rpcsrvCount(uint32_t *counter) {
  std::atomic_ref<uint32_t>(*counter).fetch_add(1, std::memory_order_relaxed);
}

uint32_t rpcsrvCountGet(const uint32_t *counter) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(counter)).load(std::memory_order_relaxed);
}

bool rpcsrvGroupActive(const rpcsrvCtrl *pctrl, int32_t groupId) {
  if (groupId < 0 || groupId >= GENRPC_GRP_SLOTS) return false;
  int32_t *flag = const_cast<int32_t *>(&pctrl->grpActive[groupId]);
  return std::atomic_ref<int32_t>(*flag).load(std::memory_order_acquire) == 1;
}

int32_t rpcsrvDataInit(rpcsrvCtrl *pctrl) {
  pctrl->sock = -1;
  pctrl->bound = 0;
  pctrl->inst = 1;
  // Zeroed once here; the receive thread keeps it zero beyond each message.
  pctrl->msgBuf = static_cast<uint8_t *>(calloc(1, GENRPC_MSG_MAX));
  if (pctrl->msgBuf == nullptr) srvLine("\nmalloc failed for server task");
  pctrl->stats = static_cast<rpcsrvStats *>(calloc(1, sizeof(rpcsrvStats)));
  if (pctrl->stats == nullptr) srvLine("\nmalloc failed for server stats");
  if (pctrl->msgBuf != nullptr && pctrl->stats != nullptr) return 1;
  srvPrint("\n rpc server data init failed");
  free(pctrl->msgBuf);
  free(pctrl->stats);
  memset(pctrl, 0, sizeof *pctrl);
  return 0;
}

int32_t rpcsrvDataDeInit(rpcsrvCtrl *pctrl) {
  free(pctrl->msgBuf);
  srvLine("\freed the message memory for server task");
  free(pctrl->stats);
  srvLine("\freed the server stats memory for server task");
  if (pctrl->sock >= 0) {
    close(pctrl->sock);
    // The path of a socket handed over by the service manager belongs to it.
    if (pctrl->activated == 0) unlink(pctrl->addr.sun_path);
  }
  memset(pctrl, 0, sizeof *pctrl);
  return 1;
}

int32_t rpcsrvSockCreate(rpcsrvCtrl *pctrl, int *err) {
  if (pctrl == nullptr) {
    srvPrint("\n pctrl is null");
    return 1;
  }
  if (pctrl->noSockAddr != 0) return 0;
  if (pctrl->sock < 0) {
    int e = rpcsrvSockOpen(pctrl);
    if (e != 0) {
      rpcsrvCount(&pctrl->stats->sockErr);
      pctrl->sock = -1;
      pctrl->bound = 0;
      if (err != nullptr) *err = e;
      srvPrint("\n in %s line %d, socket create failed \n", "rpcsrvSockCreate", 127);
      return 1;
    }
  }
  if (pctrl->bound != 0) return 0;
  uint32_t *failed = nullptr;
  int e = rpcsrvSockBind(pctrl, &failed);
  if (e != 0) {
    rpcsrvCount(failed);
    sockClose(pctrl);
    if (err != nullptr) *err = e;
    srvPrint("\n in %s line %d socket bind failed \n", "rpcsrvSockCreate", 161);
    return 1;
  }
  pctrl->bound = 1;
  return 0;
}

int32_t genrpcsrvInit(rpcsrvCtrl *pctrl) {
  if (pctrl == nullptr) {
    srvPrint("\n server data is NULL ptr");
    return 0;
  }
  int rc = pthread_create(&pctrl->threadId, nullptr, genrpcsrvTask, pctrl);
  if (rc != 0) {
    pctrl->threadId = 0;
    srvPrint("\n unable to create server thrd errno=%d (%s)\n", rc, strerror(rc));
    return 0;
  }
  return 1;
}

int32_t rpcsrvDeInit(rpcsrvCtrl *pctrl) {
  if (pctrl == nullptr) {
    srvPrint("\n server data is NULL ptr");
    return 0;
  }
  int rc = pthread_cancel(pctrl->threadId);
  if (rc != 0 && rc != ESRCH) {  // ESRCH: the thread gave up by itself and only awaits the join
    errno = rc;
    return 0;
  }
  // Nothing may be freed or closed before the thread has stopped using it.
  rc = pthread_join(pctrl->threadId, nullptr);
  if (rc != 0) {
    errno = rc;
    return 0;
  }
  pctrl->threadId = 0;
  return 1;
}

int32_t genrpcSrvCreate(genrpcSrvCfg cfg) {
  rpcsrvCtrl *pctrl = rpcsrvTaskCtrlPtrGet(cfg.srvInst);
  if (pctrl == nullptr) return 0;
  if (inUse(pctrl) || pctrl->sock != 0) {
    srvPrint("\n server already initialized");
    return 0;
  }
  if (cfg.noSockAddr != 0) return 0;  // instances without a socket of their own are not offered
  // Replies go out with the sender's file-system ids (root only); no supplementary group of
  // ours may add to what the sender may write.
  if (geteuid() == 0 && getgroups(0, nullptr) != 0 && setgroups(0, nullptr) != 0) {
    int e = errno;
    srvPrint("\n unable to drop the supplementary groups errno=%d (%s)\n", e, strerror(e));
    return 0;
  }
  memset(pctrl, 0, sizeof *pctrl);
  pctrl->noSockAddr = cfg.noSockAddr;
  pctrl->addr = cfg.addr;
  pctrl->addr.sun_path[sizeof pctrl->addr.sun_path - 1] = '\0';
  pctrl->addrLen = static_cast<int32_t>(strlen(pctrl->addr.sun_path)) + 2;
  if (rpcsrvDataInit(pctrl) != 1) return 0;

  // The socket is bound here in both modes, so that a path that cannot be bound fails the
  // create instead of leaving a service that answers nobody; the thread then finds it ready.
  int err = 0;
  if (rpcsrvSockCreate(pctrl, &err) != 0) {
    srvPrint("\n unable to create server socket errno=%d (%s)\n", err, strerror(err));
    rpcsrvDataDeInit(pctrl);
    return 0;
  }
  if (cfg.ownTask != 1) return pctrl->sock;
  if (genrpcsrvInit(pctrl) != 1) {
    srvPrint("\n error creating server task");
    rpcsrvDataDeInit(pctrl);
    return 0;
  }
  return -1;
}

int32_t genrpcSrcFtableAttach(int32_t srvInst, int32_t groupId, rpcsrvFtable_t ftable) {
  rpcsrvCtrl *pctrl = rpcsrvTaskCtrlPtrGet(srvInst);
  if (pctrl == nullptr || !inUse(pctrl)) {
    srvPrint("\n server not present");
    return 1;
  }
  if (groupId < 0 || groupId >= GENRPC_GRP_SLOTS) return 1;
  pctrl->grpTable[groupId].ftable = ftable;
  pctrl->grpTable[groupId].attached = 1;
  // Release order: the receive thread that sees the flag also sees the table.
  std::atomic_ref<int32_t>(pctrl->grpActive[groupId]).store(1, std::memory_order_release);
  return 0;
}

int32_t genrpcSrvDestroy(int32_t srvInst) {
  rpcsrvCtrl *pctrl = rpcsrvTaskCtrlPtrGet(srvInst);
  if (pctrl == nullptr || !inUse(pctrl)) {
    srvPrint("\n server already de-initialized");
    return 0;
  }
  if (pctrl->threadId != 0 && rpcsrvDeInit(pctrl) != 1) {
    int e = errno;
    srvPrint("\n unable to cancel the server thrd errno=%d (%s)\n", e, strerror(e));
    srvPrint("\n failed to cancel the server task");
    return 1;
  }
  // Workers of deferred requests use the socket and the counters until their reply is sent.
  rpcsrvDeferDrain(pctrl);
  rpcsrvDataDeInit(pctrl);
  return 0;
}
