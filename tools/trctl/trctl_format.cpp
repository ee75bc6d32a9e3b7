// Output formats of trctl and the end-reason logic.
#include "trctl_format.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kStatusReached = 3;
constexpr uint16_t kStatusUnreachable = 6;
constexpr uint16_t kStatusFragNeeded = 7;
constexpr uint16_t kRingSlots = 29;

// Microseconds as milliseconds with three decimals, as traceroute prints them.
void appendMs(uint32_t us, std::string *out) {
  char text[24];
  snprintf(text, sizeof text, "%u.%03u", us / 1000, us % 1000);
  out->append(text);
}

// Failed probes at the end of the trace. The service keeps only the latest response code of a
// hop, so a hop whose latest probe failed is taken as failed throughout when nobody answered it
// or when it answered with an error; a hop that also had plain replies adds its timeouts and
// ends the run.
unsigned trailingFailures(const trctlHop *hops, size_t n) {
  unsigned run = 0;
  for (size_t i = n; i-- > 0;) {
    const trctlHop &h = hops[i];
    if (!trctlIsFailure(h.code)) break;
    if (h.code == '*' && h.probeRecvd > 0) {
      run += static_cast<unsigned>(h.probeSent - h.probeRecvd);
      break;
    }
    run += h.probeSent;
  }
  return run;
}

}  // namespace

void trctlFormatAddr(uint32_t addr, char *text, size_t len) {
  in_addr a{htonl(addr)};
  if (!inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(len)) && len > 0) text[0] = '\0';
}

const char *trctlMarker(uint16_t code) {
  switch (code) {
    case 'N': return "!N";
    case 'H': return "!H";
    case 'P': return "!P";
    case 'F': return "!F";
    case 'S': return "!S";
    case 'A': return "!A";
    case 'C': return "!C";
    default: return "";
  }
}

bool trctlIsFailure(uint16_t code) {
  return code == '*' || (code != 'P' && trctlMarker(code)[0]);
}

void trctlHopLine(const trctlHop *hop, std::string *out) {
  char text[96];
  snprintf(text, sizeof text, "%2u  ", hop->ttl);
  out->append(text);
  if (hop->addr == 0) {
    out->append("*");
  } else {
    trctlFormatAddr(hop->addr, text, sizeof text);
    out->append(text);
  }
  if (hop->probeRecvd > 0) {
    out->append("  ");
    appendMs(hop->minRtt, out);
    out->push_back('/');
    appendMs(hop->avgRtt, out);
    out->push_back('/');
    appendMs(hop->maxRtt, out);
    out->append(" ms");
  }
  snprintf(text, sizeof text, "  %u/%u", hop->probeRecvd, hop->probeSent);
  out->append(text);
  const char *marker = trctlMarker(hop->code);
  if (marker[0]) {
    out->push_back(' ');
    out->append(marker);
  }
  out->push_back('\n');
}

bool trctlFinishedHops(const trctlProgress *prog, uint16_t *first, uint16_t *last) {
  unsigned b = prog->currHopCount;
  bool running = prog->operStatus == 1;
  unsigned span = running ? kRingSlots - 1 : kRingSlots;
  if (b == 0) return false;  // running at its first hop, or never started
  *first = static_cast<uint16_t>(b > span ? b - span : 0);
  *last = static_cast<uint16_t>(b - 1);
  return true;
}

trctlEnd trctlEndOf(const trctlRequest *req, const trctlProgress *prog, const trctlHop *hops,
                    size_t n, bool interrupted) {
  trctlEnd end{TRCTL_END_ENDED, 0, 0, 0};
  if (n > 0) {
    end.code = hops[n - 1].code;
    end.from = hops[n - 1].addr;
    end.failRun = trailingFailures(hops, n);
  }
  if (interrupted) {
    end.reason = TRCTL_END_INTERRUPTED;
    return end;
  }
  if (n == 0) return end;
  const trctlHop &last = hops[n - 1];
  // The service tests the failure limit after every probe, before it looks at the hop.
  if (trctlIsFailure(last.code) && end.failRun >= req->maxFail)
    end.reason = TRCTL_END_MAX_FAIL;
  else if (last.status == kStatusReached)
    end.reason = TRCTL_END_REACHED;
  else if (last.status == kStatusUnreachable)
    end.reason = TRCTL_END_UNREACHABLE;
  else if (last.status == kStatusFragNeeded)
    end.reason = TRCTL_END_FRAG_NEEDED;
  else if (prog->currTtl >= req->maxTtl && last.probeSent >= req->probePerHop)
    end.reason = TRCTL_END_MAX_TTL;
  return end;
}

const char *trctlEndName(trctlEndReason reason) {
  switch (reason) {
    case TRCTL_END_REACHED: return "destination reached";
    case TRCTL_END_MAX_TTL: return "maximum TTL";
    case TRCTL_END_MAX_FAIL: return "too many consecutive failures";
    case TRCTL_END_UNREACHABLE: return "unreachable";
    case TRCTL_END_FRAG_NEEDED: return "fragmentation needed";
    case TRCTL_END_INTERRUPTED: return "interrupted";
    case TRCTL_END_ENDED: break;
  }
  return "ended";
}

void trctlEndText(const trctlEnd *end, const trctlRequest *req, std::string *out) {
  char text[128];
  char from[TRCTL_ADDR_LEN];
  trctlFormatAddr(end->from, from, sizeof from);
  switch (end->reason) {
    case TRCTL_END_MAX_TTL:
      snprintf(text, sizeof text, "maximum TTL %u reached", req->maxTtl);
      break;
    case TRCTL_END_MAX_FAIL:
      snprintf(text, sizeof text, "too many consecutive failures (%u, the limit is %u)",
               end->failRun, req->maxFail);
      break;
    case TRCTL_END_UNREACHABLE:
    case TRCTL_END_FRAG_NEEDED:
      snprintf(text, sizeof text, "%s (%s from %s)", trctlEndName(end->reason),
               trctlMarker(end->code)[0] ? trctlMarker(end->code) : "reply", from);
      break;
    default: snprintf(text, sizeof text, "%s", trctlEndName(end->reason)); break;
  }
  out->append(text);
}

void trctlRequestJson(trctlJson *j, const char *key, const trctlRequest *req) {
  trctlJsonBeginObject(j, key);
  trctlJsonNum(j, "handle", req->handle);
  trctlJsonNum(j, "operStatus", req->operStatus);
  trctlJsonNum(j, "vrId", req->vrId);
  trctlJsonAddr(j, "ipDa", req->ipDa);
  trctlJsonNum(j, "probeSize", req->probeSize);
  trctlJsonNum(j, "probePerHop", req->probePerHop);
  trctlJsonNum(j, "probeInterval", req->probeInterval);
  trctlJsonNum(j, "dontFrag", req->dontFrag);
  trctlJsonNum(j, "port", req->port);
  trctlJsonNum(j, "maxTtl", req->maxTtl);
  trctlJsonNum(j, "initTtl", req->initTtl);
  trctlJsonNum(j, "maxFail", req->maxFail);
  trctlJsonAddr(j, "srcAddr", req->srcAddr);
  trctlJsonEndObject(j);
}

void trctlProgressJson(trctlJson *j, const char *key, const trctlProgress *prog) {
  trctlJsonBeginObject(j, key);
  trctlJsonNum(j, "operStatus", prog->operStatus);
  trctlJsonNum(j, "currTtl", prog->currTtl);
  trctlJsonNum(j, "currHopCount", prog->currHopCount);
  trctlJsonNum(j, "currProbeCount", prog->currProbeCount);
  trctlJsonNum(j, "testAttempt", prog->testAttempt);
  trctlJsonNum(j, "testSuccess", prog->testSuccess);
  trctlJsonEndObject(j);
}

void trctlHopJson(trctlJson *j, const trctlHop *hop) {
  char code[2] = {static_cast<char>(hop->code), '\0'};
  trctlJsonBeginObject(j, nullptr);
  trctlJsonNum(j, "hopIndex", hop->hopIndex);
  trctlJsonNum(j, "ttl", hop->ttl);
  trctlJsonAddr(j, "addr", hop->addr);
  trctlJsonNum(j, "minRtt", hop->minRtt);
  trctlJsonNum(j, "maxRtt", hop->maxRtt);
  trctlJsonNum(j, "avgRtt", hop->avgRtt);
  trctlJsonNum(j, "probeSent", hop->probeSent);
  trctlJsonNum(j, "probeRecvd", hop->probeRecvd);
  trctlJsonNum(j, "status", hop->status);
  trctlJsonNum(j, "reserved", hop->reserved);
  trctlJsonStr(j, "code", code);
  trctlJsonStr(j, "marker", trctlMarker(hop->code));
  trctlJsonEndObject(j);
}

void trctlEndJson(trctlJson *j, const trctlEnd *end, const trctlRequest *req) {
  std::string text;
  trctlEndText(end, req, &text);
  trctlJsonBeginObject(j, "end");
  trctlJsonStr(j, "reason", trctlEndName(end->reason));
  trctlJsonStr(j, "text", text.c_str());
  trctlJsonNum(j, "failRun", end->failRun);
  trctlJsonEndObject(j);
}

void trctlTable(const std::vector<std::vector<std::string>> &rows, std::string *out) {
  std::vector<size_t> width;
  for (const auto &row : rows)
    for (size_t c = 0; c < row.size(); c++) {
      if (width.size() <= c) width.push_back(0);
      if (row[c].size() > width[c]) width[c] = row[c].size();
    }
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) {
      line.append(row[c]);
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out->append(line);
    out->push_back('\n');
  }
}
