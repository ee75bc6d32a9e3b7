// Placeholder until the RPC server lands: the daemon starts without serving requests.
#include "traceroute_rpc.h"

int traceRouteRpcServiceStart(void) { return 0; }
