// Service groups and the Unix socket addresses built from a group name and a VRF id.
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "genrpc_srv.h"

const char *const genRpcGrpNames[GENRPC_MAX_GROUPS + 1] = {
    "vragent", "ping", "ospf", "traceroute", "trapmngr", "instru", "restconf", "max",
};

rpcsrvCtrl ctrl[GENRPC_MAX_INST];

namespace {

int32_t addrGet(sockaddr_un *addr, const char *form, int32_t vrfId, int32_t groupId) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (groupId < 0 || groupId >= GENRPC_MAX_GROUPS) return -1;  // no name to build a path from
  snprintf(addr->sun_path, GENRPC_PATH_MAX, form, genRpcGrpNames[groupId], vrfId);
  return static_cast<int32_t>(strlen(addr->sun_path));
}

}  // namespace

int32_t genrpcUnixSockSrvAddrGet(sockaddr_un *addr, int32_t vrfId, int32_t groupId) {
  return addrGet(addr, "/tmp/zxs%3s.%02d", vrfId, groupId);
}

int32_t genrpcUnixSockClntAddrGet(sockaddr_un *addr, int32_t vrfId, int32_t groupId) {
  return addrGet(addr, "/tmp/zxc%3s.%02d", vrfId, groupId);
}

rpcsrvCtrl *rpcsrvTaskCtrlPtrGet(int32_t srvInst) {
  if (srvInst < 0 || srvInst >= GENRPC_MAX_INST) return nullptr;
  return &ctrl[srvInst];
}
