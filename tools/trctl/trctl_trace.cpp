// trctl trace: allocate, configure, start, print hops as they finish, free. A trace never leaves
// its session behind: every path after the allocation frees it.
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "trctl_cmd.h"
#include "trctl_format.h"

volatile sig_atomic_t trctlInterrupted = 0;

namespace {

constexpr const char kOwner[] = "trctl";
constexpr useconds_t kPollUs = 20 * 1000;  // quick enough to print hops as they finish

struct trctlTrace {
  trctlConn *conn;
  const trctlOptions *o;
  FILE *out;
  FILE *err;
  uint16_t handle;
  trctlKey key;
  trctlRequest req;
  std::vector<trctlHop> hops;  // every hop fetched, in rising order
  uint16_t nextHop;            // the first hop number not fetched yet
};

void onSignal(int) {
  trctlInterrupted = 1;
}

// No SA_RESTART: a signal during a wait ends the wait, and the loop frees the session.
// SIGPIPE too: a reader that goes away (trctl trace ... | head) must not leave the session.
void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

// A test name that no other run shares: the process id and the time of day.
void uniqueName(char *name, size_t len) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  snprintf(name, len, "trace-%d-%ld.%06ld", static_cast<int>(getpid()),
           static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
}

// Says why an allocation was refused: a full table is the common cause.
int reportAllocRefused(trctlTrace *t) {
  std::vector<trctlSession> all;
  trctlSessions(t->conn, &all);
  uint32_t max = TRCTL_MAX_SESSIONS;
  trctlRpcMaxSessions(t->conn, &max);
  char text[200];
  if (all.size() >= max)
    snprintf(text, sizeof text,
             "session table full: all %u sessions of VRF %d are in use (see 'trctl list'; "
             "'trctl flush' frees the completed ones)",
             max, t->conn->vrf);
  else
    snprintf(text, sizeof text, "the service refused to allocate session %s/%s", kOwner,
             t->key.name);
  return trctlReport(t->err, t->conn, TRCTL_REFUSED, text);
}

// Sets every option given; the service keeps its defaults for the others.
int configure(trctlTrace *t, uint32_t dest) {
  char text[96];
  trctlRc rc = trctlRpcSetDest(t->conn, t->handle, dest);
  if (rc != TRCTL_OK)
    return trctlReport(t->err, t->conn, rc, "the service refused the destination");
  if (t->o->sourceSet) {
    rc = trctlRpcSetSource(t->conn, t->handle, t->o->source);
    if (rc != TRCTL_OK) return trctlReport(t->err, t->conn, rc, "the service refused the source");
  }
  for (int p = 0; p < TRCTL_P_COUNT; p++) {
    if (!t->o->paramSet[p]) continue;
    rc = trctlRpcSetParam(t->conn, t->handle, static_cast<trctlParam>(p), t->o->param[p]);
    snprintf(text, sizeof text, "the service refused the %s %u", trctlParamSpecs[p].meaning,
             t->o->param[p]);
    if (rc != TRCTL_OK) return trctlReport(t->err, t->conn, rc, text);
  }
  rc = trctlRpcResult(t->conn, &t->key, &t->req);
  if (rc != TRCTL_OK) return trctlReport(t->err, t->conn, rc, "the new session could not be read");
  return 0;
}

void printHeader(const trctlTrace *t) {
  char addr[TRCTL_ADDR_LEN];
  trctlFormatAddr(t->req.ipDa, addr, sizeof addr);
  fprintf(t->out,
          "traceroute to %s (%s), %u hops max, %u byte payload, %u probes per hop, %u s wait "
          "(session %u)\n",
          t->o->dest, addr, t->req.maxTtl, t->req.probeSize, t->req.probePerHop,
          t->req.probeInterval, t->handle);
  fflush(t->out);
}

// Fetches and prints the hops that have become final since the last call.
int fetchFinished(trctlTrace *t, const trctlProgress *prog) {
  uint16_t first = 0, last = 0;
  if (!trctlFinishedHops(prog, &first, &last) || last < t->nextHop) return 0;
  if (t->nextHop < first) {
    if (!t->o->json)
      fprintf(t->out, "    (%u hops were overwritten in the service's ring of 29 before read)\n",
              static_cast<unsigned>(first - t->nextHop));
    t->nextHop = first;
  }
  for (unsigned n = t->nextHop; n <= last; n++) {
    trctlHop hop{};
    trctlRc rc = trctlRpcHop(t->conn, t->handle, static_cast<uint16_t>(n), &hop);
    if (rc != TRCTL_OK) return trctlReport(t->err, t->conn, rc, "a hop result could not be read");
    t->hops.push_back(hop);
    if (!t->o->json) {
      std::string line;
      trctlHopLine(&hop, &line);
      fputs(line.c_str(), t->out);
      fflush(t->out);
    }
  }
  t->nextHop = static_cast<uint16_t>(last + 1);
  return 0;
}

// Polls the progress until the session completes or we are interrupted.
int follow(trctlTrace *t, trctlProgress *prog) {
  for (;;) {
    if (trctlInterrupted) return 0;
    trctlRc rc = trctlRpcQuery(t->conn, t->handle, prog);
    if (rc == TRCTL_REFUSED) {
      fprintf(t->err, "trctl: session %u was freed by another client\n", t->handle);
      return TRCTL_EXIT_FAILED;
    }
    if (rc != TRCTL_OK) return trctlReport(t->err, t->conn, rc, "");
    if (fetchFinished(t, prog) != 0) return TRCTL_EXIT_FAILED;
    if (prog->operStatus != 1) return 0;
    usleep(kPollUs);
  }
}

void printEnd(trctlTrace *t, const trctlProgress *prog) {
  trctlEnd end = trctlEndOf(&t->req, prog, t->hops.data(), t->hops.size(), trctlInterrupted);
  if (!t->o->json) {
    std::string text;
    trctlEndText(&end, &t->req, &text);
    fprintf(t->out, "end: %s\n", text.c_str());
    fflush(t->out);
    return;
  }
  trctlJson j;
  trctlJsonBeginObject(&j, nullptr);
  trctlJsonNum(&j, "vrf", t->conn->vrf);
  trctlJsonStr(&j, "owner", t->key.index);
  trctlJsonStr(&j, "name", t->key.name);
  trctlJsonStr(&j, "dest", t->o->dest);
  trctlRequestJson(&j, "request", &t->req);
  trctlJsonBeginArray(&j, "hops");
  for (const trctlHop &h : t->hops) trctlHopJson(&j, &h);
  trctlJsonEndArray(&j);
  trctlEndJson(&j, &end, &t->req);
  trctlJsonEndObject(&j);
  fprintf(t->out, "%s\n", j.out.c_str());
  fflush(t->out);
}

// Everything between the allocation and the free.
int runSession(trctlTrace *t, uint32_t dest) {
  int rc = configure(t, dest);
  if (rc != 0) return rc;
  if (!t->o->json) printHeader(t);
  if (trctlInterrupted) return 0;
  trctlRc src = trctlRpcStart(t->conn, t->handle);
  if (src != TRCTL_OK)
    return trctlReport(t->err, t->conn, src,
                       "the service could not start the trace (its log says why)");
  trctlProgress prog{};
  rc = follow(t, &prog);
  if (rc != 0) return rc;
  printEnd(t, &prog);
  return 0;
}

}  // namespace

int trctlCmdTrace(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *err) {
  trctlTrace t{conn, o, out, err, 0, {}, {}, {}, 0};
  snprintf(t.key.index, sizeof t.key.index, "%s", kOwner);
  uniqueName(t.key.name, sizeof t.key.name);
  trctlInterrupted = 0;
  catchSignals();
  trctlRc rc = trctlRpcAlloc(conn, t.key.index, t.key.name, &t.handle);
  if (rc == TRCTL_REFUSED) return reportAllocRefused(&t);
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  int status = runSession(&t, dest);
  rc = trctlRpcFree(conn, t.handle);
  if (rc != TRCTL_OK && status == 0) {
    char text[64];
    snprintf(text, sizeof text, "session %u could not be freed", t.handle);
    status = trctlReport(err, conn, rc, text);
  }
  if (status == 0 && trctlInterrupted) status = TRCTL_EXIT_INTERRUPTED;
  return status;
}
