// A session of trctl's own (trace and mtr): allocated under a key no other run shares,
// configured from the options, and freed on every path, also after the service stopped answering.
#pragma once
#include <csignal>
#include <cstdint>
#include <vector>

#include "trctl_args.h"
#include "trctl_probe.h"
#include "trctl_rpc.h"

// The signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) that asked a trace to stop, 0 while none did;
// trctlSignals counts every one received.
extern volatile sig_atomic_t trctlInterrupted;
extern volatile sig_atomic_t trctlSignals;
// Catches those signals without SA_RESTART, so that a wait ends and the session is freed.
void trctlCatchSignals();
// The exit status after the signal, as shells report it (130 for SIGINT, 143 for SIGTERM).
int trctlSignalStatus();

struct trctlOwn {
  trctlConn *conn;
  trctlKey key;
  uint16_t handle;
  bool mayExist;     // an allocation was sent: the service holds a session of this key, or will
  bool handleKnown;  // handle is the session's
};

// A fresh key: owner "trctl", test name "trace-" and 16 random hex digits.
void trctlOwnInit(trctlOwn *s, trctlConn *conn);
// Allocates the session and sets the destination and every option given (probes forced to
// perHop when it is not 0). Returns 0, or the exit status after the cause was reported.
int trctlOwnOpen(trctlOwn *s, const trctlOptions *o, uint32_t dest, uint16_t perHop);
// Frees the session. When the service does not answer it says so and waits until it answers,
// then frees exactly this key's session; a second signal gives up and names the session left.
// Returns 0, or TRCTL_EXIT_FAILED when the session could not be freed.
int trctlOwnClose(trctlOwn *s);
// Reports a failed call on the own session (a timeout as "service busy"); the caller then
// closes the session, which waits for the service.
int trctlOwnFailed(trctlOwn *s, trctlRc rc, const char *refused);

// Called with every probe of the history as it ends, in order; a probe whose send failed is
// passed at once, open or not.
using trctlProbeSink = void (*)(void *ctx, const trctlProbe &p);

// What following a session found.
struct trctlFollowed {
  std::vector<trctlProbe> probes;  // every probe passed to the sink
  uint32_t state = 0;              // the engine's state at the end
  uint32_t lost = 0;               // records the history overwrote before they were read
};

// Starts the session. A refused start is reported with the errno of the failed start.
int trctlOwnStart(trctlOwn *s);
// Polls the session until it completes, a probe could not be sent, or a signal came; every
// ended probe goes to sink. Returns 0, or the exit status after a failure was reported.
int trctlOwnFollow(trctlOwn *s, trctlProbeSink sink, void *ctx, trctlFollowed *f);
