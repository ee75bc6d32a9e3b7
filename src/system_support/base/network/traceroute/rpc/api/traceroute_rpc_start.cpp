// The traceroute RPC service start: server instance 1 on the traceroute path of this VRF.
#include "genrpc_srv.h"
#include "traceroute.h"
#include "traceroute_log.h"
#include "traceroute_rpc.h"

int traceRouteRpcServiceStart(void) {
  genrpcSrvCfg cfg{};
  cfg.srvInst = TRACEROUTE_RPC_INST;
  cfg.noSockAddr = 0;
  genrpcUnixSockSrvAddrGet(&cfg.addr, vrfId, GENRPC_GRP_TRACEROUTE);
  cfg.ownTask = 1;
  if (genrpcSrvCreate(cfg) == 0) {
    TR_LOG_UTIL(3, "Traceroute Gen RPC Server creation failed.");
    return 1;
  }
  // Session ownership goes by the sender of the request being served.
  traceRouteCallerUidSourceSet(genrpcsrvRequestUid);
  // Requests that arrive before this attach are answered with status -7.
  genrpcSrcFtableAttach(TRACEROUTE_RPC_INST, GENRPC_GRP_TRACEROUTE, rpcsrvTraceRouteFtableInit());
  // The extension group has no path of its own: clients reach it on the traceroute path.
  genrpcSrcFtableAttach(TRACEROUTE_RPC_INST, GENRPC_GRP_TRACEROUTE_EXT,
                        rpcsrvTraceRouteExtFtableInit());
  return 0;
}
