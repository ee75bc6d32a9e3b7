// The functions an engineer may call through the debug shell.
#include "traceroute_devshell.h"

#include "kqproc_devshell.h"
#include "traceroute.h"

namespace {

const kqprocDevshellCmd traceRouteShellCmds[] = {
    KQPROC_DEVSHELL_CMD(vrfIdGet, ""),
};

}  // namespace

void traceRouteDevShellRegister(void) {
  kqproc_devshell_register(traceRouteShellCmds, sizeof traceRouteShellCmds / sizeof traceRouteShellCmds[0]);
}
