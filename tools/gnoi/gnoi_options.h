// Command line of tracerouted-gnoi: where it listens and how it secures the transport.
#pragma once
#include <string>
#include <vector>

constexpr int GNOI_DEFAULT_PORT = 9339;  // the port registered for gNMI and gNOI
constexpr int GNOI_EXIT_USAGE = 2;

struct gnoiOptions {
  std::string listen;  // HOST:PORT as given, or the default of the transport
  std::string host;    // HOST of listen, without the brackets of an IPv6 literal
  int port = GNOI_DEFAULT_PORT;
  std::string tlsCert;  // PEM files
  std::string tlsKey;
  std::string clientCa;
  bool insecure = false;      // plaintext, loopback only
  bool noClientAuth = false;  // TLS without client certificates
  bool help = false;
};

// Parses argv[1..]; false with a one-line reason in error when the command line is refused.
bool gnoiOptionsParse(const std::vector<std::string> &args, gnoiOptions *o, std::string *error);
// The usage text printed by --help and after a refused command line.
const char *gnoiUsage();
// True for a host that names the loopback interface: 127.0.0.0/8, ::1 or "localhost".
bool gnoiIsLoopback(const std::string &host);
// The address gRPC listens on: "HOST:PORT", IPv6 literals in brackets.
std::string gnoiListenAddress(const gnoiOptions &o);
