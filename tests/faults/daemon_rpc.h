// The daemon as a process in a test network's client namespace, and typed traceroute calls to it
// over the real RPC socket. Shared by the fault and soak tests.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genrpc_client.h"
#include "proc_runner.h"
#include "traceroute_client.h"

// Runs build/bin/tracerouted for vrf inside namespace ns until destroyed (SIGKILL), and
// removes its server socket afterwards. Waits first while another test run on the machine has a
// daemon of the same VRF.
class TrDaemon {
 public:
  TrDaemon(const std::string &ns, int vrf);
  ~TrDaemon();
  TrDaemon(const TrDaemon &) = delete;
  TrDaemon &operator=(const TrDaemon &) = delete;

  // True once function 29 is answered with 16, within timeoutMs.
  bool waitServing(int timeoutMs);
  bool running() { return proc_->running(); }
  pid_t pid() const { return proc_->pid(); }
  ProcResult kill();  // SIGKILL and reap
  void restart() { spawn(); }  // after kill(), keeping the VRF for this run
  std::string err() const { return proc_->err(); }
  size_t probeReports() const;  // probe results the daemon has forwarded so far
  int vrf() const { return vrf_; }

 private:
  void spawn();
  std::unique_ptr<ChildProcess> proc_;
  std::string ns_;
  int vrf_;
  int lock_ = -1;
};

// Resident set (VmRSS, kB) and open descriptors of a process; -1 when it is gone.
long processRssKb(pid_t pid);
int processFdCount(pid_t pid);
// "fd -> target" of every open descriptor, one per line, for failure messages.
std::string processFdList(pid_t pid);

std::vector<genrpcArg> trArgs(int32_t f, uint16_t handle, uint32_t value = 0,
                              const std::string &index = "", const std::string &name = "");

struct TrReply {
  genrpcOutcome o;
  std::vector<genrpcArg> a;  // the outputs, in argument order (argument 1 is a[0])
  bool ok(int32_t result) const { return o.ok() && o.result == result; }
};

TrReply trCall(genrpcClient &c, int32_t f, uint16_t handle, uint32_t value = 0,
               const std::string &index = "", const std::string &name = "", int timeoutMs = 5000);

// Session helpers: each returns false (or 0xFFFF) when a reply is missing or refused.
uint16_t trAlloc(genrpcClient &c, const std::string &index, const std::string &name, int32_t mode);
struct TrTraceOpts {
  uint32_t dst = 0;
  uint16_t probes = 1;    // per hop
  uint16_t waitSec = 1;   // probe timeout
  uint16_t maxTtl = 8;
  uint16_t maxFail = 3;
};
bool trConfigure(genrpcClient &c, uint16_t handle, const TrTraceOpts &opts);

struct TrProgress {
  bool ok = false;  // the query succeeded
  uint32_t operStatus = 0;
  uint16_t currTtl = 0, currHopCount = 0, currProbeCount = 0, testAttempt = 0, testSuccess = 0;
};
TrProgress trQuery(genrpcClient &c, uint16_t handle);
// Waits until the session no longer runs (operStatus 0), polling every 50 ms.
bool trWaitDone(genrpcClient &c, uint16_t handle, int timeoutMs);
// Responders of the session's probed hops in hop order (function 24, then 25), "*" for a hop
// without one.
std::vector<std::string> trHops(genrpcClient &c, uint16_t handle);
