// Process identity, the idle run and the forwarding of probe reports to the management client.
#include <unistd.h>

#include "traceroute.h"
#include "traceroute_log.h"

int32_t vrfId = 0;
char vrfName[65] = "";
zefoapiClientHandle_t clientHandle{};

int32_t vrfIdGet(void) { return vrfId; }

void traceroute_run(void) {
  if (traceRouteProcessInit() == 0) {
    TR_LOG_CORE(3, "Traceroute process initialization failed");
  }
  for (;;) sleep(30);
}

int traceRouteAppCallback(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop,
                          uint16_t probe, uint32_t rtt, uint8_t code) {
  int rc = rpcclt_zefoapiTraceRouteCallbackFn(&clientHandle, probePerHop, ttl, addr, hop, probe,
                                              rtt, code);
  return rc == 0 ? 0 : 1;
}
