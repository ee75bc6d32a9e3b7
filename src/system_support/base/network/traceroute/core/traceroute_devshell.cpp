// The functions an engineer may call through the debug shell.
#include "traceroute_devshell.h"

#include "kqproc_devshell.h"
#include "proctest.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_debug.h"

namespace {

// Entered from the shell without an argument; as a thread's start routine it takes one.
void dbgTraceRouteSyncCmd(void) { dbgTraceRouteSync(nullptr); }

const kqprocDevshellCmd traceRouteShellCmds[] = {
    KQPROC_DEVSHELL_CMD(dbgTraceRouteExec, "mode ipDa probes interval port maxTtl initTtl handle"),
    kqprocDevshellDetail::entry<&dbgTraceRouteSyncCmd>(&dbgTraceRouteSyncCmd, "dbgTraceRouteSync",
                                                       ""),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteASync, ""),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteQuery, "handle"),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteHandleGet, "num"),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteWalkHopTable, "handle"),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteWalkReqTable, ""),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteWalkRespTable, ""),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteShowTable, ""),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteRandom, "count"),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteTest, "dest"),
    KQPROC_DEVSHELL_CMD(dbgTraceRouteShowCommands, ""),
    KQPROC_DEVSHELL_CMD(traceRouteDevShellHelp, ""),
    // The session API's release operations, so that what the commands above allocate can be
    // cleaned up from the shell too.
    KQPROC_DEVSHELL_CMD(traceRouteFree, "handle"),
    KQPROC_DEVSHELL_CMD(traceRouteSessionEnd, "handle"),
    KQPROC_DEVSHELL_CMD(traceRouteFlushDone, ""),
    KQPROC_DEVSHELL_CMD(vrfIdGet, ""),
    KQPROC_DEVSHELL_CMD(traceRouteCnfgrUconfigPhase2Process, ""),
    KQPROC_DEVSHELL_CMD(test_app_main, ""),
    KQPROC_DEVSHELL_CMD(debug_log_test, ""),
    KQPROC_DEVSHELL_CMD(syslog_test, ""),
    KQPROC_DEVSHELL_CMD(crashlog_test, ""),
    KQPROC_DEVSHELL_CMD(memtrack_test, ""),
    KQPROC_DEVSHELL_CMD(setrlimit_test, ""),
    KQPROC_DEVSHELL_CMD(watchdog_test, ""),
    KQPROC_DEVSHELL_CMD(cpuutil_test, ""),
    KQPROC_DEVSHELL_CMD(namespace_test, ""),
    KQPROC_DEVSHELL_CMD(osapi_test, ""),
};

}  // namespace

void traceRouteDevShellRegister(void) {
  kqproc_devshell_register(traceRouteShellCmds,
                           sizeof traceRouteShellCmds / sizeof traceRouteShellCmds[0]);
}
