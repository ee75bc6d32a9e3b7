// The traceroute RPC service: the 30-function table (group 3), the extension table (group 7)
// and their start on instance 1.
#pragma once
#include <cstdint>

#include "genrpc_msg.h"
#include "traceroute_rpc_layout.h"  // function numbers and argument layouts

constexpr int32_t TRACEROUTE_RPC_INST = 1;

extern const rpcsrvSpec *rpcsrv_traceRoute_ftable_g[GENRPC_FTABLE_SIZE];

// Fills slots 1..30 of the table and returns it.
rpcsrvFtable_t rpcsrvTraceRouteFtableInit(void);

extern const rpcsrvSpec *rpcsrv_traceRouteExt_ftable_g[GENRPC_FTABLE_SIZE];

// Fills slots 1..3 of the extension table and returns it.
rpcsrvFtable_t rpcsrvTraceRouteExtFtableInit(void);

// Creates server instance 1 at /tmp/zxstraceroute.NN and attaches the table as group 3 and the
// extension table beside it as group 7.
// 0 on success; 1 after logging "Traceroute Gen RPC Server creation failed.".
int traceRouteRpcServiceStart(void);
