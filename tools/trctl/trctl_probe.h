// The per-probe history of a trace, read from the service: Debian traceroute's markers, the
// hop lines printed probe by probe, and the true end reason of a trace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One probe as the service's history holds it (flags, codes and times as received).
struct trctlProbe {
  uint32_t seq;
  uint16_t hopIndex;
  uint16_t ttl;
  uint16_t probe;  // from 1 within its hop
  bool done;       // ended: by a reply or by its timeout
  bool reply;      // ended by a matched reply
  uint8_t icmpType;
  uint8_t icmpCode;
  char code;  // the service's response code character; 0 while open
  uint16_t mtu;
  uint32_t responder;  // host order, 0 without a reply
  uint32_t rttUs;
  int32_t sendErrno;  // 0 when the probe was sent
};

constexpr uint8_t TRCTL_ICMP_DEST_UNREACH = 3;
constexpr uint8_t TRCTL_ICMP_TIME_EXCEEDED = 11;
constexpr uint8_t TRCTL_UNREACH_PROTOCOL = 2;
constexpr uint8_t TRCTL_UNREACH_PORT = 3;
constexpr uint8_t TRCTL_UNREACH_NEEDFRAG = 4;

// Debian traceroute's marker for an ICMP reply: "!H", "!F-1000", "!X", "!<16>", or "" for a
// time-exceeded or port-unreachable reply.
std::string trctlIcmpMarker(uint8_t type, uint8_t code, uint16_t mtu);
// The marker of an ended probe ("" for a timeout).
std::string trctlProbeMarker(const trctlProbe &p);
// The latest ended probe of the hop with this index, or nullptr when the history has none.
const trctlProbe *trctlLastOfHop(const std::vector<trctlProbe> &probes, uint16_t hopIndex);
// True for the probes the service counts as failures (its code letters * N H F S A C).
bool trctlProbeFailed(const trctlProbe &p);

// The hop line being printed: traceroute's layout, one probe at a time.
struct trctlLine {
  uint16_t ttl = 0;  // the TTL of the open line; 0 when none is open
  uint32_t lastResponder = 0;
};

// Appends an ended probe: at a new TTL the line of the previous one is ended and " 3 " begins
// a new one; then the responder when it differs from the previous reply of the line, and
// "  0.081 ms" with its marker, or " *" for a timeout. The line ends after probe perHop.
void trctlLineProbe(trctlLine *line, const trctlProbe &p, uint16_t perHop, std::string *out);
// Ends the open line, if any (a trace that stops in the middle of a hop).
void trctlLineEnd(trctlLine *line, std::string *out);

// Why a trace ended, from the engine's completion state and the history.
enum trctlEndReason {
  TRCTL_END_REACHED,      // the destination answered (port or protocol unreachable)
  TRCTL_END_STOPPED,      // a router answered with an error that ends the trace
  TRCTL_END_REFUSED,      // the destination answered with an error (unreachable, prohibited)
  TRCTL_END_FRAG_NEEDED,  // fragmentation needed, with the next link's MTU
  TRCTL_END_MAX_TTL,
  TRCTL_END_MAX_FAIL,
  TRCTL_END_SOCKET,      // the service's ICMP socket failed
  TRCTL_END_SEND,        // a probe could not be sent (sendErrno)
  TRCTL_END_ENDED,       // ended by a client, or a cause the history does not show
  TRCTL_END_INTERRUPTED  // by our own Ctrl-C or signal
};

struct trctlEnd {
  trctlEndReason reason = TRCTL_END_ENDED;
  uint32_t from = 0;   // the sender of the reply that ended it
  std::string marker;  // its marker
  uint16_t mtu = 0;
  unsigned failRun = 0;  // failed probes at the end of the trace
  int32_t sendErrno = 0;
};

// Completion states of the engine.
constexpr uint32_t TRCTL_STATE_ALLOCATED = 1;
constexpr uint32_t TRCTL_STATE_RUNNING = 2;
constexpr uint32_t TRCTL_STATE_DONE = 3;  // destination reached or ended
constexpr uint32_t TRCTL_STATE_MAX_FAIL = 4;
constexpr uint32_t TRCTL_STATE_MAX_TTL = 5;
constexpr uint32_t TRCTL_STATE_UNREACHABLE = 6;
constexpr uint32_t TRCTL_STATE_FRAG = 7;
constexpr uint32_t TRCTL_STATE_SOCKET = 8;

// The end of a trace to dest whose engine state is state, its probes in the order sent.
trctlEnd trctlEndOf(uint32_t state, const std::vector<trctlProbe> &probes, uint32_t dest,
                    bool interrupted);
// The reason alone, for JSON: "destination reached", "maximum TTL", ...
const char *trctlEndName(trctlEndReason reason);
// "destination reached", "stopped at router 198.18.2.1 (!X)", "maximum TTL 30 reached", ...
std::string trctlEndText(const trctlEnd &end, uint16_t maxTtl, uint16_t maxFail);
// A session's state for list and show: "allocated", "running", "completed: maximum TTL", ...
std::string trctlStateText(uint32_t state);
