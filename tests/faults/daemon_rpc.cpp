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
#include "traceroute_rpc.h"

namespace {

// Request view, hop view: the recurring argument groups of the table.
#define TR_VIEW "hwhwhhhwhhhhw"
#define TR_HOP "hwwwwhh"
constexpr const char *kKinds[] = {
    "",          "bbwh",          "h",           "h",          "bb" TR_VIEW, "bbh", "hw", "hw",
    "hh",        "hh",            "hh",          "hh",         "hh",         "hh",  "hh", "hh",
    "hh",        "hh",            "hw",          "hw",         "h",          "bb" TR_VIEW,
    "bb" TR_VIEW, "bbh",          "hh" TR_HOP,   "hh" TR_HOP,  "hh" TR_HOP,  "hh" TR_HOP "hhh",
    "hwhhhhh",   "w",             "",
};
#undef TR_VIEW
#undef TR_HOP
static_assert(sizeof kKinds / sizeof kKinds[0] == 31, "functions 1..30");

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

const char *trArgKinds(int32_t f) { return f >= 1 && f <= 30 ? kKinds[f] : ""; }

std::vector<genrpcArg> trArgs(int32_t f, uint16_t handle, uint32_t value, const std::string &index,
                              const std::string &name) {
  std::vector<genrpcArg> args;
  int scalars = 0, buffers = 0;
  for (const char *k = trArgKinds(f); *k != '\0'; k++) {
    if (*k == 'b') {
      const std::string &text = buffers++ == 0 ? index : name;
      // Room for the whole key text even where the service must refuse it as too long.
      args.push_back(genrpcArg::buf(text, std::max<uint32_t>(32, text.size() + 1)));
      continue;
    }
    // Scalar inputs in order: the handle where the function starts with one, then the value;
    // function 1 has no handle input (its mode is the value).
    uint32_t v = 0;
    int slot = scalars++;
    if (f == TR_RPC_ALLOC) {
      v = slot == 0 ? value : 0;
    } else if (f == TR_RPC_GET_NEXT || f == TR_RPC_SESSION_HANDLE_GET_NEXT) {
      v = slot == 0 ? handle : 0;
    } else if (trArgKinds(f)[0] == 'h') {
      v = slot == 0 ? handle : slot == 1 ? value : 0;
    }
    args.push_back(*k == 'h' ? genrpcArg::u16(static_cast<uint16_t>(v)) : genrpcArg::u32(v));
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
  TrReply r = trCall(c, TR_RPC_ALLOC, 0, static_cast<uint32_t>(mode), index, name);
  return r.ok(0) ? static_cast<uint16_t>(r.a[3].value) : 0xFFFF;
}

bool trConfigure(genrpcClient &c, uint16_t handle, const TrTraceOpts &opts) {
  const struct {
    int32_t f;
    uint32_t v;
  } sets[] = {{TR_RPC_DEST_ADDR_SET, opts.dst},        {TR_RPC_PROBE_PER_HOP_SET, opts.probes},
              {TR_RPC_PROBE_INTERVAL_SET, opts.waitSec}, {TR_RPC_MAX_TTL_SET, opts.maxTtl},
              {TR_RPC_MAX_FAIL_SET, opts.maxFail}};
  for (const auto &s : sets) {
    if (!trCall(c, s.f, handle, s.v).ok(0)) return false;
  }
  return true;
}

TrProgress trQuery(genrpcClient &c, uint16_t handle) {
  TrReply r = trCall(c, TR_RPC_QUERY, handle);
  TrProgress p;
  if (!r.ok(0)) return p;
  p.ok = true;
  p.operStatus = r.a[1].value;
  p.currTtl = static_cast<uint16_t>(r.a[2].value);
  p.currHopCount = static_cast<uint16_t>(r.a[3].value);
  p.currProbeCount = static_cast<uint16_t>(r.a[4].value);
  p.testAttempt = static_cast<uint16_t>(r.a[5].value);
  p.testSuccess = static_cast<uint16_t>(r.a[6].value);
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
  TrReply r = trCall(c, TR_RPC_HOP_GET_FIRST, handle);
  while (r.ok(0) && hops.size() < 64) {
    uint32_t addr = r.a[3].value;
    if (r.a[7].value == 0) break;  // the slot the next probe would have used
    hops.push_back(addr == 0 ? "*" : ipText(addr));
    r = trCall(c, TR_RPC_HOP_GET_NEXT, handle, r.a[1].value);
  }
  return hops;
}
