// A chain of namespaces with tracerouted in its client namespace, for trctl's network tests,
// and the reading of traceroute-style output.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netns.h"
#include "proc_runner.h"

class TrctlChain {
 public:
  // setup runs on the chain before the daemon starts; false marks the chain as not ready.
  TrctlChain(int routers, int vrf, const std::function<bool(const NetnsChain &)> &setup);
  ~TrctlChain();
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const NetnsChain &chain() const { return *chain_; }
  ChildProcess &daemon() { return *daemon_; }
  std::string dest() const { return ipText(chain_->destAddr()); }
  // trctl --vrf VRF args..., bounded by timeoutMs.
  ProcResult trctl(std::vector<std::string> args, int timeoutMs = 60000) const;
  // The command line of trctl for a ChildProcess.
  std::vector<std::string> trctlArgv(std::vector<std::string> args) const;
  // Debian's traceroute -n run in the client namespace: opts, dest, then tail (a packet length).
  ProcResult traceroute(const std::vector<std::string> &opts, const std::string &dest,
                        const std::vector<std::string> &tail = {}) const;

 private:
  int vrf_;
  std::unique_ptr<NetnsChain> chain_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ok_ = false;
  std::string error_;
};

std::vector<std::string> trctlLines(const std::string &text);
std::vector<std::string> trctlWords(const std::string &line);
// The hop lines of traceroute-style output, without the RTTs: "3 198.18.2.2 !X !X", "2 * *".
// Header lines ("traceroute to") and trctl's "end:" line are left out.
std::vector<std::string> trctlShape(const std::string &out);
