// tracerouted-gnoi: the gNOI front end of the traceroute services. Reads its TLS files, listens,
// serves until SIGTERM or SIGINT, then ends every stream (freeing its session) and exits.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gnoi_options.h"
#include "gnoi_service.h"
#include "gnoi_trace.h"

namespace {

constexpr int kExitFailed = 1;
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr int kMaxThreads = 256;             // streams hold a thread each for their trace
constexpr int kMaxRequestBytes = 64 * 1024;  // a request is a few short texts and numbers
constexpr int kKeepaliveMs = 20000;          // finds clients that vanished during long traces
constexpr int kKeepaliveTimeoutMs = 10000;

bool readFile(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "tracerouted-gnoi: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Plaintext, TLS, or TLS with client certificates verified against the client CA.
std::shared_ptr<grpc::ServerCredentials> credentials(const gnoiOptions &o, const char **kind) {
  if (o.insecure) {
    *kind = "plaintext";
    return grpc::InsecureServerCredentials();
  }
  grpc::SslServerCredentialsOptions ssl(
      o.noClientAuth ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                     : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  if (!readFile(o.tlsKey, &pair.private_key) || !readFile(o.tlsCert, &pair.cert_chain))
    return nullptr;
  if (!o.noClientAuth && !readFile(o.clientCa, &ssl.pem_root_certs)) return nullptr;
  ssl.pem_key_cert_pairs.push_back(pair);
  *kind = o.noClientAuth ? "TLS" : "TLS, client certificates required";
  return grpc::SslServerCredentials(ssl);
}

// Blocks the stop signals in every thread (gRPC's start after this) and returns their set.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return set;
}

int serve(const gnoiOptions &o) {
  sigset_t stop = blockStopSignals();
  const char *kind = "";
  std::shared_ptr<grpc::ServerCredentials> creds = credentials(o, &kind);
  if (!creds) return kExitFailed;
  gnoiSystemService service;
  grpc::ServerBuilder b;
  int port = 0;
  std::string addr = gnoiListenAddress(o);
  b.AddListeningPort(addr, creds, &port);
  b.RegisterService(&service);
  grpc::ResourceQuota quota("tracerouted-gnoi");
  quota.SetMaxThreads(kMaxThreads);
  b.SetResourceQuota(quota);
  b.SetMaxReceiveMessageSize(kMaxRequestBytes);
  b.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveMs);
  b.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  std::unique_ptr<grpc::Server> server = b.BuildAndStart();
  if (!server || port == 0) {
    fprintf(stderr, "tracerouted-gnoi: cannot listen on %s\n", addr.c_str());
    return kExitFailed;
  }
  gnoiOptions bound = o;
  bound.port = port;
  fprintf(stderr, "tracerouted-gnoi: listening on %s (%s)\n", gnoiListenAddress(bound).c_str(),
          kind);
  int sig = 0;
  sigwait(&stop, &sig);
  fprintf(stderr, "tracerouted-gnoi: signal %d: ending every stream\n", sig);
  gnoiTraceStopAll();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  gnoiOptions o;
  std::string error;
  if (!gnoiOptionsParse(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
    fprintf(stderr, "tracerouted-gnoi: %s\n%s", error.c_str(), gnoiUsage());
    return GNOI_EXIT_USAGE;
  }
  if (o.help) {
    fputs(gnoiUsage(), stdout);
    return 0;
  }
  return serve(o);
}
