// A daemon started as a systemd unit would start it (working directory "/"), for the tests of
// what a hostile local user can do to it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "proc_runner.h"
#include "traceroute_client.h"
#include "traceroute_rpc.h"

class SecDaemon {
 public:
  // prefix: what runs the daemon (e.g. setpriv ... or systemd-socket-activate ...), then the
  // binary (tracerouted-scripted unless given) for vrf; in network namespace netns if named.
  SecDaemon(int vrf, std::vector<std::string> prefix = {}, const char *bin = "tracerouted-scripted",
            const std::string &netns = "")
      : vrf_(vrf) {
    std::vector<std::string> argv;
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    for (const char *a : {"env", "-C", "/"}) argv.push_back(a);
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.push_back(std::string(TR_BIN_DIR) + "/" + bin);
    argv.push_back("traceroute-" + std::to_string(vrf));
    proc_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{});
    ready_ = waitFor(5000, [&] { return answers(200); });
  }
  ~SecDaemon() { proc_.reset(); }

  bool ready() const { return ready_; }
  pid_t pid() const { return proc_->pid(); }
  std::string out() const { return proc_->out(); }
  std::string log() const { return proc_->err(); }
  ChildProcess &proc() { return *proc_; }

  // A fresh client of the test (root) gets function 29's answer.
  bool answers(int timeoutMs = 2000) {
    genrpcClient c;
    if (!c.connect(vrf_).ok()) return false;
    uint32_t count = 0;
    genrpcOutcome o = trcMaxSessionsGet(c, count, timeoutMs);
    return o.ok() && o.result == 0 && count == 16;
  }

  // A line of /proc/<pid>/status, such as "CapEff:\t0000000000002000".
  std::string status(const std::string &key) const {
    std::ifstream f("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind(key + ":", 0) == 0) return line;
    }
    return "";
  }

  // CPU time the daemon used, in clock ticks.
  long cpuTicks() const {
    std::ifstream f("/proc/" + std::to_string(pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  int vrf_;
  std::unique_ptr<ChildProcess> proc_;
  bool ready_ = false;
};
