// System.Traceroute: check the request, run the trace, and log one line per stream.
#include "gnoi_service.h"

#include <cstdio>

#include "gnoi_request.h"
#include "gnoi_trace.h"

namespace {

constexpr size_t kLogText = 64;  // request texts in the log are cut to this

// A text of the request as it may appear in the log: printable, one line, short.
std::string logText(const std::string &s) {
  std::string out = s.substr(0, kLogText);
  for (char &c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

}  // namespace

grpc::Status gnoiSystemService::Traceroute(
    grpc::ServerContext *ctx, const gnoi::system::TracerouteRequest *req,
    grpc::ServerWriter<gnoi::system::TracerouteResponse> *w) {
  gnoiPlan plan;
  gnoiStatus st = gnoiRequestMap(*req, &plan);
  if (st.ok()) st = gnoiTraceRun(plan, ctx, w);
  fprintf(stderr, "tracerouted-gnoi: %s: trace to '%s' in '%s': %s%s%s\n",
          logText(ctx->peer()).c_str(), logText(req->destination()).c_str(),
          logText(req->network_instance()).c_str(), gnoiCodeName(st.code), st.ok() ? "" : ": ",
          st.message.c_str());
  return grpc::Status(st.code, st.message);
}
