// trctl's command line: commands, options and their ranges, checked before any request is sent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "trctl_rpc.h"

constexpr int TRCTL_EXIT_OK = 0;
constexpr int TRCTL_EXIT_FAILED = 1;  // the service refused or failed
constexpr int TRCTL_EXIT_USAGE = 2;
constexpr int TRCTL_EXIT_SIGNAL = 128;  // plus the signal that stopped a trace, as shells report it

constexpr int TRCTL_DEFAULT_TIMEOUT_S = 5;
constexpr uint16_t TRCTL_SERVICE_MAX_TTL = 30;  // the service's default maximum TTL
// trctl's own failure limit: the most the service allows, so that silent hops never cut a trace
// short (the service's default of 5 ends it behind two silent hops of three probes).
constexpr uint16_t TRCTL_DEFAULT_MAX_FAIL = 255;
constexpr uint32_t TRCTL_MTR_COUNT_MAX = 100000;

enum trctlCmdId {
  TRCTL_CMD_NONE,
  TRCTL_CMD_TRACE,
  TRCTL_CMD_LIST,
  TRCTL_CMD_SHOW,
  TRCTL_CMD_HOPS,
  TRCTL_CMD_END,
  TRCTL_CMD_FREE,
  TRCTL_CMD_FLUSH,
  TRCTL_CMD_MTR
};

// One numeric trace option: its spellings, what it sets and the range the service accepts.
struct trctlParamSpec {
  char shortName;  // 0 when there is none
  const char *longName;
  const char *meaning;
  const char *valueName;
  uint32_t min;
  uint32_t max;
};

// Indexed by trctlParam.
extern const trctlParamSpec trctlParamSpecs[TRCTL_P_COUNT];

struct trctlOptions {
  int vrf;
  int timeoutSec;
  bool json;
  bool help;  // --help: print the help of the command (or the general one) and exit 0
  trctlCmdId cmd;
  // trace
  const char *dest;
  bool paramSet[TRCTL_P_COUNT];
  uint16_t param[TRCTL_P_COUNT];
  bool sourceSet;
  uint32_t source;  // host order
  // mtr: rounds to run (-c); 0 runs until interrupted
  uint32_t count;
  // show: by key, or by handle when owner is null
  const char *owner;
  const char *name;
  // show, hops, end, free
  uint16_t handle;
};

// Parses argv (argv[0] is the program). Returns 0, or TRCTL_EXIT_USAGE with the reason in err.
int trctlParseArgs(int argc, char *const *argv, trctlOptions *o, char *err, size_t errLen);

// True when argv holds --json before a lone "--": errors of a bad command line are then JSON too.
bool trctlWantsJson(int argc, char *const *argv);

// Resolves a destination: an IPv4 address in any form inet_aton takes ("127.1") or a host name. 0
// on success, else 1 with the reason in err.
int trctlResolveDest(const char *dest, uint32_t *addr, char *err, size_t errLen);

// The help text of a command, or the general help for TRCTL_CMD_NONE.
const char *trctlHelpText(trctlCmdId cmd);
