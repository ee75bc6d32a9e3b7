// A stand-in server for the client tests: a datagram socket at a VRF's traceroute path whose
// answers a test writes.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>

#include "genrpc_srv.h"
#include "rpc_msg_support.h"

// A stand-in server bound at a VRF's path that answers each request through `answer`.
class FakeServer {
 public:
  FakeServer(int32_t vrf, std::function<void(int sock, const Bytes &req, const sockaddr_un &peer)> answer)
      : answer_(std::move(answer)) {
    genrpcUnixSockSrvAddrGet(&addr_, vrf, GENRPC_GRP_TRACEROUTE);
    unlink(addr_.sun_path);
    sock_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(sock_, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeServer() {
    shutdown(sock_, SHUT_RDWR);
    thread_.join();
    close(sock_);
    unlink(addr_.sun_path);
  }

 private:
  void run() {
    Bytes buf(GENRPC_MSG_MAX);
    for (;;) {
      sockaddr_un peer{};
      socklen_t len = sizeof peer;
      ssize_t n = recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&peer), &len);
      if (n <= 0) return;
      answer_(sock_, Bytes(buf.begin(), buf.begin() + n), peer);
    }
  }
  std::function<void(int, const Bytes &, const sockaddr_un &)> answer_;
  sockaddr_un addr_{};
  int sock_ = -1;
  std::thread thread_;
};

inline void answerWith(int sock, const sockaddr_un &peer, const Bytes &m) {
  sendto(sock, m.data(), m.size(), 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
}

