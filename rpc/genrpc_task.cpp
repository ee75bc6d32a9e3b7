// The receive thread of a server instance: one request at a time, answered to its sender.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genrpc_srv.h"

namespace {

struct rxPeer {
  sockaddr_un addr;
  socklen_t len;
};

// Cancellation stays disabled except in the bare receive and send, where the thread holds no
// lock and nothing needs undoing; the handlers log and may run a whole trace.
void cancelAllow(bool allow) {
  int old = 0;
  pthread_setcancelstate(allow ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old);
}

ssize_t rxOne(rpcsrvCtrl *pctrl, rxPeer *peer) {
  for (;;) {
    memset(&peer->addr, 0, sizeof peer->addr);
    peer->addr.sun_family = AF_UNIX;
    peer->len = sizeof peer->addr;
    cancelAllow(true);
    ssize_t n = recvfrom(pctrl->sock, pctrl->msgBuf, GENRPC_MSG_MAX, MSG_TRUNC,
                         reinterpret_cast<sockaddr *>(&peer->addr), &peer->len);
    int e = errno;
    cancelAllow(false);
    if (n >= 0 || e != EINTR) return n;
  }
}

void txOne(rpcsrvCtrl *pctrl, const rxPeer *peer, int32_t len) {
  ssize_t sent;
  do {
    cancelAllow(true);
    // A client that does not read its replies must not stall every other client: a full
    // queue at its end loses this reply and counts txErr.
    sent = sendto(pctrl->sock, pctrl->msgBuf, static_cast<size_t>(len), MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr *>(&peer->addr), peer->len);
    int e = errno;
    cancelAllow(false);
    if (sent >= 0 || e != EINTR) break;
  } while (true);
  rpcsrvCount(sent == len ? &pctrl->stats->txOk : &pctrl->stats->txErr);
}

// The peer's path as a C string, whatever length the kernel reported.
void peerTerminate(rxPeer *peer) {
  size_t at = (peer->len < 2 || peer->len > 109) ? 107 : peer->len - 2;
  peer->addr.sun_path[at] = '\0';
}

// Serves until cancelled; returns only when the socket cannot be created.
void serve(rpcsrvCtrl *pctrl) {
  // Bytes that the previous message left non-zero; everything beyond is still zero.
  int32_t touched = GENRPC_MSG_MAX;
  for (;;) {
    if (pctrl->sock < 0) {
      int err = 0;
      if (rpcsrvSockCreate(pctrl, &err) != 0) {
        printf("\n unable to create server socket errno=%d (%s)\n", err, strerror(err));
        fflush(stdout);
        return;
      }
    }
    memset(pctrl->msgBuf, 0, static_cast<size_t>(touched));
    rxPeer peer;
    ssize_t n = rxOne(pctrl, &peer);
    if (n < 0) {
      rpcsrvCount(&pctrl->stats->rxErr);
      touched = 0;
      continue;
    }
    if (n > GENRPC_MSG_MAX) rpcsrvCount(&pctrl->stats->rxTrunc);
    peerTerminate(&peer);
    int32_t len = n > GENRPC_MSG_MAX ? GENRPC_MSG_MAX + 1 : static_cast<int32_t>(n);
    int32_t received = len > GENRPC_MSG_MAX ? GENRPC_MSG_MAX : len;
    if (genrpcsrvMsgRxProcess(pctrl, pctrl->msgBuf, GENRPC_MSG_MAX, &len) == 0) {
      rpcsrvCount(&pctrl->stats->rxOk);
    } else {
      rpcsrvCount(&pctrl->stats->procErr);
      rpcsrvCount(&pctrl->stats->rxErr);
    }
    touched = received > len ? received : len;
    txOne(pctrl, &peer, len);
  }
}

}  // namespace

void *genrpcsrvTask(void *arg) {
  int old = 0;
  int rc = pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
  if (rc == 0) rc = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  if (rc != 0) {
    printf("\n unable to set the thrd as errno=%d (%s)\n", rc, strerror(rc));
    fflush(stdout);
    return nullptr;
  }
  auto *pctrl = static_cast<rpcsrvCtrl *>(arg);
  if (pctrl == nullptr) {
    printf("\nError creating the rpcsrvTask pctrl is a NULLptr");
    fflush(stdout);
    return nullptr;
  }
  if (pctrl->inst < 0) {
    printf("\nError creating the rpcsrvTask :inst = %d ", pctrl->inst);
    fflush(stdout);
    return nullptr;
  }
  serve(pctrl);
  return nullptr;
}
