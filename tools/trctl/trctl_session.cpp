// trctl's own sessions: a random key, the allocation and options, and a free that outlasts a
// busy service.
#include "trctl_session.h"

#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "trctl_cmd.h"
#include "trctl_rpc.h"
#include "trctl_text.h"

namespace {

constexpr const char kOwner[] = "trctl";

void onSignal(int sig) {
  if (trctlInterrupted == 0) trctlInterrupted = sig;
  trctlSignals = trctlSignals + 1;
}

// Random bytes from the kernel; should it fail, the time of day and the pid still differ
// between runs of one machine.
void randomBytes(unsigned char *b, size_t n) {
  if (getrandom(b, n, GRND_NONBLOCK) == static_cast<ssize_t>(n)) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  uint64_t v = (static_cast<uint64_t>(tv.tv_sec) << 20) ^ static_cast<uint64_t>(tv.tv_usec) ^
               (static_cast<uint64_t>(getpid()) << 40);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(v >> (8 * (i % 8)));
}

std::string keyText(const trctlOwn *s) {
  return trctlPrintable(s->key.index) + "/" + trctlPrintable(s->key.name);
}

// Says why an allocation was refused: a full table is the common cause.
int reportAllocRefused(trctlOwn *s) {
  std::vector<trctlSession> all;
  trctlSessions(s->conn, &all);
  uint32_t max = TRCTL_MAX_SESSIONS;
  trctlRpcMaxSessions(s->conn, &max);
  if (all.size() >= max)
    trctlErrorf(
        "session table full: all %u sessions of VRF %d are in use (see 'trctl list'; "
        "'trctl flush' frees the completed ones)",
        max, s->conn->vrf);
  else
    trctlErrorf("the service refused to allocate session %s", keyText(s).c_str());
  return TRCTL_EXIT_FAILED;
}

int configure(trctlOwn *s, const trctlOptions *o, uint32_t dest, uint16_t perHop) {
  char text[96];
  trctlRc rc = trctlRpcSetDest(s->conn, s->handle, dest);
  if (rc != TRCTL_OK) return trctlOwnFailed(s, rc, "the service refused the destination");
  if (o->sourceSet) {
    rc = trctlRpcSetSource(s->conn, s->handle, o->source);
    if (rc != TRCTL_OK) return trctlOwnFailed(s, rc, "the service refused the source");
  }
  for (int p = 0; p < TRCTL_P_COUNT; p++) {
    bool forced = p == TRCTL_P_PROBES && perHop != 0;
    if (!o->paramSet[p] && !forced) continue;
    uint16_t v = forced ? perHop : o->param[p];
    rc = trctlRpcSetParam(s->conn, s->handle, static_cast<trctlParam>(p), v);
    snprintf(text, sizeof text, "the service refused the %s %u", trctlParamSpecs[p].meaning, v);
    if (rc != TRCTL_OK) return trctlOwnFailed(s, rc, text);
  }
  return 0;
}

enum trctlFreeStep { TRCTL_FREED, TRCTL_NONE_LEFT, TRCTL_TRY_AGAIN, TRCTL_FREE_FAILED };

// One step of the free. A service that is gone took its sessions with it.
trctlFreeStep freeStep(trctlOwn *s) {
  if (!s->handleKnown) {
    trctlRc rc = trctlRpcHandleGet(s->conn, &s->key, &s->handle);
    if (rc == TRCTL_REFUSED || rc == TRCTL_NO_SERVICE) return TRCTL_NONE_LEFT;
    if (rc == TRCTL_TIMEOUT) return TRCTL_TRY_AGAIN;
    if (rc != TRCTL_OK) return TRCTL_FREE_FAILED;
    s->handleKnown = true;
  }
  trctlRc rc = trctlRpcFree(s->conn, s->handle);
  if (rc == TRCTL_TIMEOUT) return TRCTL_TRY_AGAIN;
  // Refused: the handle is no longer valid, so its session is gone already.
  if (rc == TRCTL_REFUSED || rc == TRCTL_NO_SERVICE) return TRCTL_NONE_LEFT;
  return rc == TRCTL_OK ? TRCTL_FREED : TRCTL_FREE_FAILED;
}

}  // namespace

volatile sig_atomic_t trctlInterrupted = 0;
volatile sig_atomic_t trctlSignals = 0;

void trctlCatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // SIGPIPE too: a reader that goes away (trctl trace ... | head) must not leave the session.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

int trctlSignalStatus() {
  return TRCTL_EXIT_SIGNAL + trctlInterrupted;
}

void trctlOwnInit(trctlOwn *s, trctlConn *conn) {
  *s = trctlOwn{};
  s->conn = conn;
  unsigned char r[8];
  randomBytes(r, sizeof r);
  snprintf(s->key.index, sizeof s->key.index, "%s", kOwner);
  std::string hex = trctlHex(std::string_view(reinterpret_cast<char *>(r), sizeof r));
  snprintf(s->key.name, sizeof s->key.name, "trace-%s", hex.c_str());
}

int trctlOwnFailed(trctlOwn *s, trctlRc rc, const char *refused) {
  return trctlReport(s->conn, rc, refused);
}

int trctlOwnOpen(trctlOwn *s, const trctlOptions *o, uint32_t dest, uint16_t perHop) {
  s->mayExist = true;
  trctlRc rc = trctlRpcAlloc(s->conn, s->key.index, s->key.name, &s->handle);
  if (rc == TRCTL_OK) s->handleKnown = true;
  if (rc == TRCTL_REFUSED) {
    s->mayExist = false;
    return reportAllocRefused(s);
  }
  if (rc != TRCTL_OK) return trctlOwnFailed(s, rc, "");
  return configure(s, o, dest, perHop);
}

int trctlOwnClose(trctlOwn *s) {
  if (!s->mayExist) return 0;
  int signals = trctlSignals;
  bool told = false;
  trctlFreeStep step = TRCTL_TRY_AGAIN;
  for (;;) {
    step = freeStep(s);
    if (step == TRCTL_FREED || step == TRCTL_NONE_LEFT) break;
    if (step == TRCTL_FREE_FAILED) {
      trctlReport(s->conn, TRCTL_BAD_REPLY, "");
      trctlErrorf("session %s may be left; free it with 'trctl free' once the service answers",
                  keyText(s).c_str());
      return TRCTL_EXIT_FAILED;
    }
    if (trctlSignals != signals) {
      trctlErrorf(
          "gave up waiting: session %s is left; free it with 'trctl free' (see 'trctl list')",
          keyText(s).c_str());
      return TRCTL_EXIT_FAILED;
    }
    if (!told)
      trctlErrorf("service busy: waiting for it to answer, to free session %s (Ctrl-C gives up)",
                  keyText(s).c_str());
    told = true;
  }
  s->mayExist = false;
  if (told && step == TRCTL_FREED) trctlErrorf("session %s freed", keyText(s).c_str());
  if (told && step == TRCTL_NONE_LEFT) trctlErrorf("no session %s was left", keyText(s).c_str());
  return 0;
}

namespace {

constexpr useconds_t kPollUs = 20 * 1000;  // quick enough to print probes as they end
constexpr uint32_t kHistoryChunk = 64;

// Reads the history from f's position on: every ended probe goes to the sink. Returns 1 when
// a probe could not be sent (the trace is over), 0 otherwise, or a negative trctlRc.
int drainHistory(trctlOwn *s, uint32_t *next, trctlProbeSink sink, void *ctx, trctlFollowed *f) {
  for (;;) {
    trctlHistory h;
    trctlRc rc = trctlRpcHistory(s->conn, s->handle, *next, kHistoryChunk, &h);
    if (rc != TRCTL_OK) return -static_cast<int>(rc);
    f->lost += h.lost;
    for (const trctlProbe &p : h.probes) {
      if (!p.done && p.sendErrno == 0) continue;
      f->probes.push_back(p);
      sink(ctx, p);
      if (p.sendErrno != 0) return 1;
    }
    *next = h.nextSeq;
    if (h.lastOpen || h.probes.size() < kHistoryChunk) return 0;
  }
}

}  // namespace

int trctlOwnStart(trctlOwn *s) {
  trctlRc rc = trctlRpcStart(s->conn, s->handle);
  if (rc != TRCTL_REFUSED) return rc == TRCTL_OK ? 0 : trctlOwnFailed(s, rc, "");
  uint32_t state = 0;
  int32_t e = 0;
  if (trctlRpcCompletion(s->conn, s->handle, &state, &e) == TRCTL_OK && e != 0)
    trctlErrorf("the service could not start the trace: %s", strerror(e));
  else
    trctlErrorf("the service could not start the trace (its log says why)");
  return TRCTL_EXIT_FAILED;
}

int trctlOwnFollow(trctlOwn *s, trctlProbeSink sink, void *ctx, trctlFollowed *f) {
  uint32_t next = 1;
  for (;;) {
    bool stop = trctlInterrupted != 0;
    int32_t startErrno = 0;
    // The state is read before the history: once it says completed, the read that follows
    // holds every probe.
    trctlRc rc = trctlRpcCompletion(s->conn, s->handle, &f->state, &startErrno);
    if (rc == TRCTL_REFUSED) {
      trctlErrorf("session %u was freed by another client", s->handle);
      s->mayExist = false;
      return TRCTL_EXIT_FAILED;
    }
    if (rc != TRCTL_OK) return trctlOwnFailed(s, rc, "");
    int d = drainHistory(s, &next, sink, ctx, f);
    if (d < 0) return trctlOwnFailed(s, static_cast<trctlRc>(-d), "the history could not be read");
    if (d > 0 || stop || f->state > TRCTL_STATE_RUNNING) return 0;
    usleep(kPollUs);
  }
}
