// mtr statistics: rows per TTL, the fold of the rows beyond the destination, the figures.
#include "trctl_mtr_stats.h"

#include <cmath>
#include <cstdio>

#include "trctl_format.h"

namespace {

// Folds probes into per-TTL rows as they end and renders the rows as a table or as JSON.
// trctlMtrAdd is the way in: it picks the row through rowOf, which creates it on first use in TTL
// order, and updates counts and running figures. When the destination answers at a lower TTL than
// before, foldAbove first merges the higher rows into its row, so the list ends at the
// destination. No single RTT is kept; average and deviation come from meanUs and m2.
trctlMtrHop *rowOf(trctlMtr *m, uint16_t ttl) {
  for (trctlMtrHop &h : m->hops)
    if (h.ttl == ttl) return &h;
  size_t at = 0;
  while (at < m->hops.size() && m->hops[at].ttl < ttl) at++;
  trctlMtrHop h;
  h.ttl = ttl;
  // Inserting may move the rows, so a pointer from an earlier call must not be used after this
  // one.
  return &*m->hops.insert(m->hops.begin() + static_cast<long>(at), h);
}

void addResponder(trctlMtrHop *h, uint32_t addr) {
  for (uint32_t a : h->responders)
    if (a == addr) return;
  h->responders.push_back(addr);
}

void addRtt(trctlMtrHop *h, uint32_t us) {
  h->received++;
  h->lastUs = us;
  // bestUs starts at 0, which no RTT could beat, so the first reply sets it unconditionally.
  if (h->received == 1 || us < h->bestUs) h->bestUs = us;
  if (us > h->worstUs) h->worstUs = us;
  double delta = us - h->meanUs;
  h->meanUs += delta / h->received;
  // Uses the old mean in delta and the new one here, so the order matters. RTTs of 1000 and 3000
  // give means 1000 and 2000, and m2 goes from 0 to 2000 * 1000 = 2000000.
  h->m2 += delta * (us - h->meanUs);
}

// Chan's merge of two running means and sums of squared deviations.
void mergeInto(trctlMtrHop *to, const trctlMtrHop &from) {
  for (uint32_t a : from.responders) addResponder(to, a);
  to->sent += from.sent;
  // Lost probes have been counted by now; leaving here also keeps n above 0 for the divisions.
  if (from.received == 0) return;
  unsigned n = to->received + from.received;
  double delta = from.meanUs - to->meanUs;
  // Needs the mean and count of the row before the merge, so both are updated after it.
  to->m2 += from.m2 + delta * delta * to->received * from.received / n;
  to->meanUs += delta * from.received / n;
  if (to->received == 0 || from.bestUs < to->bestUs) to->bestUs = from.bestUs;
  if (from.worstUs > to->worstUs) to->worstUs = from.worstUs;
  to->lastUs = from.lastUs;
  to->received = n;
}

// The destination answered at ttl: the rows above it are the destination seen again.
void foldAbove(trctlMtr *m, uint16_t ttl) {
  trctlMtrHop *row = rowOf(m, ttl);
  // A copy, because m->hops is replaced below; rowOf has made the row if this is the first probe
  // at ttl.
  trctlMtrHop dest = *row;
  std::vector<trctlMtrHop> kept;
  for (const trctlMtrHop &h : m->hops) {
    if (h.ttl < ttl) kept.push_back(h);
    if (h.ttl > ttl) mergeInto(&dest, h);
  }
  kept.push_back(dest);
  m->hops = kept;
  m->destTtl = ttl;
}

double ms(double us) {
  return us / 1000.0;
}

}  // namespace

void trctlMtrAdd(trctlMtr *m, const trctlProbe &p) {
  bool fromDest = p.reply && p.responder == m->dest;
  // Must come before the row is chosen, as it may lower destTtl and replace the rows.
  if (fromDest && (m->destTtl == 0 || p.ttl < m->destTtl)) foldAbove(m, p.ttl);
  // With the destination at TTL 5, a probe sent at TTL 8 counts in row 5, answered or not.
  uint16_t ttl = m->destTtl != 0 && p.ttl > m->destTtl ? m->destTtl : p.ttl;
  trctlMtrHop *h = rowOf(m, ttl);
  h->sent++;
  if (!p.reply) return;
  addResponder(h, p.responder);
  addRtt(h, p.rttUs);
}

double trctlMtrLoss(const trctlMtrHop &h) {
  // Three sent and two received give 33.3 percent; received never exceeds sent, so the unsigned
  // difference cannot wrap.
  return h.sent == 0 ? 0.0 : 100.0 * (h.sent - h.received) / h.sent;
}

double trctlMtrAvgUs(const trctlMtrHop &h) {
  return h.received == 0 ? 0.0 : h.meanUs;
}

double trctlMtrStdevUs(const trctlMtrHop &h) {
  // Divides by one less than the count, hence 0 below two replies. The m2 of 2000000 from two
  // replies gives about 1414 us.
  return h.received < 2 ? 0.0 : std::sqrt(h.m2 / (h.received - 1));
}

std::string trctlMtrReport(const trctlMtr &m) {
  std::vector<std::vector<std::string>> rows = {
      {"HOP", "HOST", "LOSS%", "SENT", "LAST", "AVG", "BEST", "WORST", "STDEV"}};
  char f[6][32];
  for (const trctlMtrHop &h : m.hops) {
    snprintf(f[0], sizeof f[0], "%.1f%%", trctlMtrLoss(h));
    snprintf(f[1], sizeof f[1], "%.3f", ms(h.lastUs));
    snprintf(f[2], sizeof f[2], "%.3f", ms(trctlMtrAvgUs(h)));
    snprintf(f[3], sizeof f[3], "%.3f", ms(h.bestUs));
    snprintf(f[4], sizeof f[4], "%.3f", ms(h.worstUs));
    snprintf(f[5], sizeof f[5], "%.3f", ms(trctlMtrStdevUs(h)));
    std::string host = h.responders.empty() ? "???" : trctlAddrText(h.responders[0]);
    rows.push_back(
        {std::to_string(h.ttl), host, f[0], std::to_string(h.sent), f[1], f[2], f[3], f[4], f[5]});
    for (size_t i = 1; i < h.responders.size(); i++)
      rows.push_back({"", trctlAddrText(h.responders[i])});
  }
  std::string out;
  trctlTable(rows, &out);
  return out;
}

trctlJson trctlMtrJson(const trctlMtr &m) {
  trctlJson hops = trctlJson::array();
  for (const trctlMtrHop &h : m.hops) {
    trctlJson responders = trctlJson::array();
    for (uint32_t a : h.responders) responders.push_back(trctlAddrText(a));
    hops.push_back({{"ttl", h.ttl},
                    {"responders", responders},
                    {"sent", h.sent},
                    {"received", h.received},
                    {"loss", trctlMtrLoss(h)},
                    {"last", ms(h.lastUs)},
                    {"avg", ms(trctlMtrAvgUs(h))},
                    {"best", ms(h.bestUs)},
                    {"worst", ms(h.worstUs)},
                    {"stdev", ms(trctlMtrStdevUs(h))}});
  }
  return {{"dest", trctlAddrText(m.dest)}, {"rounds", m.rounds}, {"hops", hops}};
}
