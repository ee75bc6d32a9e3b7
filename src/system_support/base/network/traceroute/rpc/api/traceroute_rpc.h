// The traceroute RPC service: the 30-function table (group 3) and its start on instance 1.
#pragma once
#include <cstdint>

#include "genrpc_msg.h"
#include "traceroute_rpc_layout.h"  // function numbers and argument layouts

constexpr int32_t TRACEROUTE_RPC_INST = 1;

extern const rpcsrvSpec *rpcsrv_traceRoute_ftable_g[GENRPC_FTABLE_SIZE];

// Fills slots 1..30 of the table and returns it.
rpcsrvFtable_t rpcsrvTraceRouteFtableInit(void);

// Creates server instance 1 at /tmp/zxstraceroute.NN and attaches the table as group 3.
// 0 on success; 1 after logging "Traceroute Gen RPC Server creation failed.".
int traceRouteRpcServiceStart(void);
