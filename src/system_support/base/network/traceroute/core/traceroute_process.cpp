// Process identity, the idle run and the forwarding of probe reports to the management client.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "traceroute.h"
#include "traceroute_log.h"

int32_t vrfId = 0;
char vrfName[65] = "";
zefoapiClientHandle_t clientHandle{};

int32_t vrfIdGet(void) { return vrfId; }

int traceRouteArgParse(const char *arg, int32_t *id, char *clientName, size_t nameSize) {
  // strnlen: an argument shorter than the prefix is never read past its end.
  if (arg == nullptr || strnlen(arg, TRACEROUTE_ARG_PREFIX_LEN) < TRACEROUTE_ARG_PREFIX_LEN) {
    return 1;
  }
  // The id is a 32-bit number: out-of-range text saturates as a 32-bit strtol would.
  long v = strtol(arg + TRACEROUTE_ARG_PREFIX_LEN, nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *id = static_cast<int32_t>(v);
  snprintf(clientName, nameSize, "traceroute-%d", *id);
  return 0;
}

void traceroute_run(void) {
  if (traceRouteProcessInit() == 0) {
    TR_LOG_CORE(3, "Traceroute process initialization failed.");
  }
  for (;;) sleep(30);
}

int traceRouteAppCallback(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop,
                          uint16_t probe, uint32_t rtt, uint8_t code) {
  int rc = rpcclt_zefoapiTraceRouteCallbackFn(&clientHandle, probePerHop, ttl, addr, hop, probe,
                                              rtt, code);
  return rc == 0 ? 0 : 1;
}
