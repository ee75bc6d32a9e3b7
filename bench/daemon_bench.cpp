// Daemon benchmark driver of bench/perf_report.sh: a client of a running tracerouted over its RPC
// socket, and a runner that reports what child processes cost.
//   daemon_bench ready <vrf>                  0 once the daemon answers
//   daemon_bench trace <vrf> <dst>            one synchronous trace with the defaults, then free
//   daemon_bench hold <vrf> <dst> <n> <s>     n asynchronous sessions that wait on 60-second
//                                             timeouts for s seconds, then freed
//   daemon_bench load <vrf> <dst> <s>         16 asynchronous sessions tracing for s seconds, each
//                                             freed and started anew when it ends; prints traces
//   daemon_bench child <n> <cmd> [args...]    runs cmd n times one after the other; prints the
//                                             children's CPU microseconds and largest VmHWM in kB
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "daemon_rpc.h"
#include "traceroute_rpc.h"

namespace {

constexpr int kSessions = 16;

// Allocates, configures and starts one session; 0xFFFF when any step is refused.
uint16_t startSession(genrpcClient &c, const std::string &name, int32_t mode, const TrTraceOpts &o) {
  uint16_t h = trAlloc(c, "bench", name, mode);
  if (h == 0xFFFF) return h;
  if (!trConfigure(c, h, o) || !trCall(c, TR_RPC_START, h, 0, "", "", 120000).ok(0)) {
    trCall(c, TR_RPC_FREE, h);
    return 0xFFFF;
  }
  return h;
}

// The defaults of a new session: 3 probes per hop, 3-second timeout, TTL up to 30.
TrTraceOpts defaults(uint32_t dst) {
  TrTraceOpts o;
  o.dst = dst;
  o.probes = 3;
  o.waitSec = 3;
  o.maxTtl = 30;
  o.maxFail = 5;
  return o;
}

int trace(genrpcClient &c, uint32_t dst) {
  uint16_t h = startSession(c, "trace", 1, defaults(dst));
  if (h == 0xFFFF) return 1;
  TrProgress p = trQuery(c, h);
  printf("attempts %u answered %u\n", p.testAttempt, p.testSuccess);
  return trCall(c, TR_RPC_FREE, h).ok(0) ? 0 : 1;
}

int hold(genrpcClient &c, uint32_t dst, int n, int seconds) {
  TrTraceOpts o = defaults(dst);
  o.waitSec = 60;
  o.maxFail = 255;
  uint16_t handles[kSessions];
  for (int i = 0; i < n && i < kSessions; i++) {
    handles[i] = startSession(c, "hold" + std::to_string(i), 0, o);
    if (handles[i] == 0xFFFF) return 1;
  }
  printf("holding %d\n", n);
  fflush(stdout);
  sleep(static_cast<unsigned>(seconds));
  for (int i = 0; i < n && i < kSessions; i++) trCall(c, TR_RPC_FREE, handles[i]);
  return 0;
}

int load(genrpcClient &c, uint32_t dst, int seconds) {
  uint16_t handles[kSessions];
  int next = 0;
  for (uint16_t &h : handles) {
    h = startSession(c, "load" + std::to_string(next++), 0, defaults(dst));
    if (h == 0xFFFF) return 1;
  }
  long traces = 0;
  for (double end = benchWallMs() + seconds * 1e3; benchWallMs() < end;) {
    for (uint16_t &h : handles) {
      if (trQuery(c, h).operStatus != 0) continue;
      traces++;
      trCall(c, TR_RPC_FREE, h);
      h = startSession(c, "load" + std::to_string(next++ % 1000), 0, defaults(dst));
      if (h == 0xFFFF) return 1;
    }
    usleep(20000);  // a poll per session every 20 ms, as an operator's client would
  }
  for (uint16_t h : handles) trCall(c, TR_RPC_FREE, h);
  printf("traces %ld\n", traces);
  return 0;
}

int child(int n, char **argv) {
  long hwmKb = 0;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);  // its output is not what is measured
      if (null >= 0) dup2(null, STDOUT_FILENO);
      execvp(argv[0], argv);
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status)) return 1;
    if (ru.ru_maxrss > hwmKb) hwmKb = ru.ru_maxrss;
  }
  rusage all{};
  getrusage(RUSAGE_CHILDREN, &all);
  long cpuUs = (all.ru_utime.tv_sec + all.ru_stime.tv_sec) * 1000000L + all.ru_utime.tv_usec +
               all.ru_stime.tv_usec;
  printf("cpu_us %ld maxrss_kb %ld\n", cpuUs, hwmKb);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "child" && argc > 3) return child(atoi(argv[2]), argv + 3);
  if (argc < 3) {
    fprintf(stderr, "usage: daemon_bench ready <vrf> | trace|hold|load <vrf> <dst> ... | child <n> <cmd>...\n");
    return 2;
  }
  genrpcClient c;
  genrpcOutcome o = c.connect(atoi(argv[2]));
  if (!o.ok()) {
    fprintf(stderr, "%s\n", genrpcOutcomeText(o, c.serverPath()).c_str());
    return 1;
  }
  if (mode == "ready") return trCall(c, TR_RPC_MAX_SESSIONS_GET, 0, 0, "", "", 200).ok(0) ? 0 : 1;
  if (argc < 4) return 2;
  uint32_t dst = benchParseAddr(argv[3]);
  if (mode == "trace") return trace(c, dst);
  if (mode == "hold" && argc > 5) return hold(c, dst, atoi(argv[4]), atoi(argv[5]));
  if (mode == "load" && argc > 4) return load(c, dst, atoi(argv[4]));
  return 2;
}
