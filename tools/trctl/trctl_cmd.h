// The commands of trctl. Each returns its exit status and prints to out (results) and err
// (diagnostics, prefixed "trctl: ").
#pragma once
#include <csignal>
#include <cstdio>
#include <vector>

#include "trctl_args.h"
#include "trctl_rpc.h"

// Runs the parsed command line; the connection is opened and closed here.
int trctlRun(const trctlOptions *o, FILE *out, FILE *err);

int trctlCmdTrace(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *err);
int trctlCmdList(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
int trctlCmdShow(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
int trctlCmdHops(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
// end, free and flush
int trctlCmdRelease(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);

// Set by SIGINT, SIGTERM, SIGHUP and SIGPIPE while a trace runs.
extern volatile sig_atomic_t trctlInterrupted;

// Reports a failed call: the transport's cause, or for TRCTL_REFUSED the given text.
// Returns TRCTL_EXIT_FAILED.
int trctlReport(FILE *err, const trctlConn *conn, trctlRc rc, const char *refused);

struct trctlSession {
  trctlKey key;
  trctlRequest req;
};

// Every session, in key order.
trctlRc trctlSessions(trctlConn *conn, std::vector<trctlSession> *all);
// Finds the key and request view of the session with this handle by walking the table.
trctlRc trctlFindHandle(trctlConn *conn, uint16_t handle, trctlKey *key, trctlRequest *req);
