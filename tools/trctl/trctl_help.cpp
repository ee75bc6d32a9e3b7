// The --help texts. The ranges quoted here are those of trctlParamSpecs; the unit tests hold
// the two together.
#include "trctl_args.h"

namespace {

// Holds the help texts as constants and picks one by command id, with the general text as the
// fallback. Each text is one string joined from adjacent literals, so every printed line needs its
// own \n; a forgotten one runs two lines together. Backslashes are doubled for the compiler: \\xHH
// prints as \xHH. The exit statuses quoted in the general text add the signal's number to 128:
// SIGINT is 2 and gives 130, SIGPIPE 13 gives 141, SIGTERM 15 gives 143.
constexpr const char kGeneral[] =
    "usage: trctl [--vrf N] [--timeout SECONDS] [--json] COMMAND [ARGS]\n"
    "\n"
    "Drives the traceroute service of one VRF (tracerouted, socket /tmp/zxstraceroute.NN).\n"
    "\n"
    "commands:\n"
    "  trace [options] DEST   run a traceroute and print each probe as it ends\n"
    "  mtr [-c COUNT] [options] DEST\n"
    "                         rounds of one probe per hop: loss and RTT per hop\n"
    "  list                   every session: key, handle, parameters, state\n"
    "  show HANDLE            the parameters, progress and state of one session\n"
    "  show OWNER NAME        the same, for the session with this key\n"
    "  hops HANDLE            the hop results of a session\n"
    "  end HANDLE             end a running session; its results stay readable\n"
    "  free HANDLE            end a session if it runs and release it\n"
    "  flush                  release every completed session and say how many\n"
    "\n"
    "options:\n"
    "  --vrf N                the VRF whose service to use (default 0)\n"
    "  --timeout SECONDS      how long to wait for each reply, 1 to 3600 (default 5)\n"
    "  --json                 print JSON instead of text; errors too, as {\"error\": TEXT}\n"
    "                         on standard output\n"
    "  -h, --help             this text; 'trctl COMMAND --help' for a command\n"
    "\n"
    "Session keys are shown with every byte outside printable ASCII as \\xHH and a\n"
    "backslash as \\\\; JSON gives them as text and as hex bytes (index_hex, name_hex).\n"
    "\n"
    "Exit status: 0 success, 1 the service refused or failed (or a probe could not\n"
    "be sent), 2 bad usage, 128 + the signal when a trace or mtr was stopped by one\n"
    "(130 Ctrl-C, 141 closed output, 143 SIGTERM).\n";

constexpr const char kTrace[] =
    "usage: trctl [--vrf N] trace [options] DEST\n"
    "\n"
    "Traces the route to DEST, an IPv4 address in any form inet_aton(3) takes (such\n"
    "as 198.18.4.2 or 127.1) or a host name, with UDP probes of rising TTL. After a\n"
    "header line that names the VRF and the session, each probe is printed as it\n"
    "ends, hop by hop as traceroute(8) -n prints them:\n"
    "   3  198.18.3.2  0.081 ms  0.052 ms 198.18.5.2  0.060 ms\n"
    "   4  * * *\n"
    "   5  198.18.4.2  0.090 ms !X  0.071 ms !X\n"
    "the TTL, then per probe its responder when it differs from the previous\n"
    "reply's of the line, its round-trip time and its marker, or '*' the moment it\n"
    "times out. The markers are Debian traceroute's, from the ICMP code of the\n"
    "destination-unreachable reply: !N (0, 6, 8, 11) !H (1, 7, 12) !P (2) !F-MTU (4,\n"
    "with the next link's MTU) !S (5) !X (9, 10, 13) !V (14) !C (15), !<CODE> above\n"
    "15; a port unreachable reply has none. A last line says why the trace ended:\n"
    "  end: destination reached   (\"destination reached (!P)\" for protocol unreachable)\n"
    "  end: stopped at router ADDR (MARKER, or port unreachable)\n"
    "  end: destination ADDR answered MARKER\n"
    "  end: fragmentation needed at ADDR: MTU N on its next link (F=N)\n"
    "  end: maximum TTL N reached\n"
    "  end: too many consecutive failures (N, the limit is M)\n"
    "  end: interrupted\n"
    "  end: ended   (by another client)\n"
    "  end: the service's ICMP socket failed\n"
    "Before it, \"(N probes were overwritten in the service's history before read)\"\n"
    "says that trctl fell behind the service's history of 256 probes.\n"
    "A probe that cannot be sent (no route, say) or a start that fails (a source\n"
    "address that is not local) ends the trace at once with the system's cause, as\n"
    "in \"trctl: probes to ADDR cannot be sent: No route to host\", exit status 1.\n"
    "Responders are always shown as numbers.\n"
    "\n"
    "options (unset ones keep the service's defaults, shown in brackets):\n"
    "  -q, --queries N        probes per hop, 1 to 10 [3]\n"
    "  -w, --wait SECONDS     probe timeout, 1 to 60 [3]\n"
    "  -f, --first TTL        first TTL, 1 to 255, not above the maximum [1]\n"
    "  -m, --max-hops TTL     maximum TTL, 1 to 255 [30]\n"
    "  -p, --port PORT        UDP destination port, 1 to 65535 [33434]\n"
    "  -s, --source ADDR      source address, IPv4 [chosen by the kernel]\n"
    "  --size BYTES           UDP payload size, 0 to 39936 [0]\n"
    "  --max-fail N           consecutive failed probes that end the trace, 0 to 255;\n"
    "                         trctl sets 255, the most the service allows, unless given\n"
    "  -n                     accepted for traceroute's sake: trctl prints numbers\n"
    "  --json                 print JSON lines: one object per probe as it ends\n"
    "                         (\"type\":\"probe\", seq, ttl, responder, rttUs, rttMs,\n"
    "                         icmpType, icmpCode, code, marker, mtu), then a summary\n"
    "                         (\"type\":\"summary\", start, durationMs, request, end)\n"
    "\n"
    "The session is allocated under owner index \"trctl\" and a test name with a\n"
    "random part, and is freed when the trace ends or is stopped (Ctrl-C, SIGTERM,\n"
    "a closed output). When the service does not answer in time, trctl says\n"
    "\"service busy\", waits until the service answers and frees exactly that\n"
    "session (a second Ctrl-C gives up and names it).\n";

// The question marks in HOST are escaped because two of them followed by a quote form a trigraph,
// which a compiler that honours trigraphs would turn into a caret. LOSS% holds a bare percent
// sign, so this text has to be printed as data, with fputs or through "%s", and not as a printf
// format. The usage line leaves out -q since a round has exactly one probe per hop; COUNT is what
// sets the number of samples. A sample standard deviation divides by n - 1, so it takes at least
// two replies to be defined.
constexpr const char kMtr[] =
    "usage: trctl [--vrf N] mtr [-c COUNT] [trace options but -q] DEST\n"
    "\n"
    "Probes the path to DEST in rounds, as mtr(8) does: each round is a fresh session\n"
    "of one probe per hop that ends at the first reply from the destination. Replies\n"
    "of the destination at a higher TTL count in its row; a hop's SENT counts only\n"
    "the rounds that probed its TTL. The table has one row per hop:\n"
    "  HOP  HOST  LOSS%  SENT  LAST  AVG  BEST  WORST  STDEV\n"
    "with the first responder of the hop in HOST ('?\?\?' while none answered), every\n"
    "other responder seen at that hop on a line of its own below it, and the RTT\n"
    "figures in milliseconds (STDEV: the sample standard deviation).\n"
    "\n"
    "  -c, --count COUNT      run COUNT rounds, 1 to 100000, then print the report\n"
    "                         (as mtr -r -c COUNT). Without it: on a terminal a live\n"
    "                         table redrawn in place until Ctrl-C; otherwise the\n"
    "                         report after every round, until a signal.\n"
    "  --json                 each report as one JSON object on a line: dest, rounds,\n"
    "                         and hops, each with ttl, responders, sent, received,\n"
    "                         loss (percent), last, avg, best, worst, stdev (ms)\n"
    "\n"
    "Every session it made is freed on any exit: after COUNT rounds, Ctrl-C, SIGTERM\n"
    "or a closed output.\n";

// The handle comes first in the output because it is what show, hops, end and free take as their
// argument. The rows follow the key, not the handle, so handles can appear out of numeric order.
constexpr const char kList[] =
    "usage: trctl [--vrf N] list [--json]\n"
    "\n"
    "Lists every session in key order (owner index, test name, handle): handle,\n"
    "destination, source, parameters, and its state: allocated, running at TTL N,\n"
    "or completed: the reason it ended.\n";

// The two forms differ in their number of arguments: one is a handle, two are a key. The key form
// needs both parts, since an owner index alone may cover many sessions.
constexpr const char kShow[] =
    "usage: trctl [--vrf N] show [--json] HANDLE\n"
    "       trctl [--vrf N] show [--json] OWNER NAME\n"
    "\n"
    "Shows the parameters, the progress and the state of the session with this\n"
    "handle, or with this owner index and test name (each at most 31 characters).\n";

// The 29 here has to agree with kRingSlots in trctl_format.cpp. It is the figure for a completed
// session; while one runs, trctlFinishedHops leaves out the hop in progress and gives 28 at most.
// The columns are those that trctlHopLine writes, so a change to that line belongs here too: with
// 2 replies to 3 probes it ends in 2/3, and with no reply the RTT column is missing altogether.
constexpr const char kHops[] =
    "usage: trctl [--vrf N] hops [--json] HANDLE\n"
    "\n"
    "Prints the hop results that the service still holds for the session (the latest\n"
    "29 hops at most), one line per hop:\n"
    "  TTL  RESPONDER  MIN/AVG/MAX ms  ANSWERED/SENT  [MARKER]\n"
    "and why it ended. The marker is that of the hop's latest probe as 'trctl trace'\n"
    "shows it, from the service's probe history; for a hop the history no longer holds,\n"
    "from the service's code letter (!N !H !P !F !S, !X for a prohibited one).\n";

// This text, kFree and kFlush describe three commands that share trctlCmdRelease but differ in
// what remains: after end the results can still be read with hops, after free the slot is gone.
constexpr const char kEnd[] =
    "usage: trctl [--vrf N] end [--json] HANDLE\n"
    "\n"
    "Ends a running session. It keeps its results until it is freed or flushed. A\n"
    "session that had already completed, or was never started, is left as it is and\n"
    "trctl says so. Only the user that allocated it, root and the service's own user\n"
    "may end it.\n";

// Unlike end, free applies to a session in any state, so a running one needs no separate end
// first.
constexpr const char kFree[] =
    "usage: trctl [--vrf N] free [--json] HANDLE\n"
    "\n"
    "Ends the session if it is running and releases its slot. Only the user that\n"
    "allocated it, root and the service's own user may; trctl says so to others.\n";

// Takes no handle. A session that was allocated but never started is not completed, so flush
// passes it over and only free releases it.
constexpr const char kFlush[] =
    "usage: trctl [--vrf N] flush [--json]\n"
    "\n"
    "Releases every completed session and says how many it freed. Sessions that run\n"
    "or were never started stay.\n";

}  // namespace

// Never returns null. The result points to static storage: it stays valid for the life of the
// program and must not be freed or changed.
const char *trctlHelpText(trctlCmdId cmd) {
  // There is no default label, so a compiler with switch warnings on can point out a command added
  // to the enum without a help text.
  switch (cmd) {
    case TRCTL_CMD_TRACE: return kTrace;
    case TRCTL_CMD_MTR: return kMtr;
    case TRCTL_CMD_LIST: return kList;
    case TRCTL_CMD_SHOW: return kShow;
    case TRCTL_CMD_HOPS: return kHops;
    case TRCTL_CMD_END: return kEnd;
    case TRCTL_CMD_FREE: return kFree;
    case TRCTL_CMD_FLUSH: return kFlush;
    // Breaks out to the general text, as does a value outside the enum.
    case TRCTL_CMD_NONE: break;
  }
  return kGeneral;
}
