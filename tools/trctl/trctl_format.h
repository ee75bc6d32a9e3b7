// What trctl prints: hop lines in the manner of traceroute(8), the end reason, tables, JSON views.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "trctl_json.h"
#include "trctl_rpc.h"

constexpr size_t TRCTL_ADDR_LEN = 16;

// Dotted form of a host-order IPv4 address.
void trctlFormatAddr(uint32_t addr, char *text, size_t len);
std::string trctlAddrText(uint32_t addr);
// traceroute's marker for one of the service's response codes ("!H"), or "" for a plain reply
// or a timeout. The letters cannot tell every ICMP code apart: A is code 9 or 13, C code 10, all
// three Debian's "!X"; F carries no MTU. The per-probe history has the exact marker.
const char *trctlMarker(uint16_t code);
// True for the codes the service counts as failed probes.
bool trctlIsFailure(uint16_t code);

// " 3  198.18.3.1  0.081/0.094/0.112 ms  3/3 !H" or " 4  *  0/3", with a newline. The marker is
// the given one (from the probe history), or without one that of the hop's code letter.
void trctlHopLine(const trctlHop *hop, std::string *out, const char *marker = nullptr);

// The hop numbers whose results are final: first to last inclusive; false when there are none.
// Follows the service's ring: a running session holds hops b - 28 to b, b still in progress;
// a completed one holds b - 29 to b - 1 (b = currHopCount).
bool trctlFinishedHops(const trctlProgress *prog, uint16_t *first, uint16_t *last);

trctlJson trctlRequestJson(const trctlRequest *req);
trctlJson trctlProgressJson(const trctlProgress *prog);
trctlJson trctlHopJson(const trctlHop *hop);

// Columns padded to their widest cell, two blanks apart; the first row is the heading.
void trctlTable(const std::vector<std::vector<std::string>> &rows, std::string *out);
