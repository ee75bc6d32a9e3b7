// The traceroute RPC service: the 30-function table (group 3) and its start on instance 1.
#pragma once
#include <cstdint>

#include "genrpc_msg.h"

constexpr int32_t TRACEROUTE_RPC_INST = 1;

// Function numbers (funcId) of the traceroute group. Argument 0 of each is its 32-bit result
// code; the comment lists the arguments after it (16/32: integer width, buf: key text).
enum traceRouteRpcFunc : int32_t {
  TR_RPC_ALLOC = 1,                // index buf, name buf, mode 32, out handle 16
  TR_RPC_FREE = 2,                 // handle 16
  TR_RPC_SESSION_END = 3,          // handle 16
  TR_RPC_RESULT_GET = 4,           // index buf, name buf, out request view (13)
  TR_RPC_HANDLE_GET = 5,           // index buf, name buf, out handle 16
  TR_RPC_DEST_ADDR_SET = 6,        // handle 16, ipDa 32
  TR_RPC_DEST_ADDR_GET = 7,        // handle 16, out ipDa 32
  TR_RPC_VR_ID_SET = 8,            // handle 16, vrId 16
  TR_RPC_PROBE_PER_HOP_SET = 9,    // handle 16, probePerHop 16
  TR_RPC_PROBE_INTERVAL_SET = 10,  // handle 16, seconds 16
  TR_RPC_PROBE_SIZE_SET = 11,      // handle 16, probeSize 16
  TR_RPC_PROBE_SIZE_GET = 12,      // handle 16, out probeSize 16
  TR_RPC_DEST_PORT_SET = 13,       // handle 16, port 16
  TR_RPC_MAX_TTL_SET = 14,         // handle 16, maxTtl 16
  TR_RPC_MAX_TTL_GET = 15,         // handle 16, out maxTtl 16
  TR_RPC_INIT_TTL_SET = 16,        // handle 16, initTtl 16
  TR_RPC_MAX_FAIL_SET = 17,        // handle 16, maxFail 16
  TR_RPC_SOURCE_ADDR_SET = 18,     // handle 16, srcAddr 32
  TR_RPC_DONT_FRAG_SET = 19,       // handle 16, dontFrag 32
  TR_RPC_START = 20,               // handle 16 (synchronous: replies when the trace is done)
  TR_RPC_GET_FIRST = 21,           // out index buf(32), out name buf(32), out request view
  TR_RPC_GET_NEXT = 22,            // in/out index, name (32 each), in/out handle, out view rest
  TR_RPC_SESSION_HANDLE_GET_NEXT = 23,  // in/out index buf(32), name buf(32), handle 16
  TR_RPC_HOP_GET_FIRST = 24,       // handle 16, out hopIndex 16, out hop view (7)
  TR_RPC_HOP_GET_NEXT = 25,        // handle 16, in/out hopIndex 16 (0xFFFF starts), out hop view
  TR_RPC_HOP_GET = 26,             // handle 16, hopIndex 16, out hop view
  TR_RPC_HOP_GET_ENTRY = 27,       // handle 16, hopIndex 16, out hop view, status, reserved, code
  TR_RPC_QUERY = 28,               // handle 16, out operStatus 32, currTtl, currHopCount,
                                   //   currProbeCount, testAttempt, testSuccess 16 each
  TR_RPC_MAX_SESSIONS_GET = 29,    // out count 32
  TR_RPC_FLUSH_DONE = 30,          // none
};

// Request view (arguments 3..15 of functions 4, 21, 22): handle 16, operStatus 32, vrId 16,
// ipDa 32, probeSize 16, probePerHop 16, probeInterval 16 (s), dontFrag 32, port 16, maxTtl 16,
// initTtl 16, maxFail 16, srcAddr 32.
// Hop view (arguments 3..9 of functions 24..27): ttl 16, addr 32, minRtt 32, maxRtt 32,
// avgRtt 32, probeSent 16, probeRecvd 16; function 27 adds status, reserved, code (16 each).

extern const rpcsrvSpec *rpcsrv_traceRoute_ftable_g[GENRPC_FTABLE_SIZE];

// Fills slots 1..30 of the table and returns it.
rpcsrvFtable_t rpcsrvTraceRouteFtableInit(void);

// Creates server instance 1 at /tmp/zxstraceroute.NN and attaches the table as group 3.
// 0 on success; 1 after logging "Traceroute Gen RPC Server creation failed.".
int traceRouteRpcServiceStart(void);
