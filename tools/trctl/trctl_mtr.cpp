// trctl mtr: rounds of one probe per TTL, each in a fresh session of its own, gathered into
// per-hop statistics; a report after -c rounds, or a live table on a terminal until Ctrl-C.
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "trctl_cmd.h"
#include "trctl_format.h"
#include "trctl_mtr_stats.h"
#include "trctl_rpc.h"
#include "trctl_session.h"
#include "trctl_text.h"

namespace {

constexpr const char kClearScreen[] = "\033[H\033[2J";
constexpr int64_t kRedrawUs = 200 * 1000;  // a live table is redrawn at most five times a second

struct trctlMtrRun {
  trctlConn *conn;
  const trctlOptions *o;
  FILE *out;
  trctlMtr stats;
  bool live;  // a table redrawn in place on a terminal
  std::string title;
  int64_t drawnUs;  // when the live table was last drawn
};

int64_t nowUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::string startTime() {
  char text[40];
  time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void draw(trctlMtrRun *r) {
  r->drawnUs = nowUs();
  std::string text = kClearScreen + r->title + ", round " + std::to_string(r->stats.rounds + 1) +
                     " (Ctrl-C ends)\n" + trctlMtrReport(r->stats);
  fputs(text.c_str(), r->out);
  fflush(r->out);
}

void onProbe(void *ctx, const trctlProbe &p) {
  trctlMtrRun *r = static_cast<trctlMtrRun *>(ctx);
  if (p.sendErrno != 0) return;
  trctlMtrAdd(&r->stats, p);
  if (r->live && nowUs() - r->drawnUs >= kRedrawUs) draw(r);
}

// One round in a session of its own. Returns 0, or the exit status after a failure.
int runRound(trctlMtrRun *r) {
  trctlOwn s;
  trctlOwnInit(&s, r->conn);
  int rc = trctlOwnOpen(&s, r->o, r->stats.dest, 1);
  if (rc == 0) rc = trctlOwnStart(&s);
  trctlFollowed f;
  if (rc == 0) rc = trctlOwnFollow(&s, onProbe, r, &f);
  int freed = trctlOwnClose(&s);
  if (rc != 0) return rc;
  if (!f.probes.empty() && f.probes.back().sendErrno != 0) {
    trctlErrorf("probes to %s cannot be sent: %s", trctlAddrText(r->stats.dest).c_str(),
                strerror(f.probes.back().sendErrno));
    return TRCTL_EXIT_FAILED;
  }
  if (trctlInterrupted == 0) r->stats.rounds++;
  return freed;
}

void report(const trctlMtrRun *r) {
  if (r->o->json) {
    trctlJson j = trctlMtrJson(r->stats);
    j["vrf"] = r->conn->vrf;
    trctlJsonPrint(r->out, j);
    return;
  }
  std::string text = (r->live ? std::string(kClearScreen) : "") + r->title + ", " +
                     std::to_string(r->stats.rounds) + " rounds\n" + trctlMtrReport(r->stats);
  fputs(text.c_str(), r->out);
  fflush(r->out);
}

}  // namespace

int trctlCmdMtr(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *) {
  trctlMtrRun r{conn, o, out, {}, false, {}, 0};
  r.stats.dest = dest;
  r.live = o->count == 0 && !o->json && isatty(fileno(out));
  trctlInterrupted = 0;
  trctlCatchSignals();
  uint32_t vrfId = static_cast<uint32_t>(conn->vrf);
  std::string vrfName;
  trctlRc rc = trctlRpcVrf(conn, &vrfId, &vrfName);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "the service did not tell its VRF");
  r.title = "mtr to " + trctlPrintable(o->dest) + " (" + trctlAddrText(dest) + ") in VRF " +
            std::to_string(vrfId) + " \"" + trctlPrintable(vrfName) + "\", start " + startTime();
  // Without -c and a terminal, a report follows every round, so that a reader sees progress
  // (and a closed output is noticed at once).
  bool stream = o->count == 0 && !r.live;
  int status = 0;
  while (status == 0 && trctlInterrupted == 0 && (o->count == 0 || r.stats.rounds < o->count)) {
    status = runRound(&r);
    if (status == 0 && stream && trctlInterrupted == 0) report(&r);
  }
  if (status != 0) return status;
  if (!stream) report(&r);
  return trctlInterrupted ? trctlSignalStatus() : TRCTL_EXIT_OK;
}
