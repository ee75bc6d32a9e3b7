// Markers, per-probe hop lines and end reasons from the per-probe history.
#include "trctl_probe.h"

#include <cstdio>
#include <cstring>

#include "trctl_format.h"

namespace {

// Debian traceroute's markers of destination-unreachable codes (RFC 792, RFC 1812), as it
// shows them on the namespace network; the unknown, isolated and TOS codes take the marker of
// their net or host. Port unreachable (3) is the answer of the destination and has none; codes
// above 15 are shown as "!<code>".
constexpr const char *kUnreachMarker[16] = {
    /*  0 net unreachable          */ "!N",
    /*  1 host unreachable         */ "!H",
    /*  2 protocol unreachable     */ "!P",
    /*  3 port unreachable         */ "",
    /*  4 fragmentation needed     */ "!F",
    /*  5 source route failed      */ "!S",
    /*  6 net unknown              */ "!N",
    /*  7 host unknown             */ "!H",
    /*  8 source host isolated     */ "!N",
    /*  9 net prohibited           */ "!X",
    /* 10 host prohibited          */ "!X",
    /* 11 net unreachable for TOS  */ "!N",
    /* 12 host unreachable for TOS */ "!H",
    /* 13 administratively filtered */ "!X",
    /* 14 host precedence violation */ "!V",
    /* 15 precedence cutoff        */ "!C",
};

// The service's letters of the outcomes it counts as failures.
constexpr char kFailureCodes[] = "*NHFSAC";

// The probes of the last TTL of the history: the hop at which the trace ended.
size_t lastHopStart(const std::vector<trctlProbe> &probes) {
  size_t i = probes.size();
  while (i > 0 && probes[i - 1].ttl == probes.back().ttl) i--;
  return i;
}

// The last reply of the last hop that is a destination-unreachable message with a code that
// pick accepts; nullptr when there is none.
const trctlProbe *lastUnreach(const std::vector<trctlProbe> &probes, bool (*pick)(uint8_t)) {
  for (size_t i = probes.size(); i-- > lastHopStart(probes);) {
    const trctlProbe &p = probes[i];
    if (p.reply && p.icmpType == TRCTL_ICMP_DEST_UNREACH && pick(p.icmpCode)) return &p;
  }
  return nullptr;
}

bool isFinal(uint8_t code) {
  return code == TRCTL_UNREACH_PORT || code == TRCTL_UNREACH_PROTOCOL;
}
bool isFrag(uint8_t code) {
  return code == TRCTL_UNREACH_NEEDFRAG;
}
bool isError(uint8_t code) {
  return !isFinal(code) && !isFrag(code);
}

unsigned trailingFailures(const std::vector<trctlProbe> &probes) {
  unsigned n = 0;
  for (size_t i = probes.size(); i-- > 0 && probes[i].done && trctlProbeFailed(probes[i]);) n++;
  return n;
}

void fillFrom(trctlEnd *end, const trctlProbe &p) {
  end->from = p.responder;
  end->marker = trctlProbeMarker(p);
  end->mtu = p.mtu;
}

// A reply that ends the trace: from the destination, or from a router on the way.
void endByReply(trctlEnd *end, const trctlProbe &p, uint32_t dest, trctlEndReason atDest) {
  fillFrom(end, p);
  end->reason = p.responder == dest ? atDest : TRCTL_END_STOPPED;
}

}  // namespace

std::string trctlIcmpMarker(uint8_t type, uint8_t code, uint16_t mtu) {
  char text[24];
  if (type != TRCTL_ICMP_DEST_UNREACH) return "";
  if (code == TRCTL_UNREACH_NEEDFRAG) {
    snprintf(text, sizeof text, "!F-%u", mtu);
    return text;
  }
  if (code < 16) return kUnreachMarker[code];
  snprintf(text, sizeof text, "!<%u>", code);
  return text;
}

std::string trctlProbeMarker(const trctlProbe &p) {
  return p.reply ? trctlIcmpMarker(p.icmpType, p.icmpCode, p.mtu) : "";
}

const trctlProbe *trctlLastOfHop(const std::vector<trctlProbe> &probes, uint16_t hopIndex) {
  for (size_t i = probes.size(); i-- > 0;)
    if (probes[i].done && probes[i].hopIndex == hopIndex) return &probes[i];
  return nullptr;
}

bool trctlProbeFailed(const trctlProbe &p) {
  return p.code != 0 && strchr(kFailureCodes, p.code) != nullptr;
}

void trctlLineProbe(trctlLine *line, const trctlProbe &p, uint16_t perHop, std::string *out) {
  char text[48];
  if (line->ttl != 0 && line->ttl != p.ttl) trctlLineEnd(line, out);
  if (line->ttl == 0) {
    snprintf(text, sizeof text, "%2u ", p.ttl);
    out->append(text);
    line->ttl = p.ttl;
    line->lastResponder = 0;
  }
  if (!p.reply) {
    out->append(" *");
  } else {
    if (p.responder != line->lastResponder) out->append(" " + trctlAddrText(p.responder));
    line->lastResponder = p.responder;
    snprintf(text, sizeof text, "  %u.%03u ms", p.rttUs / 1000, p.rttUs % 1000);
    out->append(text);
    std::string marker = trctlProbeMarker(p);
    if (!marker.empty()) out->append(" " + marker);
  }
  if (p.probe >= perHop) trctlLineEnd(line, out);
}

void trctlLineEnd(trctlLine *line, std::string *out) {
  if (line->ttl == 0) return;
  out->push_back('\n');
  line->ttl = 0;
}

trctlEnd trctlEndOf(uint32_t state, const std::vector<trctlProbe> &probes, uint32_t dest,
                    bool interrupted) {
  trctlEnd end;
  end.failRun = trailingFailures(probes);
  if (!probes.empty() && probes.back().sendErrno != 0) {
    end.reason = TRCTL_END_SEND;
    end.sendErrno = probes.back().sendErrno;
    return end;
  }
  if (interrupted) {
    end.reason = TRCTL_END_INTERRUPTED;
    return end;
  }
  const trctlProbe *fin = lastUnreach(probes, isFinal);
  switch (state) {
    case TRCTL_STATE_MAX_FAIL: end.reason = TRCTL_END_MAX_FAIL; break;
    case TRCTL_STATE_SOCKET: end.reason = TRCTL_END_SOCKET; break;
    // The engine tests the TTL before the hop's status: a destination that answered at the
    // maximum TTL is reached all the same.
    case TRCTL_STATE_MAX_TTL:
      end.reason = TRCTL_END_MAX_TTL;
      if (fin && fin->responder == dest) endByReply(&end, *fin, dest, TRCTL_END_REACHED);
      break;
    case TRCTL_STATE_DONE:
      if (fin) endByReply(&end, *fin, dest, TRCTL_END_REACHED);
      break;
    case TRCTL_STATE_UNREACHABLE:
      if (const trctlProbe *p = lastUnreach(probes, isError))
        endByReply(&end, *p, dest, TRCTL_END_REFUSED);
      break;
    case TRCTL_STATE_FRAG:
      if (const trctlProbe *p = lastUnreach(probes, isFrag)) {
        fillFrom(&end, *p);
        end.reason = TRCTL_END_FRAG_NEEDED;
      }
      break;
    default: break;
  }
  return end;
}

const char *trctlEndName(trctlEndReason reason) {
  switch (reason) {
    case TRCTL_END_REACHED: return "destination reached";
    case TRCTL_END_STOPPED: return "stopped at a router";
    case TRCTL_END_REFUSED: return "destination unreachable";
    case TRCTL_END_FRAG_NEEDED: return "fragmentation needed";
    case TRCTL_END_MAX_TTL: return "maximum TTL";
    case TRCTL_END_MAX_FAIL: return "too many consecutive failures";
    case TRCTL_END_SOCKET: return "socket error";
    case TRCTL_END_SEND: return "send failed";
    case TRCTL_END_INTERRUPTED: return "interrupted";
    case TRCTL_END_ENDED: break;
  }
  return "ended";
}

std::string trctlEndText(const trctlEnd &end, uint16_t maxTtl, uint16_t maxFail) {
  char text[160];
  std::string from = trctlAddrText(end.from);
  // A port unreachable reply has no marker; it is named so that the stop is understood.
  std::string what = end.marker.empty() ? "port unreachable" : end.marker;
  switch (end.reason) {
    case TRCTL_END_REACHED:
      return end.marker.empty() ? "destination reached" : "destination reached (" + what + ")";
    case TRCTL_END_STOPPED: return "stopped at router " + from + " (" + what + ")";
    case TRCTL_END_REFUSED: return "destination " + from + " answered " + what;
    case TRCTL_END_FRAG_NEEDED:
      snprintf(text, sizeof text, "fragmentation needed at %s: MTU %u on its next link (F=%u)",
               from.c_str(), end.mtu, end.mtu);
      return text;
    case TRCTL_END_MAX_TTL:
      snprintf(text, sizeof text, "maximum TTL %u reached", maxTtl);
      return text;
    case TRCTL_END_MAX_FAIL:
      snprintf(text, sizeof text, "too many consecutive failures (%u, the limit is %u)",
               end.failRun, maxFail);
      return text;
    case TRCTL_END_SEND: return std::string("send failed: ") + strerror(end.sendErrno);
    case TRCTL_END_SOCKET: return "the service's ICMP socket failed";
    default: return trctlEndName(end.reason);
  }
}

std::string trctlStateText(uint32_t state) {
  switch (state) {
    case 0: return "free";
    case TRCTL_STATE_ALLOCATED: return "allocated";
    case TRCTL_STATE_RUNNING: return "running";
    case TRCTL_STATE_DONE: return "completed: destination reached or ended";
    case TRCTL_STATE_MAX_FAIL: return "completed: too many consecutive failures";
    case TRCTL_STATE_MAX_TTL: return "completed: maximum TTL";
    case TRCTL_STATE_UNREACHABLE: return "completed: unreachable";
    case TRCTL_STATE_FRAG: return "completed: fragmentation needed";
    case TRCTL_STATE_SOCKET: return "completed: socket error";
    default: return "state " + std::to_string(state);
  }
}
