// The RPC receive check and dispatch on any datagram, with the real traceroute tables attached as
// groups 3 and 7 and a live session table, so that requests reach every handler and the session
// API.
//
// Input: one control byte, then the datagram. Control bit 0 seals the datagram (totalLen and CRC
// made right, so that most inputs get past the CRC check); bit 1 reports it as longer than the
// message buffer, as a truncated receive does.
//
// Functions 6 and 20 start real traces to any address, so the target first moves itself into a
// network namespace of its own with only loopback (it needs root for that, as the CI stage has),
// wherever it is run: the fuzz stage, or ctest replaying the corpus. No probe can leave.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "genrpc_srv.h"
#include "traceroute.h"
#include "traceroute_rpc.h"

namespace {

// A fresh network namespace for this thread and every thread it starts, loopback up.
void isolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    perror("rpc_msg fuzz target: unshare(CLONE_NEWNET), needed so that no probe leaves");
    exit(1);
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (s < 0 || ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
    perror("rpc_msg fuzz target: bringing up loopback");
    exit(1);
  }
  close(s);
}

rpcsrvCtrl *fuzzBlock() {
  static rpcsrvCtrl block = [] {
    isolateNetwork();
    rpcsrvCtrl b{};
    traceRouteProcessInit();
    b.grpTable[GENRPC_GRP_TRACEROUTE].ftable = rpcsrvTraceRouteFtableInit();
    b.grpTable[GENRPC_GRP_TRACEROUTE].attached = 1;
    b.grpActive[GENRPC_GRP_TRACEROUTE] = 1;
    b.grpTable[GENRPC_GRP_TRACEROUTE_EXT].ftable = rpcsrvTraceRouteExtFtableInit();
    b.grpTable[GENRPC_GRP_TRACEROUTE_EXT].attached = 1;
    b.grpActive[GENRPC_GRP_TRACEROUTE_EXT] = 1;
    return b;
  }();
  return &block;
}

// A synchronous start runs the whole trace inside the call: keep every session short (one
// millisecond per probe, four hops), so that no input runs into the fuzzer's time limit.
void keepSessionsShort() {
  traceRouteLockGuard guard;
  if (!guard.held) return;
  for (uint16_t i = 0; i < TRACEROUTE_MAX_SESSIONS; i++) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    if (e->probeInterval > 1000) e->probeInterval = 1000;
    if (e->maxTtl > e->currTtl + 3) e->maxTtl = static_cast<uint16_t>(e->currTtl + 3);
  }
}

uint32_t ld32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size - 1 > static_cast<size_t>(GENRPC_MSG_MAX)) return 0;
  uint8_t control = data[0];
  size_t len = size - 1;
  // Exactly the server's buffer, all zero beyond the datagram: ASan sees any access outside.
  std::vector<uint8_t> buf(GENRPC_MSG_MAX, 0);
  memcpy(buf.data(), data + 1, len);
  if ((control & 1) && len >= static_cast<size_t>(GENRPC_HDR_LEN)) {
    uint32_t total = static_cast<uint32_t>(len);
    memcpy(buf.data(), &total, 4);
    uint32_t crc = genrpccomCrc32(buf.data(), total - GENRPC_CRC_LEN);
    memcpy(buf.data() + total - GENRPC_CRC_LEN, &crc, 4);
  }
  keepSessionsShort();
  int32_t reported = (control & 2) ? GENRPC_MSG_MAX + 1 : static_cast<int32_t>(len);
  int32_t replyLen = reported;
  genrpcsrvMsgRxProcess(fuzzBlock(), buf.data(), GENRPC_MSG_MAX, &replyLen);

  // Every datagram gets a reply: a header-only one, or the whole message with a valid trailer.
  if (replyLen != GENRPC_HDRONLY_LEN && replyLen != reported) abort();
  if (replyLen == reported && (reported < GENRPC_HDR_LEN || reported > GENRPC_MSG_MAX)) abort();
  uint32_t body = static_cast<uint32_t>(replyLen - GENRPC_CRC_LEN);
  if (ld32(buf.data()) != static_cast<uint32_t>(replyLen)) abort();
  if (genrpccomCrc32(buf.data(), body) != ld32(buf.data() + body)) abort();
  return 0;
}
