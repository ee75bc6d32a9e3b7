// What a hostile local user does to the RPC service, as plain functions a ThrowawayUser runs.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "genrpc_client.h"
#include "genrpc_srv.h"
#include "throwaway_user.h"

// A scratch folder that belongs to the user (not sticky, so that its symlinks are followed).
class UserDir {
 public:
  explicit UserDir(const ThrowawayUser &u) {
    char tmpl[] = "/tmp/trsec.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    path_ = tmpl;
    ok_ = chown(tmpl, u.uid(), u.gid()) == 0 && chmod(tmpl, 0755) == 0;
  }
  ~UserDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) perror("rm");
    }
  }
  UserDir(const UserDir &) = delete;
  UserDir &operator=(const UserDir &) = delete;
  bool ok() const { return ok_; }
  std::string at(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool ok_ = false;
};

// A datagram socket bound at path, or -1.
inline int boundSocket(const std::string &path) {
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// The traceroute server path of a VRF.
inline std::string serverPath(int vrf) {
  sockaddr_un a{};
  genrpcUnixSockSrvAddrGet(&a, vrf, GENRPC_GRP_TRACEROUTE);
  return a.sun_path;
}

// One datagram to a server from a socket bound at bindName (abstract when it starts with '@',
// relative to cwd when not absolute), with `between` run after the bind and before the send.
struct HostileSend {
  std::string cwd = "/";
  std::string bindName;
  std::string server;
  std::vector<uint8_t> request;
  std::function<bool()> between;
  int waitMs = 500;
};

// 0: a reply came back; 1: none did; 2 and up: the step that failed.
inline int hostileSendOn(int s, const HostileSend &h) {
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  socklen_t len = sizeof own;
  if (!h.bindName.empty() && h.bindName[0] == '@') {
    memcpy(own.sun_path + 1, h.bindName.c_str() + 1, h.bindName.size() - 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + h.bindName.size());
  } else {
    snprintf(own.sun_path, sizeof own.sun_path, "%s", h.bindName.c_str());
  }
  if (bind(s, reinterpret_cast<sockaddr *>(&own), len) != 0) return 4;
  if (h.between && !h.between()) return 5;
  sockaddr_un srv{};
  srv.sun_family = AF_UNIX;
  snprintf(srv.sun_path, sizeof srv.sun_path, "%s", h.server.c_str());
  if (sendto(s, h.request.data(), h.request.size(), 0, reinterpret_cast<sockaddr *>(&srv),
             sizeof srv) != static_cast<ssize_t>(h.request.size())) {
    return 6;
  }
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, h.waitMs) == 1 ? 0 : 1;
}

inline int hostileSend(const HostileSend &h) {
  if (chdir(h.cwd.c_str()) != 0) return 2;
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (s < 0) return 3;
  int rc = hostileSendOn(s, h);
  close(s);
  return rc;
}

// Replaces folder `dir` by a symbolic link to `target` (the folder is renamed away first).
inline bool folderSwap(const std::string &dir, const std::string &target) {
  return rename(dir.c_str(), (dir + ".old").c_str()) == 0 && symlink(target.c_str(), dir.c_str()) == 0;
}

// Lines of text equal to line.
inline int linesOf(const std::string &text, const std::string &line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

constexpr const char *kRefusedLine = "Reply to an unsafe client address refused.";
