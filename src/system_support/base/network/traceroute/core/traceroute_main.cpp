// tracerouted: one traceroute service process per VRF, started as "tracerouted traceroute-<vrf id>".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqproc.h"
#include "traceroute.h"
#include "traceroute_devshell.h"
#include "traceroute_log.h"
#include "traceroute_rpc.h"

namespace {

constexpr int kExitUsage = 64;  // EX_USAGE
// The server path could not be taken: a failed start, so that the service manager sees it.
constexpr int kExitNoServer = 69;  // EX_UNAVAILABLE

}  // namespace

int main(int argc, char **argv) {
  // A reader of stdout or stderr that goes away must not end the service: writes then fail
  // with EPIPE, which the output writers take as the stream being gone.
  signal(SIGPIPE, SIG_IGN);
  kqproc_crashlog_register();
  kqproc_backtrace_register();
  kqproc_devshell_init();
  traceRouteDevShellRegister();

  char clientName[TRACEROUTE_CLIENT_NAME_LEN];
  if (traceRouteArgParse(argc > 1 ? argv[1] : nullptr, &vrfId, clientName, sizeof clientName) != 0) {
    fprintf(stderr, "usage: %s traceroute-<vrf id>\n", argc > 0 ? argv[0] : "tracerouted");
    return kExitUsage;
  }

  char text[TRACEROUTE_LOG_TEXT_MAX];
  int rc = zefoapiInternalClientRegister(clientName, &clientHandle);
  if (rc != 0) {
    snprintf(text, sizeof text, "VRF-ID %u: Failed to initialize RPC to Zefo. Exiting (result = %d)",
             static_cast<uint32_t>(vrfId), rc);
    TR_LOG_CORE(1, "%s", text);
    exit(2);
  }

  while (rpcclt_zefoapiConnectivityCheck(&clientHandle) != 0) sleep(1);

  bufDesc nameDesc{sizeof vrfName, vrfName};
  if (rpcclt_zefoapiVrfNameGet(&clientHandle, static_cast<uint32_t>(vrfId), &nameDesc) != 0) {
    vrfName[0] = '\0';
    snprintf(text, sizeof text, "Failed to get VRF Name for VRF Id - %u", static_cast<uint32_t>(vrfId));
    TR_LOG_CORE(3, "%s", text);
  }
  vrfName[sizeof vrfName - 1] = '\0';

  if (traceRouteRpcServiceStart() != 0) return kExitNoServer;

  traceroute_run();
  return 0;
}
