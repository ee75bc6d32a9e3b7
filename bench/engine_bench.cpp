// Engine benchmark driver, run inside a namespace of bench/engine_bench.sh:
//   engine_bench trace <dst>              one synchronous trace with the defaults; prints its ms
//   engine_bench load <dst> <seconds>     16 asynchronous sessions, each started anew when it ends;
//                                         prints probes sent and CPU microseconds per probe
//   engine_bench wait <dst> <seconds>     16 asynchronous sessions waiting on 10-second timeouts;
//                                         prints the CPU milliseconds used meanwhile
//   engine_bench idle <seconds>           no session; prints the CPU milliseconds used
#include <arpa/inet.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_session.h"
#include "traceroute.h"

namespace {

double cpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int noReport(uint16_t, int32_t, uint32_t, uint16_t, uint16_t, uint32_t, uint8_t) { return 0; }

uint16_t start(int32_t mode, uint32_t dst, uint32_t intervalUs) {
  uint16_t h = sessionAlloc(mode, dst);
  sessionEdit(h, [&](traceRouteEntry &e) {
    e.callback = noReport;
    e.probeInterval = intervalUs;
    e.maxFail = 255;
  });
  if (traceRouteStart(h) != 0) {
    fprintf(stderr, "start failed\n");
    exit(1);
  }
  return h;
}

int load(uint32_t dst, int seconds) {
  uint16_t handles[TRACEROUTE_MAX_SESSIONS];
  for (uint16_t &h : handles) h = start(0, dst, 3000000);
  double cpu0 = cpuMs(), end = wallMs() + seconds * 1e3;
  long probes = 0;
  while (wallMs() < end) {
    for (uint16_t &h : handles) {
      traceRouteEntry e = sessionSnapshot(h);
      if (e.state <= TRACEROUTE_STATE_RUNNING) continue;
      probes += e.testAttempt;
      sessionEdit(h, [](traceRouteEntry &s) { s.state = TRACEROUTE_STATE_FREE; });
      h = start(0, dst, 3000000);
    }
    usleep(1000);
  }
  double cpu = cpuMs() - cpu0;
  printf("probes %ld cpu_ms %.1f us_per_probe %.2f\n", probes, cpu, cpu * 1e3 / probes);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || traceRouteProcessInit() != 1) {
    fprintf(stderr, "usage: engine_bench trace|load|wait <dst> [seconds] | idle <seconds>\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "idle") {
    double c0 = cpuMs();
    sleep(atoi(argv[2]));
    printf("idle_cpu_ms %.2f\n", cpuMs() - c0);
    return 0;
  }
  in_addr a{};
  if (inet_pton(AF_INET, argv[2], &a) != 1) return 2;
  uint32_t dst = ntohl(a.s_addr);
  int seconds = argc > 3 ? atoi(argv[3]) : 5;
  if (mode == "trace") {
    double t0 = wallMs();
    uint16_t h = start(1, dst, 3000000);
    printf("trace_ms %.3f state %u hops %u\n", wallMs() - t0, sessionSnapshot(h).state,
           sessionSnapshot(h).currHopCount);
    return 0;
  }
  if (mode == "load") return load(dst, seconds);
  if (mode == "wait") {
    for (int i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) start(0, dst, 10000000);
    usleep(100000);  // every first probe is out
    double c0 = cpuMs();
    sleep(seconds);
    printf("waiting_cpu_ms %.2f\n", cpuMs() - c0);
    return 0;
  }
  return 2;
}
