// The server socket: taken over from socket activation, or bound at a private name and renamed
// onto the server path, so that no other user can ever hold the path.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "genrpc_srv.h"

namespace {

constexpr int kPrivateNameTries = 8;

// The descriptor the service manager handed over for this path, or -1. *foreign is set when
// descriptors were handed over but none is a datagram socket bound at this path.
int activatedSocket(const rpcsrvCtrl *pctrl, bool *foreign) {
  int n = sd_listen_fds(0);
  *foreign = n > 0;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; fd++) {
    if (sd_is_socket_unix(fd, SOCK_DGRAM, -1, pctrl->addr.sun_path, 0) > 0) {
      *foreign = false;
      return fd;
    }
  }
  return -1;
}

int credentialsOn(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace

int rpcsrvSockOpen(rpcsrvCtrl *pctrl) {
  bool foreign = false;
  int fd = activatedSocket(pctrl, &foreign);
  if (foreign) return EADDRNOTAVAIL;
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int e = credentialsOn(fd);
    if (e != 0) return e;
    pctrl->sock = fd;
    pctrl->bound = 1;
    pctrl->activated = 1;
    return 0;
  }
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int e = credentialsOn(fd);
  if (e != 0) {
    close(fd);
    return e;
  }
  pctrl->sock = fd;
  return 0;
}

int rpcsrvSockBind(rpcsrvCtrl *pctrl, uint32_t **failed) {
  *failed = &pctrl->stats->bindErr;
  sockaddr_un priv = pctrl->addr;
  size_t used = strlen(priv.sun_path);
  if (used + 1 + 16 >= sizeof priv.sun_path) return ENAMETOOLONG;
  int e = EADDRINUSE;
  for (int i = 0; i < kPrivateNameTries && e == EADDRINUSE; i++) {
    priv.sun_path[used] = '.';
    if (!genrpcRandomHex(priv.sun_path + used + 1, sizeof priv.sun_path - used - 1)) return EIO;
    e = bind(pctrl->sock, reinterpret_cast<const sockaddr *>(&priv), sizeof priv) == 0 ? 0 : errno;
  }
  if (e != 0) return e;
  // Final mode before the name appears at the path: clients of every user may write to it.
  if (chmod(priv.sun_path, 0777) != 0) {
    e = errno;
    *failed = &pctrl->stats->chmodErr;
  } else if (rename(priv.sun_path, pctrl->addr.sun_path) != 0) {
    e = errno;
  }
  if (e != 0) unlink(priv.sun_path);
  return e;
}
