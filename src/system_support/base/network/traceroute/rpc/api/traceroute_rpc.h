// The traceroute RPC service: server instance 1 of this VRF with the traceroute table as group 3.
#pragma once

// Creates the server and attaches the table. 0 on success; 1 after logging the failure.
int traceRouteRpcServiceStart(void);
