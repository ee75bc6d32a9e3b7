// The commands of trctl. Each returns its exit status and prints to out (results) and err
// (diagnostics, prefixed "trctl: "); with --json every diagnostic is a JSON object on out.
#pragma once
#include <cstdio>
#include <vector>

#include "trctl_args.h"
#include "trctl_rpc.h"

// Runs the parsed command line; the connection is opened and closed here.
int trctlRun(const trctlOptions *o, FILE *out, FILE *err);

int trctlCmdTrace(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *err);
int trctlCmdMtr(trctlConn *conn, const trctlOptions *o, uint32_t dest, FILE *out, FILE *err);
int trctlCmdList(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
int trctlCmdShow(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
int trctlCmdHops(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);
// end, free and flush
int trctlCmdRelease(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err);

// Where diagnostics go: text on err, or with json a {"error": ...} object on out.
void trctlDiagTo(FILE *err, FILE *out, bool json);
// One diagnostic: "trctl: <text>" on stderr, or {"error":"<text>"} on stdout with --json.
void trctlErrorf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports a failed call: the transport's cause (a timeout says "service busy"), or for
// TRCTL_REFUSED the given text. Returns TRCTL_EXIT_FAILED.
int trctlReport(const trctlConn *conn, trctlRc rc, const char *refused);

struct trctlSession {
  trctlKey key;
  trctlRequest req;
};

// Every session, in key order.
trctlRc trctlSessions(trctlConn *conn, std::vector<trctlSession> *all);
// Finds the key and request view of the session with this handle by walking the table.
trctlRc trctlFindHandle(trctlConn *conn, uint16_t handle, trctlKey *key, trctlRequest *req);
