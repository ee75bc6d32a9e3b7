// The receive thread of a server instance: one request at a time, answered to its sender.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genrpc_defer.h"
#include "genrpc_srv.h"

namespace {

// Cancellation stays disabled except in the bare receive, where the thread holds no lock and
// nothing needs undoing; the handlers log and may run a whole trace.
void cancelAllow(bool allow) {
  int old = 0;
  pthread_setcancelstate(allow ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old);
}

// Takes the sender's credentials from the control messages, lengths checked before any copy;
// descriptors a sender passed along are closed, never kept.
void controlRead(msghdr *mh, genrpcSender *s) {
  for (cmsghdr *c = CMSG_FIRSTHDR(mh); c != nullptr; c = CMSG_NXTHDR(mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_len < CMSG_LEN(0)) continue;
    size_t dataLen = c->cmsg_len - CMSG_LEN(0);
    if (c->cmsg_type == SCM_CREDENTIALS && dataLen >= sizeof(ucred)) {
      memcpy(&s->cred, CMSG_DATA(c), sizeof(ucred));
    } else if (c->cmsg_type == SCM_RIGHTS) {
      for (size_t at = 0; at + sizeof(int) <= dataLen; at += sizeof(int)) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + at, sizeof fd);
        close(fd);
      }
    }
  }
}

ssize_t rxOne(rpcsrvCtrl *pctrl, genrpcSender *s) {
  for (;;) {
    memset(s, 0, sizeof *s);
    s->addr.sun_family = AF_UNIX;
    s->cred.uid = static_cast<uid_t>(-1);
    s->cred.gid = static_cast<gid_t>(-1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
    iovec iov{pctrl->msgBuf, GENRPC_MSG_MAX};
    msghdr mh{};
    mh.msg_name = &s->addr;
    mh.msg_namelen = sizeof s->addr;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cancelAllow(true);
    ssize_t n = recvmsg(pctrl->sock, &mh, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    int e = errno;
    cancelAllow(false);
    if (n >= 0) {
      s->addrLen = mh.msg_namelen;
      controlRead(&mh, s);
      return n;
    }
    if (e != EINTR) return n;
  }
}

// The sender's path as a C string, whatever length the kernel reported.
void peerTerminate(genrpcSender *s) {
  size_t at = (s->addrLen < 2 || s->addrLen > 109) ? 107 : s->addrLen - 2;
  s->addr.sun_path[at] = '\0';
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
    genrpcSender sender;
    ssize_t n = rxOne(pctrl, &sender);
    if (n < 0) {
      rpcsrvCount(&pctrl->stats->rxErr);
      touched = 0;
      continue;
    }
    if (n > GENRPC_MSG_MAX) rpcsrvCount(&pctrl->stats->rxTrunc);
    peerTerminate(&sender);
    int32_t len = n > GENRPC_MSG_MAX ? GENRPC_MSG_MAX + 1 : static_cast<int32_t>(n);
    int32_t received = len > GENRPC_MSG_MAX ? GENRPC_MSG_MAX : len;
    // A sender that is unsafe to answer, or a daemon of this service (whose "request" would
    // be answered back and forth for ever), is not processed at all.
    genrpcSenderVerdict verdict = genrpcsrvSenderCheck(&sender);
    if (verdict == GENRPC_SENDER_REFUSED) {
      rpcsrvSenderRefused(pctrl);
      touched = received;
      continue;
    }
    rpcsrvRequestServe(&sender);
    rpcsrvDeferArm(pctrl, pctrl->msgBuf, len, &sender);
    int32_t rc = genrpcsrvMsgRxProcess(pctrl, pctrl->msgBuf, GENRPC_MSG_MAX, &len);
    bool deferred = rpcsrvDeferTaken();  // its worker sends the reply
    rpcsrvRequestServe(nullptr);
    if (rc == 0) {
      rpcsrvCount(&pctrl->stats->rxOk);
    } else {
      rpcsrvCount(&pctrl->stats->procErr);
      rpcsrvCount(&pctrl->stats->rxErr);
    }
    touched = received > len ? received : len;
    if (!deferred) rpcsrvReplySendChecked(pctrl, &sender, verdict, pctrl->msgBuf, len);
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
