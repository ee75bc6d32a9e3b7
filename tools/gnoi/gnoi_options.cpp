// Command line of tracerouted-gnoi: one table of options, then the rules that tie them together.
#include "gnoi_options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

// Turns argument strings into a filled gnoiOptions, or into a one-line reason for refusing them.
// The parser finds each argument in kOpts and stores through the member pointer held there, so no
// option has code of its own. When the arguments are used up, checkTransport judges the
// combination, fills in a missing listen address and has splitHostPort derive host and port from
// it. gnoiListenAddress goes the other way, from host and port back to text.
struct optSpec {
  const char *name;
  // Decides which pointer below is used: text when true, flag when false. The other one is null,
  // so a row that mismatches them would dereference a null member pointer.
  bool takesValue;
  std::string gnoiOptions::*text;  // where a value goes
  bool gnoiOptions::*flag;         // or which flag it sets
};

const optSpec kOpts[] = {
    {"--listen", true, &gnoiOptions::listen, nullptr},
    {"--tls-cert", true, &gnoiOptions::tlsCert, nullptr},
    {"--tls-key", true, &gnoiOptions::tlsKey, nullptr},
    {"--client-ca", true, &gnoiOptions::clientCa, nullptr},
    {"--insecure", false, nullptr, &gnoiOptions::insecure},
    {"--no-client-auth", false, nullptr, &gnoiOptions::noClientAuth},
    {"--help", false, nullptr, &gnoiOptions::help},
};

const optSpec *findOpt(const std::string &name) {
  for (const optSpec &s : kOpts)
    if (name == s.name) return &s;
  return nullptr;
}

// Returns false so that a check can set its reason and leave in one statement.
bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

// HOST:PORT, HOST an IPv4 address, a name or an IPv6 literal in brackets; PORT 0 to 65535
// (0: any free port, which the start-up line reports).
bool splitHostPort(const std::string &hp, std::string *host, int *port) {
  // The last colon splits, since an IPv6 host has colons of its own: "[::]:9339" gives "[::]" and
  // "9339".
  size_t colon = hp.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hp.size()) return false;
  std::string h = hp.substr(0, colon), p = hp.substr(colon + 1);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // an IPv6 literal needs its brackets
  }
  // Five digits at most keep atoi within int; 99999 still parses and falls to the range check
  // below.
  if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  int v = atoi(p.c_str());
  if (v > 65535) return false;
  *host = h;
  *port = v;
  return true;
}

// The rules between options: each transport needs its files, and plaintext stays on loopback.
bool checkTransport(gnoiOptions *o, std::string *error) {
  if (o->insecure) {
    if (!o->tlsCert.empty() || !o->tlsKey.empty() || !o->clientCa.empty() || o->noClientAuth)
      return fail(error,
                  "--insecure serves plaintext: it takes no --tls-cert, --tls-key, "
                  "--client-ca or --no-client-auth");
    // Defaults are filled in before the split below, so host and port come from listen whether it
    // was given or not.
    if (o->listen.empty()) o->listen = "127.0.0.1:" + std::to_string(GNOI_DEFAULT_PORT);
  } else {
    if (o->tlsCert.empty() || o->tlsKey.empty())
      return fail(error,
                  "a certificate and its key are needed (--tls-cert FILE --tls-key FILE), "
                  "or --insecure for plaintext on loopback");
    if (o->clientCa.empty() && !o->noClientAuth)
      return fail(error,
                  "client certificates are verified against --client-ca FILE; "
                  "--no-client-auth accepts clients without one");
    if (!o->clientCa.empty() && o->noClientAuth)
      return fail(error, "--client-ca and --no-client-auth exclude each other");
    if (o->listen.empty()) o->listen = "[::]:" + std::to_string(GNOI_DEFAULT_PORT);
  }
  if (!splitHostPort(o->listen, &o->host, &o->port))
    return fail(error,
                "--listen takes HOST:PORT (an IPv6 host in brackets), not '" + o->listen + "'");
  // Needs the host that splitHostPort has just stored, brackets already removed, because "[::1]"
  // would not match "::1".
  if (o->insecure && !gnoiIsLoopback(o->host))
    return fail(error, "--insecure listens on loopback only, and " + o->host + " is not loopback");
  return true;
}

}  // namespace

bool gnoiIsLoopback(const std::string &host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool gnoiOptionsParse(const std::vector<std::string> &args, gnoiOptions *o, std::string *error) {
  *o = gnoiOptions{};
  for (size_t i = 0; i < args.size(); i++) {
    std::string name = args[i], value;
    bool inlineValue = false;
    size_t eq = name.find('=');
    // Splits "--listen=HOST:PORT" at the first '=', so a value may contain further '=' signs.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const optSpec *s = findOpt(name);
    if (!s) return fail(error, "unknown argument '" + args[i] + "'");
    if (!s->takesValue) {
      if (inlineValue) return fail(error, name + " takes no value");
      o->*(s->flag) = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail(error, name + " needs a value");
      // Takes the next argument whatever it looks like, even one starting with "--", and steps i
      // past it.
      value = args[++i];
    }
    // Refusing empty values lets checkTransport read an empty string as "not given".
    if (value.empty()) return fail(error, name + " needs a value");
    o->*(s->text) = value;
  }
  // Help skips the transport rules, so --help works without certificates; an unknown argument
  // beside it is still refused.
  if (o->help) return true;
  return checkTransport(o, error);
}

std::string gnoiListenAddress(const gnoiOptions &o) {
  bool v6 = o.host.find(':') != std::string::npos;
  return (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(o.port);
}

const char *gnoiUsage() {
  return "usage: tracerouted-gnoi --tls-cert FILE --tls-key FILE (--client-ca FILE | "
         "--no-client-auth)\n"
         "                        [--listen HOST:PORT]\n"
         "       tracerouted-gnoi --insecure [--listen LOOPBACK:PORT]\n"
         "Serves gNOI System.Traceroute over gRPC for every VRF's traceroute service.\n"
         "  --listen HOST:PORT   where to listen (default [::]:9339; 127.0.0.1:9339 with "
         "--insecure)\n"
         "  --tls-cert FILE      the server certificate (PEM)\n"
         "  --tls-key FILE       its private key (PEM)\n"
         "  --client-ca FILE     CA certificates that client certificates must chain to (mTLS)\n"
         "  --no-client-auth     TLS without client certificates\n"
         "  --insecure           plaintext, on a loopback address only\n"
         "  --help               this text\n";
}
