// Load benchmark driver of bench/load_bench.sh: a client of a running tracerouted over its RPC
// socket, run in the client namespace of the script's chain.
//   load_bench wait <vrf> <dst> <port> <n> <s>   n asynchronous sessions to a silent port, 60 s
//                                                timeouts, held s seconds, then freed
//   load_bench traces <vrf> <dst> <count>        count asynchronous traces one after the other;
//                                                prints probes sent and answered
//   load_bench trace-n <vrf> <dst> <n> <s> [q]   n sessions tracing at once for s seconds (q
//                                                probes per hop, 3 by default), each started
//                                                anew when it ends; prints traces
//   load_bench first <vrf> <dst> <port> <runs>   start-to-first-probe: time from the start request
//                                                to the probe's kernel timestamp on interface "e"
//   load_bench rtt <vrf> <dst> <runs>            per-hop minimum RTT (us) over runs traces
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "daemon_rpc.h"
#include "traceroute_rpc.h"

namespace {

constexpr int kSessions = 16;

// SIGTERM ends a holding or tracing run early, its sessions freed.
volatile sig_atomic_t stopRequested = 0;
void onTerm(int) { stopRequested = 1; }

struct Opts {
  uint32_t dst;
  uint16_t port = 33434;
  uint16_t probes = 3;
  uint16_t waitSec = 2;
  uint16_t maxTtl = 30;
  uint16_t maxFail = 255;
};

// Allocates and configures one session; 0xFFFF when a step is refused.
uint16_t configure(genrpcClient &c, const std::string &name, const Opts &o) {
  uint16_t h = trAlloc(c, "bench", name, 0);
  if (h == 0xFFFF) return h;
  TrTraceOpts t;
  t.dst = o.dst;
  t.probes = o.probes;
  t.waitSec = o.waitSec;
  t.maxTtl = o.maxTtl;
  t.maxFail = o.maxFail;
  if (!trConfigure(c, h, t) || !trCall(c, TR_RPC_DEST_PORT_SET, h, o.port).ok(0)) {
    trCall(c, TR_RPC_FREE, h);
    return 0xFFFF;
  }
  return h;
}

uint16_t startSession(genrpcClient &c, const std::string &name, const Opts &o) {
  uint16_t h = configure(c, name, o);
  if (h != 0xFFFF && !trCall(c, TR_RPC_START, h).ok(0)) {
    trCall(c, TR_RPC_FREE, h);
    return 0xFFFF;
  }
  return h;
}

int waitSessions(genrpcClient &c, Opts o, int n, int seconds) {
  o.waitSec = 60;
  std::vector<uint16_t> handles;
  for (int i = 0; i < n; i++) {
    handles.push_back(startSession(c, "wait" + std::to_string(i), o));
    if (handles.back() == 0xFFFF) return 1;
  }
  printf("waiting %d\n", n);
  fflush(stdout);
  for (double end = benchWallMs() + seconds * 1e3; benchWallMs() < end && !stopRequested;) usleep(50000);
  for (uint16_t h : handles) trCall(c, TR_RPC_FREE, h);
  return 0;
}

int traces(genrpcClient &c, const Opts &o, int count) {
  long sent = 0, answered = 0;
  for (int i = 0; i < count; i++) {
    uint16_t h = startSession(c, "trace" + std::to_string(i), o);
    if (h == 0xFFFF || !trWaitDone(c, h, 120000)) return 1;
    TrProgress p = trQuery(c, h);
    sent += p.testAttempt;
    answered += p.testSuccess;
    trCall(c, TR_RPC_FREE, h);
  }
  printf("probes %ld answered %ld lost %ld\n", sent, answered, sent - answered);
  return 0;
}

int traceN(genrpcClient &c, const Opts &o, int n, int seconds) {
  std::vector<uint16_t> handles;
  int next = 0;
  for (int i = 0; i < n; i++) {
    handles.push_back(startSession(c, "load" + std::to_string(next++), o));
    if (handles.back() == 0xFFFF) return 1;
  }
  long done = 0;
  for (double end = benchWallMs() + seconds * 1e3; benchWallMs() < end && !stopRequested;) {
    for (uint16_t &h : handles) {
      if (trQuery(c, h).operStatus != 0) continue;
      done++;
      trCall(c, TR_RPC_FREE, h);
      h = startSession(c, "load" + std::to_string(next++ % 1000), o);
      if (h == 0xFFFF) return 1;
    }
    usleep(20000);  // a poll per session every 20 ms, as an operator's client would
  }
  for (uint16_t h : handles) trCall(c, TR_RPC_FREE, h);
  printf("traces %ld\n", done);
  return 0;
}

// A packet socket on "e" with kernel timestamps; only one of every protocol sees outgoing packets.
int captureOpen() {
  int s = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = static_cast<int>(if_nametoindex("e"));
  int one = 1;
  if (s < 0 || ll.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0) {
    perror("capture socket");
    exit(1);
  }
  return s;
}

// Kernel time (realtime, ns) of the next UDP datagram to dst:port, or -1 within 12 s (more than
// the longest wait of the asynchronous task).
long long captureProbe(int s, uint32_t dst, uint16_t port) {
  for (double end = benchWallMs() + 12000; benchWallMs() < end;) {
    pollfd fd{s, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    uint8_t pkt[128];
    char ctl[CMSG_SPACE(sizeof(timespec))];
    iovec iov{pkt, sizeof pkt};
    sockaddr_ll from{};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(s, &m, 0);
    if (n < 28 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) ||
        pkt[9] != 17) {
      continue;
    }
    size_t h = size_t{4} * (pkt[0] & 0x0F);
    uint32_t to = 0;
    memcpy(&to, pkt + 16, 4);
    if (static_cast<size_t>(n) < h + 4 || ntohl(to) != dst || (pkt[h + 2] << 8 | pkt[h + 3]) != port) {
      continue;
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts{};
      memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return ts.tv_sec * 1000000000LL + ts.tv_nsec;
    }
  }
  return -1;
}

long long realNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int first(genrpcClient &c, Opts o, int runs) {
  int cap = captureOpen();
  o.maxTtl = 1;
  o.probes = 1;
  o.waitSec = 10;
  std::vector<double> us;
  for (int i = 0; i < runs; i++) {
    uint16_t h = configure(c, "first" + std::to_string(i), o);
    if (h == 0xFFFF) return 1;
    long long t0 = realNs();
    if (!trCall(c, TR_RPC_START, h).ok(0)) return 1;
    long long t1 = captureProbe(cap, o.dst, o.port);
    trCall(c, TR_RPC_FREE, h);
    if (t1 < 0) {
      fprintf(stderr, "probe %d not seen\n", i);
      return 1;
    }
    us.push_back((t1 - t0) / 1e3);
    usleep(20000);
  }
  std::sort(us.begin(), us.end());
  printf("median_us %.1f max_us %.1f runs %d\n", us[us.size() / 2], us.back(), runs);
  return 0;
}

int rtt(genrpcClient &c, const Opts &o, int runs) {
  std::vector<uint32_t> best;
  for (int i = 0; i < runs; i++) {
    uint16_t h = startSession(c, "rtt" + std::to_string(i), o);
    if (h == 0xFFFF || !trWaitDone(c, h, 60000)) return 1;
    uint16_t hops = trQuery(c, h).currHopCount;
    if (best.size() < hops) best.resize(hops, UINT32_MAX);
    for (uint16_t hop = 0; hop < hops; hop++) {
      TrReply r = trCall(c, TR_RPC_HOP_GET, h, hop);
      if (r.ok(0)) best[hop] = std::min(best[hop], r.a[4].value);
    }
    trCall(c, TR_RPC_FREE, h);
  }
  for (uint32_t v : best) printf("%u ", v);
  printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: load_bench wait|traces|trace-n|first|rtt <vrf> <dst> ...\n");
    return 2;
  }
  std::string mode = argv[1];
  signal(SIGTERM, onTerm);
  genrpcClient c;
  genrpcOutcome out = c.connect(atoi(argv[2]));
  if (!out.ok()) {
    fprintf(stderr, "%s\n", genrpcOutcomeText(out, c.serverPath()).c_str());
    return 1;
  }
  Opts o;
  o.dst = benchParseAddr(argv[3]);
  if (mode == "wait" && argc > 6) {
    o.port = static_cast<uint16_t>(atoi(argv[4]));
    return waitSessions(c, o, std::min(atoi(argv[5]), kSessions), atoi(argv[6]));
  }
  if (mode == "traces") return traces(c, o, atoi(argv[4]));
  if (mode == "trace-n" && argc > 6) o.probes = static_cast<uint16_t>(atoi(argv[6]));
  if (mode == "trace-n" && argc > 5) return traceN(c, o, std::min(atoi(argv[4]), kSessions), atoi(argv[5]));
  if (mode == "first" && argc > 5) {
    o.port = static_cast<uint16_t>(atoi(argv[4]));
    return first(c, o, atoi(argv[5]));
  }
  if (mode == "rtt") return rtt(c, o, atoi(argv[4]));
  return 2;
}
