// The gnoi.system.System service of this target: Traceroute; the other methods are not
// registered and so answer UNIMPLEMENTED.
#pragma once
#include <grpcpp/grpcpp.h>

#include "gnoi/system/system.grpc.pb.h"

class gnoiSystemService final : public gnoi::system::System::Service {
 public:
  grpc::Status Traceroute(grpc::ServerContext *ctx, const gnoi::system::TracerouteRequest *req,
                          grpc::ServerWriter<gnoi::system::TracerouteResponse> *w) override;
};
