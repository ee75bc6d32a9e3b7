// The statistics of trctl mtr: per-hop loss and RTT figures over rounds of one probe per TTL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trctl_json.h"
#include "trctl_probe.h"

struct trctlMtrHop {
  uint16_t ttl = 0;
  std::vector<uint32_t> responders;  // every responder seen at this TTL, in order of first sight
  unsigned sent = 0;
  unsigned received = 0;
  uint32_t lastUs = 0;
  uint32_t bestUs = 0;
  uint32_t worstUs = 0;
  double meanUs = 0;  // Welford's running mean and sum of squared deviations
  double m2 = 0;
};

struct trctlMtr {
  uint32_t dest = 0;
  uint16_t destTtl = 0;  // the lowest TTL at which the destination answered; 0 while none did
  unsigned rounds = 0;
  std::vector<trctlMtrHop> hops;  // rising TTL; none above destTtl
};

// Adds one ended probe of a round. A probe above the destination's TTL counts in its row.
void trctlMtrAdd(trctlMtr *m, const trctlProbe &p);
// Loss in percent (0 for a hop never probed), average and sample standard deviation in us.
double trctlMtrLoss(const trctlMtrHop &h);
double trctlMtrAvgUs(const trctlMtrHop &h);
double trctlMtrStdevUs(const trctlMtrHop &h);

// The report in the manner of mtr -r: one row per TTL, the first responder on the row and the
// others on lines of their own below it.
std::string trctlMtrReport(const trctlMtr &m);
// {"dest":..., "rounds":..., "hops":[{"ttl", "responders", "sent", "received", "loss", "last",
// "avg", "best", "worst", "stdev"}]}, RTTs in milliseconds.
trctlJson trctlMtrJson(const trctlMtr &m);
