// Engine internals shared by the probe, reply and driver sources, and the seams tests use.
#pragma once
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "traceroute.h"

// Probe signature: 19 characters, then a 0 byte, a sequence number and the session handle.
constexpr char TRACEROUTE_SIGNATURE[] = "RFC2925-TRACEROUTE ";
constexpr size_t TRACEROUTE_SIGNATURE_LEN = 19;
constexpr uint16_t TRACEROUTE_SIGNED_MIN = 24;  // payloads this long carry the signature
static_assert(sizeof(TRACEROUTE_SIGNATURE) == TRACEROUTE_SIGNATURE_LEN + 1);

constexpr uint32_t TRACEROUTE_TASK_WAIT_MAX = 10000000;  // the task wakes at least every 10 s

// ---- Time: a monotonic clock in seconds and microseconds, so clock steps cannot skew timers ----
void traceRouteNow(traceRouteTime *t);
// Microseconds from 'from' to 'to', as an unsigned 32-bit value.
uint32_t traceRouteUsecBetween(const traceRouteTime *from, const traceRouteTime *to);
// Thread-safe error text.
const char *traceRouteErrText(int err, char *buf, size_t len);

// ---- Probes and replies ----
// The 40,000-byte buffer taken for one probe or one received message, released on every path.
struct traceRouteBufRelease {
  void operator()(uint8_t *p) const { free(p); }
};
using traceRouteBuf_t = std::unique_ptr<uint8_t, traceRouteBufRelease>;
inline traceRouteBuf_t traceRouteBufGet() {
  return traceRouteBuf_t(static_cast<uint8_t *>(malloc(TRACEROUTE_BUF_SIZE)));
}

// Lets only destination-unreachable and time-exceeded messages that quote UDP source port
// udpPort reach the raw socket, then drops what queued before. 0, or 1 (logged) if not set.
int traceRouteIcmpFilterAttach(int icmpSock, uint16_t udpPort);
// Writes a probe payload of 'size' bytes: fill n mod 256, signed from 24 bytes on.
void traceRoutePayloadFill(uint8_t *buf, uint16_t size, uint16_t seq, uint16_t handle);
// Checks one received datagram (IP header first) against the session's outstanding probe.
// 0 and the reply code (ICMP code, or TRACEROUTE_CODE_TIME_EXCEEDED) when it matches, else 1.
int traceRouteReplyMatch(const traceRouteEntry *entry, const uint8_t *pkt, size_t len,
                         uint16_t *replyCode);
// Clears hop slot currHopCount mod 29 for a hop probed at currTtl. Mutex held.
void traceRouteHopPrepare(traceRouteEntry *entry);
// Matching and, on a match, the hop update and the probe's completion: 0 when matched.
int traceRouteRxDatagram(traceRouteEntry *entry, const uint8_t *pkt, size_t len, uint32_t from);

// ---- Waiting: the drivers' one cancellation point ----
using traceRoutePollFn_t = int (*)(struct pollfd *fds, nfds_t n, const struct timespec *timeout);
using traceRouteThreadFn_t = int (*)(pthread_t *tid, const pthread_attr_t *attr,
                                     void *(*body)(void *), void *arg);
// ppoll without a signal mask, and pthread_create; tests replace them to reach failures (atomic:
// a task that unconfigure cancelled never synchronises with the test again).
extern std::atomic<traceRoutePollFn_t> traceRoutePoll_g;
extern std::atomic<traceRouteThreadFn_t> traceRouteThreadCreate_g;
int traceRoutePollDefault(struct pollfd *fds, nfds_t n, const struct timespec *timeout);

constexpr short TRACEROUTE_POLL_EVENTS = POLLIN | POLLPRI;
inline bool traceRouteReadable(short revents) { return (revents & (POLLIN | POLLERR | POLLHUP)) != 0; }
inline bool traceRouteException(short revents) { return (revents & POLLPRI) != 0; }
// Waits up to timeoutUs (raised to 1) with the mutex given; cancellation is enabled only here.
// A wait interrupted by a signal goes on for the rest of the time. Returns the poll result;
// errno is kept for a failure.
int traceRouteWait(struct pollfd *fds, nfds_t n, uint32_t timeoutUs);
