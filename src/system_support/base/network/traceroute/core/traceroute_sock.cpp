// Probe sockets of a running session and the sending of one probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "traceroute_engine.h"
#include "traceroute_history.h"
#include "traceroute_log.h"

namespace {

// The port the kernel gave the bound UDP socket; replies must quote it.
uint16_t localPort(int sock) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len) != 0) return 0;
  return ntohs(sin.sin_port);
}

// Binds the UDP socket to the session's source address (any address for 0), any port: 0 or 1.
int bindSource(const traceRouteEntry *entry, int udp) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(entry->srcAddr);
  if (bind(udp, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0) return 0;
  int err = errno;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  TR_LOG_CORE(4, "Failed to bind traceroute socket to IPv4 address %s.", text);
  errno = err;
  return 1;
}

// Closes what a failed opening made; returns 1 with errno as the failing call left it, which
// the start keeps as the session's start error.
int openFailed(int err, int icmp, int udp) {
  if (udp >= 0) close(udp);
  if (icmp >= 0) close(icmp);
  errno = err;
  return 1;
}

}  // namespace

void traceRoutePayloadFill(uint8_t *buf, uint16_t size, uint16_t seq, uint16_t handle) {
  for (uint32_t n = 0; n < size; n++) buf[n] = static_cast<uint8_t>(n & 0xFF);
  if (size < TRACEROUTE_SIGNED_MIN) return;
  memcpy(buf, TRACEROUTE_SIGNATURE, TRACEROUTE_SIGNATURE_LEN);
  buf[19] = 0;
  buf[20] = static_cast<uint8_t>(seq >> 8);
  buf[21] = static_cast<uint8_t>(seq);
  buf[22] = static_cast<uint8_t>(handle >> 8);
  buf[23] = static_cast<uint8_t>(handle);
}

int traceRouteCreateSock(traceRouteEntry *entry) {
  int icmp = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (icmp < 0) {
    int err = errno;
    TR_LOG_CORE(4, "Error opening ICMP RAW socket. Error = %d \n", icmp);
    return openFailed(err, -1, -1);
  }
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  if (udp < 0) {
    int err = errno;
    TR_LOG_CORE(4, "Error opening UDP socket. Error = %d \n", udp);
    return openFailed(err, icmp, -1);
  }
  if (vrfName[0] != '\0') {
    int one = 1;
    if (setsockopt(udp, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one) != 0) {
      TR_LOG_CORE(4, "Error setting SO_NO_CHECK flag - ignoring \n");
    }
  }
  // Bound even without a source address, so that the port is known before the first probe and
  // the ICMP socket's filter can name it.
  if (bindSource(entry, udp) != 0) return openFailed(errno, icmp, udp);
  entry->icmpSock = icmp;
  entry->udpSock = udp;
  entry->udpPort = localPort(udp);
  if (entry->udpPort != 0) traceRouteIcmpFilterAttach(icmp, entry->udpPort);
  return 0;
}

int traceRouteSendProbe(traceRouteEntry *entry) {
  int ttl = entry->currTtl;
  traceRouteBuf_t buf = traceRouteBufGet();
  if (!buf) {
    TR_LOG_CORE(1, "%s %d: %s : osapiMalloc failed\n", TRACEROUTE_CORE_FILE, __LINE__,
                "traceRouteSendProbe");
    return 1;
  }
  char text[128];
  if (setsockopt(entry->udpSock, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
    int err = errno;
    TR_LOG_CORE(4, "Setting IP_TTL socket option to %u failed with error %s (%u).",
                static_cast<unsigned>(ttl), traceRouteErrText(err, text, sizeof text),
                static_cast<unsigned>(err));
    return 1;
  }
  traceRoutePayloadFill(buf.get(), entry->probeSize, static_cast<uint16_t>(entry->testAttempt + 1),
                        entry->handle);
  entry->currProbeCount++;
  entry->testAttempt++;
  entry->hops[entry->currHopCount % TRACEROUTE_MAX_HOPS].probeSent++;
  traceRouteNow(&entry->sendTime);
  entry->timer = entry->probeInterval;

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(entry->ipDa);
  to.sin_port = htons(entry->port);
  int sendErr = 0;
  if (sendto(entry->udpSock, buf.get(), entry->probeSize, 0, reinterpret_cast<sockaddr *>(&to),
             sizeof to) < 0) {
    sendErr = errno;
    TR_LOG_CORE(7, "Failed to send the probe, errno = %d (%s)", sendErr,
                traceRouteErrText(sendErr, text, sizeof text));
  }
  traceRouteHistoryProbeSent(entry, sendErr);
  return 0;
}
