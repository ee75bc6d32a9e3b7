// Output formats of trctl: hop lines, the hop window, tables, JSON views of the service's records.
#include "trctl_format.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns the service's records into the text and JSON that the commands print. Nothing here writes
// to a stream: the hop line and the table append to the caller's string without clearing it, and
// the JSON views return a value. The mapping from code letter to marker serves the hop line, the
// hop's JSON and the failure test, so a change to it shows in all three. The constant is the size
// of the service's hop ring and sets the window of trctlFinishedHops.
constexpr uint16_t kRingSlots = 29;

// Microseconds as milliseconds with three decimals, as traceroute prints them.
void appendMs(uint32_t us, std::string *out) {
  char text[24];
  // The zero padding keeps the fraction right: 1005 becomes 1.005, not 1.5.
  snprintf(text, sizeof text, "%u.%03u", us / 1000, us % 1000);
  out->append(text);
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
    case 'A':
    case 'C': return "!X";
    default: return "";
  }
}

std::string trctlAddrText(uint32_t addr) {
  char text[TRCTL_ADDR_LEN];
  trctlFormatAddr(addr, text, sizeof text);
  return text;
}

bool trctlIsFailure(uint16_t code) {
  // '*' has no marker, so it is tested by itself; 'P' has one but is no failure. Thus 'H' gives
  // true, 'P' and 0 give false.
  return code == '*' || (code != 'P' && trctlMarker(code)[0]);
}

void trctlHopLine(const trctlHop *hop, std::string *out, const char *marker) {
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
  // Only null falls back to the code letter; an empty string from the caller prints no marker.
  if (!marker) marker = trctlMarker(hop->code);
  if (marker[0]) {
    out->push_back(' ');
    out->append(marker);
  }
  out->push_back('\n');
}

bool trctlFinishedHops(const trctlProgress *prog, uint16_t *first, uint16_t *last) {
  unsigned b = prog->currHopCount;
  bool running = prog->operStatus == 1;
  // A running session spends one slot on the hop in progress. With b = 40 it yields hops 12 to 39,
  // a completed one 11 to 39; with b = 10 both yield 0 to 9.
  unsigned span = running ? kRingSlots - 1 : kRingSlots;
  // Without this return b - 1 would wrap to 65535. The outputs are left untouched, so callers must
  // test the result first.
  if (b == 0) return false;  // running at its first hop, or never started
  *first = static_cast<uint16_t>(b > span ? b - span : 0);
  *last = static_cast<uint16_t>(b - 1);
  return true;
}

trctlJson trctlRequestJson(const trctlRequest *req) {
  return {{"handle", req->handle},
          {"operStatus", req->operStatus},
          {"vrId", req->vrId},
          {"ipDa", trctlAddrText(req->ipDa)},
          {"probeSize", req->probeSize},
          {"probePerHop", req->probePerHop},
          {"probeInterval", req->probeInterval},
          {"dontFrag", req->dontFrag},
          {"port", req->port},
          {"maxTtl", req->maxTtl},
          {"initTtl", req->initTtl},
          {"maxFail", req->maxFail},
          {"srcAddr", trctlAddrText(req->srcAddr)}};
}

trctlJson trctlProgressJson(const trctlProgress *prog) {
  return {{"operStatus", prog->operStatus},     {"currTtl", prog->currTtl},
          {"currHopCount", prog->currHopCount}, {"currProbeCount", prog->currProbeCount},
          {"testAttempt", prog->testAttempt},   {"testSuccess", prog->testSuccess}};
}

// RTTs stay in raw microseconds here, unlike the milliseconds of the hop line, and the marker
// comes from the code letter alone.
trctlJson trctlHopJson(const trctlHop *hop) {
  return {{"hopIndex", hop->hopIndex},
          {"ttl", hop->ttl},
          {"addr", trctlAddrText(hop->addr)},
          {"minRtt", hop->minRtt},
          {"maxRtt", hop->maxRtt},
          {"avgRtt", hop->avgRtt},
          {"probeSent", hop->probeSent},
          {"probeRecvd", hop->probeRecvd},
          {"status", hop->status},
          {"reserved", hop->reserved},
          {"code", hop->code ? std::string(1, static_cast<char>(hop->code)) : ""},
          {"marker", trctlMarker(hop->code)}};
}

void trctlTable(const std::vector<std::vector<std::string>> &rows, std::string *out) {
  std::vector<size_t> width;
  for (const auto &row : rows)
    for (size_t c = 0; c < row.size(); c++) {
      // Rows may differ in length; c rises by one, so a single push is enough.
      if (width.size() <= c) width.push_back(0);
      if (row[c].size() > width[c]) width[c] = row[c].size();
    }
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) {
      line.append(row[c]);
      // The width is the column's maximum, so the subtraction cannot wrap: a 1-byte cell in a
      // 6-byte column gets 5 + 2 blanks. The last cell gets none.
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out->append(line);
    out->push_back('\n');
  }
}
