// A tracerouted-scripted daemon in a namespace of its own, driven through the client library.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "genrpc_client.h"
#include "netns.h"
#include "proc_runner.h"
#include "traceroute_api.h"
#include "traceroute_client.h"

class TracerouteDaemon {
 public:
  // Starts the daemon for vrf inside ns (env: "NAME=value" entries added to the test's
  // environment) and waits until its function table answers.
  TracerouteDaemon(const Netns &ns, int vrf, const std::vector<std::string> &env = {}) {
    genrpcUnixSockSrvAddrGet(&path_, vrf, GENRPC_GRP_TRACEROUTE);
    unlink(path_.sun_path);
    std::string bin = std::string(TR_BIN_DIR) + "/tracerouted-scripted";
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", ns.name(), bin,
                                 "traceroute-" + std::to_string(vrf)},
        env);
    ready_ = waitFor(5000, [&] {
      if (!client.connected() && !client.connect(vrf).ok()) return false;
      uint32_t count = 0;
      return trcMaxSessionsGet(client, count, 200).ok();
    });
  }
  ~TracerouteDaemon() {
    client.close();
    proc_.reset();  // SIGKILL: nothing of the daemon's own clean-up runs
    unlink(path_.sun_path);
  }
  bool ready() const { return ready_; }
  std::string log() const { return proc_->err(); }
  pid_t pid() const { return proc_->pid(); }

  // Calls a function; the transport must work, the result code is returned (-1 if it did not).
  int32_t call(int32_t func, std::vector<genrpcArg> &args, int timeoutMs = 5000) {
    genrpcOutcome o = client.call(func, args, timeoutMs);
    EXPECT_TRUE(o.ok()) << "function " << func << ": " << genrpcOutcomeText(o, client.serverPath());
    return o.ok() ? o.result : -1;
  }

  genrpcClient client;

 private:
  sockaddr_un path_{};
  std::unique_ptr<ChildProcess> proc_;
  bool ready_ = false;
};
