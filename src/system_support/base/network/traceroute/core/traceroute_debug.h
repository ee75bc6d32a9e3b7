// Debug-shell commands that drive, inspect and stress sessions through the session API. They
// print on standard output and log nothing of their own.
#pragma once
#include <atomic>
#include <cstdint>

// Handles of the random runs that succeeded, by slot; never cleared.
extern std::atomic<uint16_t> traceRouteHandles[16];

// Allocates a debug session named by the next session number, sets its parameters and starts
// it (mode 1: synchronously, to its end). 0, or the failing allocation's or start's result.
int32_t dbgTraceRouteExec(bool mode, uint32_t ipDa, uint16_t probes, uint16_t interval,
                          uint16_t port, uint16_t maxTtl, uint16_t initTtl, uint16_t *handle);
// A synchronous run with random values; as a thread's start routine it cancels its own thread.
void *dbgTraceRouteSync(void *arg);
// An asynchronous run with random values: the new handle, or the run's non-zero result.
int32_t dbgTraceRouteASync(void);
// Prints a session's progress.
void dbgTraceRouteQuery(uint16_t handle);
// Prints the request line of debug session number num.
void dbgTraceRouteHandleGet(int32_t num);
// Prints the hops of a session; returns the result that ended the walk (never 0).
int32_t dbgTraceRouteWalkHopTable(uint16_t handle);
// Print the request line, or the progress, of every session in key order.
void dbgTraceRouteWalkReqTable(void);
void dbgTraceRouteWalkRespTable(void);
// Prints every slot of the table. Returns 0.
int32_t dbgTraceRouteShowTable(void);
// count rounds of random runs, frees and table prints, 100 ms apart.
void dbgTraceRouteRandom(uint32_t count);
// A synchronous run to dest (dotted text) with fixed values, its summary, and its release.
int32_t dbgTraceRouteTest(const char *dest);
// Print the commands' signatures.
void dbgTraceRouteShowCommands(void);
void traceRouteDevShellHelp(void);
