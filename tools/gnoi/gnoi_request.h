// A gNOI TracerouteRequest checked and turned into the settings of one traceroute session.
#pragma once
#include <grpcpp/support/status_code_enum.h>

#include <cstdint>
#include <string>

#include "gnoi/system/system.pb.h"

// The ranges of the service's setters that a request reaches.
constexpr uint32_t GNOI_TTL_MAX = 255;         // initial and maximum TTL
constexpr uint32_t GNOI_DEFAULT_MAX_TTL = 30;  // the service's default, for an unset max_ttl
constexpr int64_t GNOI_WAIT_MAX_S = 60;        // probe timeout, whole seconds (1 to 60)
constexpr const char *GNOI_DEFAULT_INSTANCE = "default";

// A refusal, or OK.
struct gnoiStatus {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;
  bool ok() const { return code == grpc::StatusCode::OK; }
};

// What a request asks of the session: unset fields already replaced by their defaults.
struct gnoiPlan {
  std::string destination;  // an IPv4 address or a name, as given
  uint32_t source = 0;      // host order, 0 for the service's choice
  uint16_t initTtl = 1;
  uint16_t maxTtl = GNOI_DEFAULT_MAX_TTL;
  uint16_t waitS = 0;    // 0: the service's default (3 s) is left alone
  bool resolve = true;   // names of the destination and of each responder
  std::string instance;  // the VRF name
};

// The name of a status code as gRPC spells it ("INVALID_ARGUMENT").
const char *gnoiCodeName(grpc::StatusCode code);

// Checks every field and fills plan; a refusal names the field and why.
gnoiStatus gnoiRequestMap(const gnoi::system::TracerouteRequest &r, gnoiPlan *plan);
