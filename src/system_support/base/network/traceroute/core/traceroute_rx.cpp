// Reply matching: an ICMP error counts only when it quotes the session's outstanding probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "traceroute_engine.h"
#include "traceroute_history.h"
#include "traceroute_log.h"

namespace {

constexpr uint8_t ICMP_TYPE_UNREACH = 3;
constexpr uint8_t ICMP_TYPE_TIME_EXCEEDED = 11;
constexpr uint8_t ICMP_CODE_FRAG_NEEDED = 4;
constexpr uint8_t IP_PROTO_UDP = 17;
constexpr size_t ICMP_HDR_LEN = 8;
constexpr size_t UDP_HDR_LEN = 8;
constexpr size_t SIGNED_QUOTE_LEN = 24;  // signature, NUL, sequence number, handle

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The quoted payload carries the signature: it must name this session and its latest probe.
bool signatureMatches(const traceRouteEntry *entry, const uint8_t *payload) {
  if (memcmp(payload, TRACEROUTE_SIGNATURE, TRACEROUTE_SIGNATURE_LEN + 1) != 0) return false;
  return be16(payload + 20) == entry->testAttempt && be16(payload + 22) == entry->handle;
}

// What a matched reply said, for the probe history: its type and code as received and the
// next-hop MTU of a fragmentation-needed message (RFC 1191: ICMP bytes 6 and 7). A match has
// checked that the datagram holds the ICMP header.
void noteReply(const traceRouteEntry *entry, const uint8_t *pkt, uint32_t from) {
  size_t h = size_t{4} * (pkt[0] & 0x0Fu);
  uint8_t type = pkt[h];
  uint8_t code = pkt[h + 1];
  uint16_t mtu = type == ICMP_TYPE_UNREACH && code == ICMP_CODE_FRAG_NEEDED ? be16(pkt + h + 6) : 0;
  traceRouteHistoryProbeReply(entry, type, code, mtu, from);
}

}  // namespace

int traceRouteReplyMatch(const traceRouteEntry *entry, const uint8_t *pkt, size_t len,
                         uint16_t *replyCode) {
  if (len == 0) return 1;
  size_t h = size_t{4} * (pkt[0] & 0x0Fu);  // outer IP header
  // ICMP header and at least a minimal quoted IP header must follow.
  if (len <= h + 28) return 1;
  uint8_t type = pkt[h];
  uint8_t code = pkt[h + 1];
  if (!(type == ICMP_TYPE_UNREACH || (type == ICMP_TYPE_TIME_EXCEEDED && code == 0))) return 1;
  size_t q = size_t{4} * (pkt[h + ICMP_HDR_LEN] & 0x0Fu);  // quoted IP header
  size_t u = h + ICMP_HDR_LEN + q;                  // quoted UDP header
  // Both ports must be quoted: the source port tells our socket from every other on the host.
  if (len < u + 4) return 1;
  if (be16(pkt + u + 2) != entry->port) return 1;
  if (be16(pkt + u) != entry->udpPort) return 1;
  // A quote long enough to hold the signature (RFC 792 only promises 8 bytes) must carry ours.
  if (len >= u + UDP_HDR_LEN + SIGNED_QUOTE_LEN && be16(pkt + u + 4) > 31 &&
      !signatureMatches(entry, pkt + u + UDP_HDR_LEN)) {
    return 1;
  }
  if (pkt[h + 17] != IP_PROTO_UDP) return 1;
  if (entry->sendTime.sec == 0 && entry->sendTime.usec == 0) return 1;  // nothing outstanding
  *replyCode = type == ICMP_TYPE_UNREACH ? code : TRACEROUTE_CODE_TIME_EXCEEDED;
  return 0;
}

int traceRouteRxDatagram(traceRouteEntry *entry, const uint8_t *pkt, size_t len, uint32_t from) {
  uint16_t code = 0;
  if (traceRouteReplyMatch(entry, pkt, len, &code) != 0) return 1;
  traceRouteTime now{};
  traceRouteNow(&now);
  uint32_t rtt = traceRouteUsecBetween(&entry->sendTime, &now);
  entry->sendTime = traceRouteTime{0, 0};
  traceRouteHop *hop = &entry->hops[entry->currHopCount % TRACEROUTE_MAX_HOPS];
  hop->addr = from;
  if (rtt < hop->minRtt) hop->minRtt = rtt;
  if (rtt > hop->maxRtt) hop->maxRtt = rtt;
  hop->sumRtt += rtt;
  hop->probeRecvd++;
  noteReply(entry, pkt, from);
  traceRouteProbeEnd(entry, 0, code, rtt);
  return 0;
}

int traceRouteRxPdu(traceRouteEntry *entry) {
  traceRouteBuf_t buf = traceRouteBufGet();
  if (!buf) {
    TR_LOG_CORE(1, "%s %d: %s : osapiMalloc failed\n", TRACEROUTE_CORE_FILE, __LINE__,
                "traceRouteRxPdu");
    return 1;
  }
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  // Never block with the mutex held: a readiness that has gone away reads nothing.
  ssize_t n = recvfrom(entry->icmpSock, buf.get(), TRACEROUTE_BUF_SIZE, MSG_DONTWAIT,
                       reinterpret_cast<sockaddr *>(&from), &fromLen);
  if (n <= 0) return 1;
  return traceRouteRxDatagram(entry, buf.get(), static_cast<size_t>(n), ntohl(from.sin_addr.s_addr));
}
