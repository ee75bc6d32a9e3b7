// Network instances: the VRF name of a request to the daemon that serves it.
#pragma once
#include <cstdint>
#include <string>

#include "genrpc_client.h"
#include "gnoi_request.h"

constexpr int GNOI_VRF_ASK_TIMEOUT_MS = 300;  // per daemon asked; a busy one must not stall all

// Connects c to the traceroute service whose VRF is named name and gives its VRF id.
// NOT_FOUND, naming the instance, when no service on this target answers for it.
gnoiStatus gnoiVrfConnect(const std::string &name, genrpcClient &c, int32_t *vrfId);
