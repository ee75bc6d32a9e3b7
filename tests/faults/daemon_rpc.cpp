#include "daemon_rpc.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "netns.h"
#include "traceroute_rpc_layout.h"

namespace {

// Every worktree's test run on a machine shares the socket paths, so runs of the same test
// would take each other's daemon. An abstract socket name is a lock that the kernel drops with
// the process and that leaves nothing behind; a second run waits for the first.
int lockVrf(int vrf, int timeoutMs) {
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  int len = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "trtest-vrf-%d", vrf);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
  bool locked = waitFor(timeoutMs, [&] { return bind(s, reinterpret_cast<sockaddr *>(&a), size) == 0; });
  if (locked) return s;
  close(s);
  return -1;
}

}  // namespace

TrDaemon::TrDaemon(const std::string &ns, int vrf) : ns_(ns), vrf_(vrf) {
  lock_ = lockVrf(vrf, 90000);
  if (lock_ < 0) ADD_FAILURE() << "VRF " << vrf << " stayed in use by another test run";
  // A daemon left serving this VRF (by a test that was killed) would answer in place of ours.
  genrpcClient probe;
  if (probe.connect(vrf).ok() && trCall(probe, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 200).o.ok()) {
    ADD_FAILURE() << "another daemon already serves VRF " << vrf;
  }
  spawn();
}

// The daemon as shipped: its management client writes each probe report to standard output.
void TrDaemon::spawn() {
  std::string daemon = std::string(TR_BIN_DIR) + "/tracerouted";
  // setpriv and "ip netns exec" exec the daemon, so the child's pid is the daemon's; the parent
  // death signal ends it with a test that is killed.
  proc_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "ip", "netns", "exec", ns_, daemon,
                               "traceroute-" + std::to_string(vrf_)},
      std::vector<std::string>{});
}

TrDaemon::~TrDaemon() {
  proc_.reset();
  char path[64];
  snprintf(path, sizeof path, "/tmp/zxstraceroute.%02d", vrf_);
  unlink(path);
  if (lock_ >= 0) close(lock_);
}

bool TrDaemon::waitServing(int timeoutMs) {
  genrpcClient c;
  std::string comm = "/proc/" + std::to_string(pid()) + "/comm";
  return waitFor(timeoutMs, [&] {
    if (readFile(comm).rfind("tracerouted", 0) != 0) return false;  // not yet exec'd
    if (!c.connected() && !c.connect(vrf_).ok()) return false;
    TrReply r = trCall(c, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 200);
    return r.ok(0) && r.a[0].value == 16;
  });
}

size_t TrDaemon::probeReports() const {
  std::string out = proc_->out();
  size_t n = 0;
  for (size_t at = out.find("{\"probePerHop\""); at != std::string::npos;
       at = out.find("{\"probePerHop\"", at + 1)) {
    n++;
  }
  return n;
}

ProcResult TrDaemon::kill() { return proc_->stop(SIGKILL, 5000); }

long processRssKb(pid_t pid) {
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  long kb = -1;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  fclose(f);
  return kb;
}

int processFdCount(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::string processFdList(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd", out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return "(gone)";
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256] = "";
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    out += std::string(e->d_name) + " -> " + target + "\n";
  }
  closedir(d);
  return out;
}

std::vector<genrpcArg> trArgs(int32_t f, uint16_t handle, uint32_t value, const std::string &index,
                              const std::string &name) {
  if (f < 0 || f >= GENRPC_FTABLE_SIZE || TR_RPC_LAYOUTS[static_cast<size_t>(f)] == nullptr) return {};
  const trFuncLayout &l = *TR_RPC_LAYOUTS[static_cast<size_t>(f)];
  std::vector<trcInput> in;
  bool valueUsed = false;
  for (int32_t i = 1; i < l.numArgs; i++) {
    const trArg &arg = l.args[static_cast<size_t>(i)];
    if (arg.dir == TR_ARG_OUT) continue;
    if (arg.kind == GENRPC_KIND_BUF) {
      in.push_back({0, arg.name == "index" ? index : name});
    } else if (arg.name == "handle") {
      in.push_back({handle, {}});
    } else {
      in.push_back({valueUsed ? 0 : value, {}});
      valueUsed = true;
    }
  }
  std::vector<genrpcArg> args = trcArgs(l, in);
  // Room for the whole key text even where the service must refuse it as too long.
  for (genrpcArg &a : args) {
    if (a.kind == GENRPC_KIND_BUF) a.room = std::max<uint32_t>(a.room, a.text.size() + 1);
  }
  return args;
}

TrReply trCall(genrpcClient &c, int32_t f, uint16_t handle, uint32_t value, const std::string &index,
               const std::string &name, int timeoutMs) {
  TrReply r;
  r.a = trArgs(f, handle, value, index, name);
  r.o = c.call(f, r.a, timeoutMs);
  return r;
}

uint16_t trAlloc(genrpcClient &c, const std::string &index, const std::string &name, int32_t mode) {
  uint16_t h = 0;
  genrpcOutcome o = trcAlloc(c, index, name, mode, h);
  return o.ok() && o.result == 0 ? h : 0xFFFF;
}

bool trConfigure(genrpcClient &c, uint16_t handle, const TrTraceOpts &opts) {
  auto done = [](const genrpcOutcome &o) { return o.ok() && o.result == 0; };
  return done(trcDestAddrSet(c, handle, opts.dst)) && done(trcProbePerHopSet(c, handle, opts.probes)) &&
         done(trcProbeIntervalSet(c, handle, opts.waitSec)) &&
         done(trcMaxTtlSet(c, handle, opts.maxTtl)) && done(trcMaxFailSet(c, handle, opts.maxFail));
}

TrProgress trQuery(genrpcClient &c, uint16_t handle) {
  trcProgress q;
  genrpcOutcome o = trcQuery(c, handle, q);
  TrProgress p;
  if (!o.ok() || o.result != 0) return p;
  p.ok = true;
  p.operStatus = q.operStatus;
  p.currTtl = q.currTtl;
  p.currHopCount = q.currHopCount;
  p.currProbeCount = q.currProbeCount;
  p.testAttempt = q.testAttempt;
  p.testSuccess = q.testSuccess;
  return p;
}

bool trWaitDone(genrpcClient &c, uint16_t handle, int timeoutMs) {
  return waitFor(timeoutMs, [&] {
    TrProgress p = trQuery(c, handle);
    return p.ok && p.operStatus == 0;
  });
}

std::vector<std::string> trHops(genrpcClient &c, uint16_t handle) {
  std::vector<std::string> hops;
  uint16_t hop = 0;
  trcHopView v;
  genrpcOutcome o = trcHopGetFirst(c, handle, hop, v);
  while (o.ok() && o.result == 0 && hops.size() < 64) {
    if (v.probeSent == 0) break;  // the slot the next probe would have used
    hops.push_back(v.addr == 0 ? "*" : ipText(v.addr));
    o = trcHopGetNext(c, handle, hop, v);
  }
  return hops;
}
