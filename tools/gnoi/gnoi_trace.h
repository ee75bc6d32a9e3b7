// One System.Traceroute stream: a session of the VRF's service from allocation to free.
#pragma once
#include <grpcpp/grpcpp.h>

#include "gnoi/system/system.grpc.pb.h"
#include "gnoi_request.h"

// Ends every running stream at its next pass (UNAVAILABLE), for a front end that is stopping.
void gnoiTraceStopAll();

// Runs the trace of plan and streams it to w: a first message, then one per probe as it ends.
// Returns when the session completes, or at once when the client cancels or its deadline
// passes; the session is freed on every path.
gnoiStatus gnoiTraceRun(const gnoiPlan &plan, grpc::ServerContext *ctx,
                        grpc::ServerWriter<gnoi::system::TracerouteResponse> *w);
