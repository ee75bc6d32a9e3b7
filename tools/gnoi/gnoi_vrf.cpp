// Each daemon serves one VRF at /tmp/zxstraceroute.NN and tells its VRF name when asked. The
// names found are cached; a cached daemon is asked again on use, so one restarted in another
// VRF is found anew rather than trusted.
#include "gnoi_vrf.h"

#include <glob.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "traceroute_client.h"

namespace {

std::mutex cacheMutex;
std::map<std::string, int32_t> cache;  // VRF name -> VRF id

// The VRF id of a server path, or -1 for a path that is not one of the service's own.
int32_t vrfIdOfPath(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot || dot[1] == '\0' || strspn(dot + 1, "0123456789") != strlen(dot + 1) ||
      strlen(dot + 1) > 9)
    return -1;
  int32_t id = static_cast<int32_t>(strtol(dot + 1, nullptr, 10));
  sockaddr_un own{};
  if (genrpcUnixSockSrvAddrGet(&own, id, GENRPC_GRP_TRACEROUTE) < 0) return -1;
  return strcmp(own.sun_path, path) == 0 ? id : -1;
}

std::vector<int32_t> serverIds() {
  std::vector<int32_t> ids;
  glob_t g{};
  if (glob("/tmp/zxstraceroute.*", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) {
      int32_t id = vrfIdOfPath(g.gl_pathv[i]);
      if (id >= 0) ids.push_back(id);
    }
  globfree(&g);
  return ids;
}

// Connects to VRF id and asks its name; false when it does not answer.
bool askName(genrpcClient &c, int32_t id, std::string *name) {
  if (!c.connect(id).ok()) return false;
  trcVrf v;
  genrpcOutcome o = trcVrfGet(c, v, GNOI_VRF_ASK_TIMEOUT_MS);
  if (!o.ok() || o.result != 0) return false;
  *name = v.vrfName;
  return true;
}

void remember(const std::string &name, int32_t id) {
  std::lock_guard<std::mutex> g(cacheMutex);
  auto it = cache.find(name);
  if (it == cache.end() || it->second > id) cache[name] = id;  // two claims: the lower id
}

bool cachedId(const std::string &name, int32_t *id) {
  std::lock_guard<std::mutex> g(cacheMutex);
  auto it = cache.find(name);
  if (it == cache.end()) return false;
  *id = it->second;
  return true;
}

void forget(const std::string &name) {
  std::lock_guard<std::mutex> g(cacheMutex);
  cache.erase(name);
}

constexpr size_t kVrfNameMax = 64;  // the service's VRF name: 65 bytes with its NUL

gnoiStatus notFound(const std::string &name) {
  std::string shown = name.size() > kVrfNameMax ? name.substr(0, kVrfNameMax) + "..." : name;
  return gnoiStatus{
      grpc::StatusCode::NOT_FOUND,
      "network instance '" + shown +
          "' not found: no traceroute service of this target serves a VRF of that name"};
}

}  // namespace

gnoiStatus gnoiVrfConnect(const std::string &name, genrpcClient &c, int32_t *vrfId) {
  if (name.size() > kVrfNameMax) return notFound(name);
  int32_t id = -1;
  std::string got;
  if (cachedId(name, &id) && askName(c, id, &got) && got == name) {
    *vrfId = id;
    return gnoiStatus{};
  }
  forget(name);
  for (int32_t each : serverIds())
    if (askName(c, each, &got)) remember(got, each);
  if (cachedId(name, &id) && askName(c, id, &got) && got == name) {
    *vrfId = id;
    return gnoiStatus{};
  }
  c.close();
  return notFound(name);
}
