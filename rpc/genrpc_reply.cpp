// Reply addressing: which senders are answered, and the reply sent with the sender's rights.
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genrpc_srv.h"

namespace {

constexpr const char *kRefusedLine = "Reply to an unsafe client address refused.";

thread_local const genrpcSender *servedSender = nullptr;

// The path with "//", "/./" and "dir/.." folded, as the kernel would walk it were no component
// a symbolic link. False when it does not fit.
bool pathFold(const char *path, char *out, size_t room) {
  size_t used = 0;
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/') p++;
    const char *end = strchrnul(p, '/');
    size_t n = static_cast<size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (used > 0 && out[used - 1] != '/') used--;
      if (used > 0) used--;  // the slash before the dropped component
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      if (used + 1 + n + 1 > room) return false;
      out[used++] = '/';
      memcpy(out + used, p, n);
      used += n;
    }
    p = end;
  }
  out[used] = '\0';
  return true;
}

// A server path of this service, or a private name a server is bound at before it takes its
// path: /tmp/zxs<group>.<VRF id>, with or without a suffix, in any spelling that folds to it.
bool serverPathSpelled(const char *path) {
  char folded[sizeof(sockaddr_un::sun_path) + 1];
  if (!pathFold(path, folded, sizeof folded)) return true;  // not one we could have bound
  constexpr char kPrefix[] = "/tmp/zxs";
  if (strncmp(folded, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char *rest = folded + sizeof kPrefix - 1;
  for (int32_t g = 0; g < GENRPC_MAX_GROUPS; g++) {
    char name[16];
    snprintf(name, sizeof name, "%3s.", genRpcGrpNames[g]);
    if (strncmp(rest, name, strlen(name)) == 0) return true;
  }
  return false;
}

// True when the sender is a server socket of this process: its name, as the kernel reports
// it, is that of one of our bound instances.
bool ownServerSocket(const genrpcSender *s) {
  for (int32_t i = 0; i < GENRPC_MAX_INST; i++) {
    int fd = std::atomic_ref<int32_t>(ctrl[i].sock).load(std::memory_order_relaxed);
    if (fd <= 0) continue;
    sockaddr_un own{};
    socklen_t len = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &len) != 0) continue;
    if (len == s->addrLen && memcmp(&own, &s->addr, len) == 0) return true;
  }
  return false;
}

// A daemon of this service, told by its credentials: this process's own server sockets, and
// any process of the service user, which no client runs as. (A daemon of another VRF running
// as root is told by the name its socket was bound at, which the kernel reports and which is
// always a server path or a private name in its plain spelling.)
bool serviceDaemon(const genrpcSender *s) {
  if (s->cred.pid == getpid()) return ownServerSocket(s);
  uid_t service = 0;
  return genrpcServiceUid(&service) && s->cred.uid == service;
}

bool fsIdsAre(uid_t uid, gid_t gid) {
  // An invalid id changes nothing and returns the current one.
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Switches this thread's file-system ids to the sender's; false (and back at ours) when the
// kernel did not take them.
bool fsIdsTake(const ucred &cred, uid_t *oldUid, gid_t *oldGid) {
  *oldGid = static_cast<gid_t>(setfsgid(cred.gid));
  *oldUid = static_cast<uid_t>(setfsuid(cred.uid));
  if (fsIdsAre(cred.uid, cred.gid)) return true;
  setfsuid(*oldUid);
  setfsgid(*oldGid);
  return false;
}

void fsIdsRestore(uid_t uid, gid_t gid) {
  setfsuid(uid);
  setfsgid(gid);
  if (!fsIdsAre(uid, gid)) rpcsrvLine("\n unable to restore the file-system ids after a reply");
}

ssize_t sendOnce(int sock, const genrpcSender *s, const uint8_t *msg, int32_t len) {
  ssize_t sent;
  do {
    // A client that does not read its replies must not stall every other client: a full
    // queue at its end loses this reply.
    sent = sendto(sock, msg, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr *>(&s->addr), s->addrLen);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

// Sends as the sender when we run as root: its uid and gid decide whether the target may be
// written, not ours.
bool sendAsSender(int sock, const genrpcSender *s, const uint8_t *msg, int32_t len) {
  if (geteuid() != 0 || (s->cred.uid == 0 && s->cred.gid == 0)) {
    return sendOnce(sock, s, msg, len) == len;
  }
  uid_t oldUid;
  gid_t oldGid;
  if (!fsIdsTake(s->cred, &oldUid, &oldGid)) return false;
  bool ok = sendOnce(sock, s, msg, len) == len;
  fsIdsRestore(oldUid, oldGid);
  return ok;
}

}  // namespace

void rpcsrvSenderRefused(rpcsrvCtrl *pctrl) {
  rpcsrvLine(kRefusedLine);
  rpcsrvCount(&pctrl->stats->rxErr);
}

genrpcSenderVerdict genrpcsrvSenderCheck(const genrpcSender *sender) {
  if (sender->addrLen <= sizeof(sa_family_t)) return GENRPC_SENDER_UNNAMED;
  // Abstract names cannot be reached from another namespace, and relative ones resolve from
  // our working directory, not the sender's.
  if (sender->addr.sun_path[0] != '/') return GENRPC_SENDER_REFUSED;
  if (serverPathSpelled(sender->addr.sun_path)) return GENRPC_SENDER_REFUSED;
  if (sender->cred.uid == static_cast<uid_t>(-1)) return GENRPC_SENDER_REFUSED;
  if (serviceDaemon(sender)) return GENRPC_SENDER_REFUSED;
  return GENRPC_SENDER_OK;
}

int32_t genrpcsrvReplySend(rpcsrvCtrl *pctrl, const genrpcSender *sender, const uint8_t *msg,
                           int32_t len) {
  return rpcsrvReplySendChecked(pctrl, sender, genrpcsrvSenderCheck(sender), msg, len);
}

int32_t rpcsrvReplySendChecked(rpcsrvCtrl *pctrl, const genrpcSender *sender,
                               genrpcSenderVerdict v, const uint8_t *msg, int32_t len) {
  if (v == GENRPC_SENDER_REFUSED) rpcsrvLine(kRefusedLine);
  bool sent = v == GENRPC_SENDER_OK && sendAsSender(pctrl->sock, sender, msg, len);
  rpcsrvCount(sent ? &pctrl->stats->txOk : &pctrl->stats->txErr);
  return sent ? 0 : 1;
}

void rpcsrvRequestServe(const genrpcSender *sender) { servedSender = sender; }

uid_t genrpcsrvRequestUid(void) {
  return servedSender != nullptr ? servedSender->cred.uid : geteuid();
}

const genrpcSender *genrpcsrvRequestSender(void) { return servedSender; }
