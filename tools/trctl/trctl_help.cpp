// The --help texts. The ranges quoted here are those of trctlParamSpecs; the unit tests hold
// the two together.
#include "trctl_args.h"

namespace {

constexpr const char kGeneral[] =
    "usage: trctl [--vrf N] [--timeout SECONDS] [--json] COMMAND [ARGS]\n"
    "\n"
    "Drives the traceroute service of one VRF (tracerouted, socket /tmp/zxstraceroute.NN).\n"
    "\n"
    "commands:\n"
    "  trace [options] DEST   run a traceroute and print each hop as it finishes\n"
    "  list                   every session: key, handle, running or not, parameters\n"
    "  show OWNER NAME        the parameters and progress of one session\n"
    "  hops HANDLE            the hop results of a session\n"
    "  end HANDLE             end a running session; its results stay readable\n"
    "  free HANDLE            end a session if it runs and release it\n"
    "  flush                  release every completed session\n"
    "\n"
    "options:\n"
    "  --vrf N                the VRF whose service to use (default 0)\n"
    "  --timeout SECONDS      how long to wait for each reply, 1 to 3600 (default 5)\n"
    "  --json                 print one JSON document instead of text\n"
    "  -h, --help             this text; 'trctl COMMAND --help' for a command\n"
    "\n"
    "Exit status: 0 success, 1 the service refused or failed, 2 bad usage,\n"
    "130 trace interrupted.\n";

constexpr const char kTrace[] =
    "usage: trctl [--vrf N] trace [options] DEST\n"
    "\n"
    "Traces the route to DEST, a dotted IPv4 address or a host name (IPv4), with UDP\n"
    "probes of rising TTL. Each hop is printed as soon as it is finished:\n"
    "  TTL  RESPONDER  MIN/AVG/MAX ms  ANSWERED/SENT  [MARKER]\n"
    "with '*' when nobody answered and traceroute's markers !N !H !P !F !S !A !C\n"
    "(network, host or protocol unreachable, fragmentation needed, source route\n"
    "failed, network or host administratively prohibited). A last line says why\n"
    "the trace ended. Responders are always shown as numbers.\n"
    "\n"
    "options (unset ones keep the service's defaults, shown in brackets):\n"
    "  -q, --queries N        probes per hop, 1 to 10 [3]\n"
    "  -w, --wait SECONDS     probe timeout, 1 to 60 [3]\n"
    "  -f, --first TTL        first TTL, 0 to 255, not above the maximum [1]\n"
    "  -m, --max-hops TTL     maximum TTL, 1 to 255 [30]\n"
    "  -p, --port PORT        UDP destination port, 1 to 65535 [33434]\n"
    "  -s, --source ADDR      source address, dotted IPv4 [chosen by the kernel]\n"
    "  --size BYTES           UDP payload size, 0 to 39936 [0]\n"
    "  --max-fail N           consecutive failed probes that end the trace, 0 to 255 [5]\n"
    "  --json                 print one JSON document at the end: the request, every\n"
    "                         hop with all its fields, and the end reason\n"
    "\n"
    "The session is allocated under owner index \"trctl\" and a test name unique to\n"
    "this run, and is freed when the trace ends or is interrupted (Ctrl-C).\n";

constexpr const char kList[] =
    "usage: trctl [--vrf N] list [--json]\n"
    "\n"
    "Lists every session in key order (owner index, test name, handle): handle,\n"
    "whether it is running, destination, source and parameters.\n";

constexpr const char kShow[] =
    "usage: trctl [--vrf N] show [--json] OWNER NAME\n"
    "\n"
    "Shows the parameters and the progress of the session with this owner index and\n"
    "test name (each at most 31 characters).\n";

constexpr const char kHops[] =
    "usage: trctl [--vrf N] hops [--json] HANDLE\n"
    "\n"
    "Prints the hop results that the service still holds for the session (the latest\n"
    "29 hops at most), in the format of 'trctl trace', and why it ended.\n";

constexpr const char kEnd[] =
    "usage: trctl [--vrf N] end [--json] HANDLE\n"
    "\n"
    "Ends a running session. It keeps its results until it is freed or flushed.\n";

constexpr const char kFree[] =
    "usage: trctl [--vrf N] free [--json] HANDLE\n"
    "\n"
    "Ends the session if it is running and releases its slot.\n";

constexpr const char kFlush[] =
    "usage: trctl [--vrf N] flush [--json]\n"
    "\n"
    "Releases every completed session. Sessions that run or were never started stay.\n";

}  // namespace

const char *trctlHelpText(trctlCmdId cmd) {
  switch (cmd) {
    case TRCTL_CMD_TRACE: return kTrace;
    case TRCTL_CMD_LIST: return kList;
    case TRCTL_CMD_SHOW: return kShow;
    case TRCTL_CMD_HOPS: return kHops;
    case TRCTL_CMD_END: return kEnd;
    case TRCTL_CMD_FREE: return kFree;
    case TRCTL_CMD_FLUSH: return kFlush;
    case TRCTL_CMD_NONE: break;
  }
  return kGeneral;
}
