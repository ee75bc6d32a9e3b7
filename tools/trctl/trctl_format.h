// What trctl prints: hop lines in the manner of traceroute(8), the end reason, tables, JSON views.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "trctl_json.h"
#include "trctl_rpc.h"

constexpr size_t TRCTL_ADDR_LEN = 16;

// Why a trace ended, worked out from what the service reports.
enum trctlEndReason {
  TRCTL_END_REACHED,
  TRCTL_END_MAX_TTL,
  TRCTL_END_MAX_FAIL,
  TRCTL_END_UNREACHABLE,
  TRCTL_END_FRAG_NEEDED,
  TRCTL_END_ENDED,        // ended by a client, a socket error, or a cause we cannot tell
  TRCTL_END_INTERRUPTED,  // by our own Ctrl-C
};

struct trctlEnd {
  trctlEndReason reason;
  unsigned failRun;  // failed probes at the end of the trace
  uint16_t code;     // the last hop's response code
  uint32_t from;     // the last hop's responder
};

// Dotted form of a host-order IPv4 address.
void trctlFormatAddr(uint32_t addr, char *text, size_t len);
// traceroute's marker for a response code ("!H"), or "" for a plain reply or a timeout.
const char *trctlMarker(uint16_t code);
// True for the codes the service counts as failed probes.
bool trctlIsFailure(uint16_t code);

// " 3  198.18.3.1  0.081/0.094/0.112 ms  3/3 !H" or " 4  *  0/3", with a newline.
void trctlHopLine(const trctlHop *hop, std::string *out);

// The hop numbers whose results are final: first to last inclusive; false when there are none.
// Follows the service's ring: a running session holds hops b - 28 to b, b still in progress;
// a completed one holds b - 29 to b - 1 (b = currHopCount).
bool trctlFinishedHops(const trctlProgress *prog, uint16_t *first, uint16_t *last);

// The end reason of a completed session; hops are its finished hops in rising order.
trctlEnd trctlEndOf(const trctlRequest *req, const trctlProgress *prog, const trctlHop *hops,
                    size_t n, bool interrupted);
// "destination reached", "unreachable (!H from 198.18.2.1)", ...
void trctlEndText(const trctlEnd *end, const trctlRequest *req, std::string *out);
// The reason alone, for JSON: "destination reached", "maximum TTL", ...
const char *trctlEndName(trctlEndReason reason);

void trctlRequestJson(trctlJson *j, const char *key, const trctlRequest *req);
void trctlProgressJson(trctlJson *j, const char *key, const trctlProgress *prog);
void trctlHopJson(trctlJson *j, const trctlHop *hop);
void trctlEndJson(trctlJson *j, const trctlEnd *end, const trctlRequest *req);

// Columns padded to their widest cell, two blanks apart; the first row is the heading.
void trctlTable(const std::vector<std::vector<std::string>> &rows, std::string *out);
