// Reply matching on ICMP messages that the kernel will not produce on demand: a raw socket crafts
// them, quoting the probe as it left (its source port included), and the kernel delivers them to
// the session's ICMP socket, through its filters. Every dropped message has a twin, corrected in
// that one field, that is accepted, so that no drop passes for the wrong reason; a message the
// filters keep out is sent just before its twin, which must then be the first one read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "engine_session.h"
#include "netns.h"
#include "traceroute_engine.h"

namespace {

constexpr uint32_t kClient = 0xC6120001;  // 198.18.0.1
constexpr uint32_t kRouter = 0xC6120009;  // 198.18.0.9, the crafted replies' sender
constexpr uint32_t kDest = 0xC6120002;    // probes to it vanish

// One crafted reply; the defaults quote the outstanding probe in full.
struct Reply {
  uint8_t type = 11, code = 0;
  int sportDelta = 0;
  uint16_t dport = 33434;
  int seqDelta = 0, handleDelta = 0;
  uint8_t proto = 17;
  int keep = -1;  // bytes of the quote kept behind the quoted IP header; -1: all of it
  bool beforeFirstProbe = false;
  bool quotedOptions = false;  // 4 bytes of options in the quoted IP header
  bool outerOptions = false;   // 4 bytes of options in the message's own IP header
};

uint16_t checksum(const std::vector<uint8_t> &b) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) sum += b[i] << 8 | b[i + 1];
  if (b.size() & 1) sum += b.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// ICMP message (header and quote) answering the session's probe as it left.
std::vector<uint8_t> craft(const traceRouteEntry &e, const Reply &r) {
  std::vector<uint8_t> udp(8 + e.probeSize);
  traceRoutePayloadFill(udp.data() + 8, e.probeSize,
                        static_cast<uint16_t>(e.testAttempt + r.seqDelta),
                        static_cast<uint16_t>(e.handle + r.handleDelta));
  put16(udp, 0, static_cast<uint16_t>(e.udpPort + r.sportDelta));
  put16(udp, 2, r.dport);
  put16(udp, 4, udp.size());
  if (r.keep >= 0) udp.resize(r.keep);
  std::vector<uint8_t> ip = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 1, r.proto, 0, 0,
                             198, 18, 0, 1, 198, 18, 0, 2};
  if (r.quotedOptions) {
    ip[0] = 0x46;
    ip.insert(ip.end(), {1, 1, 1, 0});  // no-operation, then end of options
  }
  put16(ip, 2, ip.size() + 8 + e.probeSize);
  put16(ip, 10, checksum(ip));
  std::vector<uint8_t> msg = {r.type, r.code, 0, 0, 0, 0, 0, 0};
  msg.insert(msg.end(), ip.begin(), ip.end());
  msg.insert(msg.end(), udp.begin(), udp.end());
  put16(msg, 2, checksum(msg));
  return msg;
}

class MatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns.ok());
    // Probes leave on a link whose far end drops them: the neighbour entry names no real host.
    ASSERT_TRUE(ns.ip("link add d0 type veth peer name d1") && ns.ip("link set d1 up") &&
                ns.ip("link set d0 up") && ns.ip("addr add 198.18.0.1/24 dev d0") &&
                ns.ip("addr add 198.18.0.9/32 dev d0") &&
                ns.ip("neigh add 198.18.0.2 lladdr 02:00:00:00:00:02 dev d0 nud permanent"));
    ASSERT_TRUE(in.ok());
    crafter = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(crafter, 0);
    sockaddr_in from{AF_INET, 0, {htonl(kRouter)}, {}};
    ASSERT_EQ(bind(crafter, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
  }
  void TearDown() override {
    close(crafter);
    closeSession();
  }

  void openSession(uint16_t probeSize) {
    closeSession();
    ASSERT_EQ(traceRouteProcessInit(), 1);
    handle = sessionAlloc(0, kDest);
    int rc = -1;
    sessionEdit(handle, [&](traceRouteEntry &e) {
      e.probeSize = probeSize;
      rc = traceRouteCreateSock(&e);
      e.state = TRACEROUTE_STATE_RUNNING;
    });
    ASSERT_EQ(rc, 0);
    open = true;
    reportsTake();
  }
  void closeSession() {
    if (open) sessionEdit(handle, [](traceRouteEntry &e) { traceRouteDone(&e, 3); });
    open = false;
  }
  // Times the probe out as the timer step does, which sends the next one.
  void step(uint32_t elapsed) {
    sessionEdit(handle, [&](traceRouteEntry &e) { EXPECT_EQ(traceRouteProcessTimer(elapsed, &e), 0); });
  }
  void send(const Reply &r) {
    std::vector<uint8_t> msg = craft(sessionSnapshot(handle), r);
    const uint8_t opts[4] = {1, 1, 1, 0};
    setsockopt(crafter, IPPROTO_IP, IP_OPTIONS, opts, r.outerOptions ? sizeof opts : 0);
    sockaddr_in to{AF_INET, 0, {htonl(kClient)}, {}};
    EXPECT_EQ(sendto(crafter, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(msg.size()));
  }
  bool queued() {
    uint8_t byte = 0;
    return recv(sessionSnapshot(handle).icmpSock, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }
  // Sends the reply and lets the session read it: the result of traceRouteRxPdu.
  int deliver(const Reply &r) {
    send(r);
    traceRouteEntry e = sessionSnapshot(handle);
    pollfd fd{e.icmpSock, POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 2000), 1) << "the reply never arrived";
    int rc = -1;
    sessionEdit(handle, [&](traceRouteEntry &s) { rc = traceRouteRxPdu(&s); });
    return rc;
  }

  Netns ns;
  NetnsEnter in{ns.name()};
  int crafter = -1;
  uint16_t handle = 0;
  bool open = false;
};

TEST_F(MatchTest, EachDropHasAnAcceptedTwin) {
  struct Case {
    const char *what;
    uint16_t probeSize;
    int probesBefore;  // probes sent (earlier ones timed out) before the replies
    std::optional<Reply> dropped;
    Reply accepted;
    char code;
    bool filtered = false;  // the kernel keeps the dropped message out of the socket
  };
  auto with = [](auto fn) {
    Reply r;
    fn(r);
    return r;
  };
  const Case cases[] = {
      {"time exceeded in reassembly", 64, 1, with([](Reply &r) { r.code = 1; }), {}, ' '},
      {"echo reply", 64, 1, with([](Reply &r) { r.type = 0; }), {}, ' ', true},
      {"echo request", 0, 1, with([](Reply &r) { r.type = 8; }), {}, ' ', true},
      {"source route failed", 64, 1, std::nullopt, with([](Reply &r) { r.type = 3, r.code = 5; }), 'S'},
      {"older sequence number", 64, 2, with([](Reply &r) { r.seqDelta = -1; }), {}, ' '},
      {"another session's handle", 64, 1, with([](Reply &r) { r.handleDelta = 16; }), {}, ' '},
      {"another source port", 0, 1, with([](Reply &r) { r.sportDelta = 1; }), {}, ' ', true},
      {"another source port, quoted header with options", 0, 1,
       with([](Reply &r) { r.quotedOptions = true, r.sportDelta = 1; }),
       with([](Reply &r) { r.quotedOptions = true; }), ' ', true},
      {"another source port, outer header with options", 0, 1,
       with([](Reply &r) { r.outerOptions = true, r.sportDelta = 1; }),
       with([](Reply &r) { r.outerOptions = true; }), ' ', true},
      {"another source port, unreachable", 0, 1,
       with([](Reply &r) { r.type = 3, r.code = 3, r.sportDelta = -1; }),
       with([](Reply &r) { r.type = 3, r.code = 3; }), ' ', true},
      {"another destination port", 0, 1, with([](Reply &r) { r.dport = 33435; }), {}, ' '},
      {"quoted protocol not UDP", 0, 1, with([](Reply &r) { r.proto = 6; }), {}, ' '},
      {"UDP header only, older probe", 64, 2, with([](Reply &r) { r.seqDelta = -1; }),
       with([](Reply &r) { r.seqDelta = -1, r.keep = 8; }), ' '},
      {"quote without the destination port", 64, 1, with([](Reply &r) { r.keep = 2; }),
       with([](Reply &r) { r.keep = 4; }), ' '},
      {"quote ends before the UDP header", 64, 1, with([](Reply &r) { r.keep = 0; }),
       with([](Reply &r) { r.keep = 8; }), ' ', true},
      {"quote ends inside the source port", 64, 1, with([](Reply &r) { r.keep = 1; }),
       with([](Reply &r) { r.keep = 4; }), ' ', true},
      {"signature cut short is not compared", 64, 2, with([](Reply &r) { r.seqDelta = -1; }),
       with([](Reply &r) { r.seqDelta = -1, r.keep = 8 + 23; }), ' '},
      {"before the first probe", 0, 0, with([](Reply &r) { r.beforeFirstProbe = true; }), {}, ' '},
      {"port unreachable", 0, 1, std::nullopt, with([](Reply &r) { r.type = 3, r.code = 3; }), ' '},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    openSession(c.probeSize);
    if (c.probesBefore > 0) step(0);
    for (int i = 1; i < c.probesBefore; i++) step(3000000);
    reportsTake();
    traceRouteEntry before = sessionSnapshot(handle);
    if (c.dropped && c.filtered) {
      send(*c.dropped);
    } else if (c.dropped) {
      EXPECT_EQ(deliver(*c.dropped), 1);
      traceRouteEntry after = sessionSnapshot(handle);
      EXPECT_EQ(after.hops[0].probeRecvd, 0u);
      EXPECT_EQ(after.sendTime.sec, before.sendTime.sec);
      EXPECT_EQ(after.sendTime.usec, before.sendTime.usec);
      EXPECT_TRUE(reportsTake().empty());
    }
    if (c.probesBefore == 0) step(0);
    EXPECT_EQ(deliver(c.accepted), 0);
    traceRouteEntry s = sessionSnapshot(handle);
    EXPECT_EQ(s.hops[0].probeRecvd, 1u);
    EXPECT_EQ(s.hops[0].addr, kRouter);
    EXPECT_EQ(s.hops[0].code, c.code);
    EXPECT_EQ(s.sendTime.sec, 0);
    EXPECT_LE(s.hops[0].minRtt, s.hops[0].maxRtt);
    EXPECT_FALSE(queued()) << "nothing but the accepted message reached the socket";
    auto r = reportsTake();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, c.code);
  }
}

// A duplicate read after the next probe went out: a full quote names the older probe and is
// dropped; a UDP-header quote cannot tell and answers the new probe.
TEST_F(MatchTest, DuplicateAfterTheNextProbe) {
  for (int keep : {-1, 8}) {
    SCOPED_TRACE(keep < 0 ? "full quote" : "UDP header only");
    openSession(64);
    step(0);
    Reply first;
    first.keep = keep;
    EXPECT_EQ(deliver(first), 0);
    step(0);  // the reply set the timer to 0: the next probe goes at once
    Reply duplicate = first;
    duplicate.seqDelta = -1;
    EXPECT_EQ(deliver(duplicate), keep < 0 ? 1 : 0);
    EXPECT_EQ(sessionSnapshot(handle).hops[0].probeRecvd, keep < 0 ? 1u : 2u);
  }
}

}  // namespace
