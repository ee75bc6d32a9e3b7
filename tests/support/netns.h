// Small networks of network namespaces for tests against the real kernel.
//
// A chain is client - router 1 - ... - router N - destination, joined by veth pairs. Link k joins
// node k and node k + 1 with the subnet 198.18.k.0/24: node k holds .1, node k + 1 holds .2.
// Every namespace has loopback up, forwarding on, and no ICMP rate limit; none is connected to the
// host's network. Names are unique per run; everything is deleted by the destructor, and
// namespaces left by a run that was killed are swept by the next one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proc_runner.h"

// One namespace with loopback only (until a chain links it).
class Netns {
 public:
  Netns();
  ~Netns();
  Netns(const Netns &) = delete;
  Netns &operator=(const Netns &) = delete;

  bool ok() const { return ok_; }
  const std::string &name() const { return name_; }
  // Runs argv inside the namespace ("ip netns exec"), bounded by timeoutMs.
  ProcResult exec(const std::vector<std::string> &argv, int timeoutMs = 10000) const;
  // Runs "ip <args>" inside the namespace; true when it succeeded.
  bool ip(const std::string &args) const;
  // Loads an nftables ruleset (nft -f syntax); true on success.
  bool nft(const std::string &ruleset) const;

 private:
  std::string name_;
  bool ok_ = false;
};

class NetnsChain {
 public:
  explicit NetnsChain(int routers);
  bool ok() const { return ok_; }
  int size() const { return static_cast<int>(nodes_.size()); }
  int destination() const { return size() - 1; }
  const Netns &node(int i) const { return *nodes_[i]; }
  // Host-order address of node i on its link toward the client (i >= 1), or away from it.
  static uint32_t westAddr(int i);
  static uint32_t eastAddr(int i);
  uint32_t clientAddr() const { return eastAddr(0); }
  uint32_t destAddr() const { return westAddr(destination()); }
  // Sets the MTU of node i's interface toward the destination.
  bool setEastMtu(int i, int mtu) const;

 private:
  bool link(int k) const;
  bool routes(int i) const;
  std::vector<std::unique_ptr<Netns>> nodes_;
  bool ok_ = false;
};

// Moves the calling thread into a namespace for the guard's lifetime (sockets opened meanwhile
// belong to it; threads started meanwhile start in it).
class NetnsEnter {
 public:
  explicit NetnsEnter(const std::string &name);
  ~NetnsEnter();
  NetnsEnter(const NetnsEnter &) = delete;
  NetnsEnter &operator=(const NetnsEnter &) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// Runs fn in a thread of its own inside the namespace and returns its result (-1 if it could not).
int netnsRun(const std::string &name, const std::function<int()> &fn);

std::string ipText(uint32_t hostOrder);

// Hop addresses reported by Debian's "traceroute -n" run in ns ("*" for a hop without reply).
std::vector<std::string> refereeHops(const Netns &ns, uint32_t dst, const std::string &opts);
