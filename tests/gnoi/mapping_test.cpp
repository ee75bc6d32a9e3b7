// The front end's pure parts: the command line, a request's checks and defaults, and the state
// a probe's ICMP type and code give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnoi_options.h"
#include "gnoi_probe.h"
#include "gnoi_request.h"

namespace {

using gnoi::system::TracerouteRequest;
using grpc::StatusCode;
using R = gnoi::system::TracerouteResponse;

// One command line and what the parser must make of it. The args leave out the program name, and
// ok decides how the last field is read.
struct OptCase {
  std::vector<std::string> args;
  bool ok;
  const char *listen;  // the address it would listen on, or a word of the refusal
};

// Runs each command line through gnoiOptionsParse and, when it is accepted, through
// gnoiListenAddress, so defaults are checked as well as the values that were given.
TEST(GnoiOptions, Table) {
  // A value may follow its option as the next argument or after an equals sign. An IPv6 host needs
  // brackets: [::1]:9400 is accepted, ::1:9339 is not. Port 0 is accepted, while 65536 is refused
  // as one past the largest port. The rows without --listen pin both defaults: loopback with
  // --insecure, every address with TLS.
  const OptCase cases[] = {
      {{"--insecure"}, true, "127.0.0.1:9339"},
      {{"--insecure", "--listen", "127.0.0.1:0"}, true, "127.0.0.1:0"},
      {{"--insecure", "--listen=[::1]:9400"}, true, "[::1]:9400"},
      {{"--insecure", "--listen", "localhost:9339"}, true, "localhost:9339"},
      {{"--tls-cert", "c", "--tls-key", "k", "--client-ca", "ca"}, true, "[::]:9339"},
      {{"--tls-cert", "c", "--tls-key", "k", "--no-client-auth", "--listen", "198.18.0.1:50051"},
       true, "198.18.0.1:50051"},
      // Plaintext never leaves loopback.
      {{"--insecure", "--listen", "0.0.0.0:9339"}, false, "loopback"},
      {{"--insecure", "--listen", "[::]:9339"}, false, "loopback"},
      {{"--insecure", "--listen", "198.18.0.1:9339"}, false, "loopback"},
      {{"--insecure", "--tls-cert", "c"}, false, "plaintext"},
      {{"--insecure", "--no-client-auth"}, false, "plaintext"},
      // TLS needs its files, and client certificates unless waived.
      {{}, false, "--tls-cert"},
      {{"--tls-cert", "c"}, false, "--tls-key"},
      {{"--tls-cert", "c", "--tls-key", "k"}, false, "--client-ca"},
      {{"--tls-cert", "c", "--tls-key", "k", "--client-ca", "a", "--no-client-auth"}, false,
       "exclude"},
      // Malformed values.
      {{"--insecure", "--listen", "127.0.0.1"}, false, "HOST:PORT"},
      {{"--insecure", "--listen", "127.0.0.1:65536"}, false, "HOST:PORT"},
      {{"--insecure", "--listen", "127.0.0.1:-1"}, false, "HOST:PORT"},
      {{"--insecure", "--listen", "::1:9339"}, false, "HOST:PORT"},
      {{"--insecure", "--listen", ":9339"}, false, "HOST:PORT"},
      {{"--insecure", "--listen"}, false, "needs a value"},
      {{"--insecure", "--listen="}, false, "needs a value"},
      {{"--insecure=1"}, false, "takes no value"},
      {{"--insecure", "--port", "1"}, false, "unknown argument '--port'"},
      {{"--insecure", "extra"}, false, "unknown argument 'extra'"},
  };
  // Options and error text are created anew for each row, so nothing set by one command line can
  // carry over into the next.
  for (const OptCase &c : cases) {
    std::string all;
    // Joined only to label a failure, since the rows have no name of their own. The row without
    // arguments is labelled by its error text alone.
    for (const std::string &a : c.args) all += a + " ";
    gnoiOptions o;
    std::string error;
    bool ok = gnoiOptionsParse(c.args, &o, &error);
    EXPECT_EQ(ok, c.ok) << all << ": " << error;
    // A row that is accepted against expectation enters neither branch: the check above has
    // already failed, and its listen field holds a word of a refusal, not an address to compare.
    if (ok && c.ok) {
      EXPECT_EQ(gnoiListenAddress(o), c.listen) << all;
    } else if (!ok) {
      // Only a part of the message has to match, so the wording around it can change freely. The
      // part is chosen to show that the right rule refused the line, for example by naming the
      // missing option.
      EXPECT_NE(error.find(c.listen), std::string::npos) << all << ": " << error;
    }
  }
}

// Help must be accepted without a choice between plaintext and TLS, although an empty command line
// is refused for lacking --tls-cert.
TEST(GnoiOptions, HelpNeedsNothingElse) {
  gnoiOptions o;
  std::string error;
  EXPECT_TRUE(gnoiOptionsParse({"--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  EXPECT_NE(std::string(gnoiUsage()).find("--client-ca FILE"), std::string::npos);
}

// One request field set on top of a valid request (destination 198.18.4.2).
struct ReqCase {
  const char *what;
  // A plain function pointer, which lambdas convert to only as long as they capture nothing; a row
  // therefore has to write its values inside the lambda.
  void (*set)(TracerouteRequest *);
  StatusCode code;
  const char *message;  // a part of the refusal, or of nothing for OK
  // Refused rows leave these at 0, and the test never compares them. An accepted row must give the
  // TTLs after defaults, and the wait in whole seconds, where 0 stands for a wait that was not
  // set.
  uint16_t initTtl = 0, maxTtl = 0, waitS = 0;  // the plan of an accepted request
};

// Limits are tested on both sides. A wait of 60000000000 ns gives 60 s, and one nanosecond more is
// refused, not rounded up to 61. The TTLs are compared after defaults are filled in: initial_ttl
// 30 alone equals the default max_ttl and passes, 31 alone is refused. The row with a NUL passes
// its length of 12 explicitly; without it the string would end at the NUL and become the valid
// address 198.18.4.2.
const ReqCase kReqCases[] = {
    {"unset numbers take the defaults", [](TracerouteRequest *) {}, StatusCode::OK, "", 1, 30, 0},
    {"initial_ttl 0 is 1", [](TracerouteRequest *r) { r->set_initial_ttl(0); }, StatusCode::OK,
     "", 1, 30, 0},
    {"ttls kept", [](TracerouteRequest *r) { r->set_initial_ttl(5); r->set_max_ttl(7); },
     StatusCode::OK, "", 5, 7, 0},
    {"ttls at their limits",
     [](TracerouteRequest *r) { r->set_initial_ttl(255); r->set_max_ttl(255); }, StatusCode::OK,
     "", 255, 255, 0},
    {"equal ttls", [](TracerouteRequest *r) { r->set_initial_ttl(30); }, StatusCode::OK, "", 30,
     30, 0},
    {"wait 1 ns rounds up to 1 s", [](TracerouteRequest *r) { r->set_wait(1); }, StatusCode::OK,
     "", 1, 30, 1},
    {"wait 1.5 s rounds up to 2 s", [](TracerouteRequest *r) { r->set_wait(1500000000); },
     StatusCode::OK, "", 1, 30, 2},
    {"wait 60 s", [](TracerouteRequest *r) { r->set_wait(60000000000); }, StatusCode::OK, "", 1,
     30, 60},
    {"UDP", [](TracerouteRequest *r) { r->set_l4protocol(TracerouteRequest::UDP); },
     StatusCode::OK, "", 1, 30, 0},
    {"IPV4", [](TracerouteRequest *r) { r->set_l3protocol(gnoi::types::IPV4); }, StatusCode::OK,
     "", 1, 30, 0},
    {"ASN lookup off", [](TracerouteRequest *r) { r->set_do_not_lookup_asn(true); },
     StatusCode::OK, "", 1, 30, 0},
    {"source address", [](TracerouteRequest *r) { r->set_source("198.18.0.1"); },
     StatusCode::OK, "", 1, 30, 0},
    {"a host name", [](TracerouteRequest *r) { r->set_destination("dest.example"); },
     StatusCode::OK, "", 1, 30, 0},
    // What the engine cannot do.
    {"IPV6", [](TracerouteRequest *r) { r->set_l3protocol(gnoi::types::IPV6); },
     StatusCode::UNIMPLEMENTED, "IPv6 traceroute is not supported"},
    {"IPv6 destination", [](TracerouteRequest *r) { r->set_destination("2001:db8::1"); },
     StatusCode::UNIMPLEMENTED, "destination 2001:db8::1 is an IPv6 address"},
    {"IPv6 source", [](TracerouteRequest *r) { r->set_source("::1"); },
     StatusCode::UNIMPLEMENTED, "source ::1 is an IPv6 address"},
    {"TCP", [](TracerouteRequest *r) { r->set_l4protocol(TracerouteRequest::TCP); },
     StatusCode::UNIMPLEMENTED, "TCP probes are not supported"},
    {"do_not_fragment", [](TracerouteRequest *r) { r->set_do_not_fragment(true); },
     StatusCode::UNIMPLEMENTED, "do_not_fragment is not supported"},
    // Values out of range.
    {"max_ttl -1", [](TracerouteRequest *r) { r->set_max_ttl(-1); },
     StatusCode::INVALID_ARGUMENT, "max_ttl -1 (no limit) is not supported"},
    {"max_ttl -2", [](TracerouteRequest *r) { r->set_max_ttl(-2); },
     StatusCode::INVALID_ARGUMENT, "max_ttl -2 is out of range"},
    {"max_ttl 256", [](TracerouteRequest *r) { r->set_max_ttl(256); },
     StatusCode::INVALID_ARGUMENT, "max_ttl 256 is out of range: 1 to 255 (0: 30)"},
    {"max_ttl INT32_MIN", [](TracerouteRequest *r) { r->set_max_ttl(INT32_MIN); },
     StatusCode::INVALID_ARGUMENT, "is out of range"},
    {"initial_ttl 256", [](TracerouteRequest *r) { r->set_initial_ttl(256); },
     StatusCode::INVALID_ARGUMENT, "initial_ttl 256 is out of range: 1 to 255 (0: 1)"},
    {"initial_ttl UINT32_MAX", [](TracerouteRequest *r) { r->set_initial_ttl(UINT32_MAX); },
     StatusCode::INVALID_ARGUMENT, "initial_ttl 4294967295 is out of range"},
    {"initial_ttl above the default max_ttl", [](TracerouteRequest *r) { r->set_initial_ttl(31); },
     StatusCode::INVALID_ARGUMENT, "initial_ttl 31 is above max_ttl 30"},
    {"initial_ttl above max_ttl",
     [](TracerouteRequest *r) { r->set_initial_ttl(6); r->set_max_ttl(5); },
     StatusCode::INVALID_ARGUMENT, "initial_ttl 6 is above max_ttl 5"},
    {"wait just above 60 s", [](TracerouteRequest *r) { r->set_wait(60000000001); },
     StatusCode::INVALID_ARGUMENT, "wait 60000000001 ns is above 60 s"},
    {"wait INT64_MAX", [](TracerouteRequest *r) { r->set_wait(INT64_MAX); },
     StatusCode::INVALID_ARGUMENT, "is above 60 s"},
    {"negative wait", [](TracerouteRequest *r) { r->set_wait(-1); },
     StatusCode::INVALID_ARGUMENT, "wait -1 ns is negative"},
    {"no destination", [](TracerouteRequest *r) { r->clear_destination(); },
     StatusCode::INVALID_ARGUMENT, "destination is required"},
    {"destination with a space", [](TracerouteRequest *r) { r->set_destination("a b"); },
     StatusCode::INVALID_ARGUMENT, "neither an IPv4 address nor a host name"},
    {"destination with a NUL",
     [](TracerouteRequest *r) { r->set_destination(std::string("198.18.4.2\0x", 12)); },
     StatusCode::INVALID_ARGUMENT, "neither an IPv4 address nor a host name"},
    {"destination too long",
     [](TracerouteRequest *r) { r->set_destination(std::string(254, 'a')); },
     StatusCode::INVALID_ARGUMENT, "neither an IPv4 address nor a host name"},
    {"source a name", [](TracerouteRequest *r) { r->set_source("host.example"); },
     StatusCode::INVALID_ARGUMENT, "source must be an IPv4 address"},
    {"source 300.1.1.1", [](TracerouteRequest *r) { r->set_source("300.1.1.1"); },
     StatusCode::INVALID_ARGUMENT, "source must be an IPv4 address"},
    {"unknown l3protocol",
     [](TracerouteRequest *r) { r->set_l3protocol(gnoi::types::L3Protocol(7)); },
     StatusCode::INVALID_ARGUMENT, "l3protocol 7 is not a protocol"},
    {"unknown l4protocol",
     [](TracerouteRequest *r) { r->set_l4protocol(TracerouteRequest::L4Protocol(-3)); },
     StatusCode::INVALID_ARGUMENT, "l4protocol -3 is not a protocol"},
};

TEST(GnoiRequest, Table) {
  for (const ReqCase &c : kReqCases) {
    TracerouteRequest r;
    // Set before the row's own change, because some rows replace or clear the destination.
    r.set_destination("198.18.4.2");
    c.set(&r);
    gnoiPlan plan;
    gnoiStatus st = gnoiRequestMap(r, &plan);
    EXPECT_EQ(st.code, c.code) << c.what << ": " << st.message;
    EXPECT_NE(st.message.find(c.message), std::string::npos) << c.what << ": " << st.message;
    // The plan is compared only when the row expects success and the mapping succeeded. After an
    // unexpected refusal the code check has already failed, and comparing the plan would only add
    // noise.
    if (c.code != StatusCode::OK || !st.ok()) continue;
    EXPECT_EQ(plan.initTtl, c.initTtl) << c.what;
    EXPECT_EQ(plan.maxTtl, c.maxTtl) << c.what;
    EXPECT_EQ(plan.waitS, c.waitS) << c.what;
  }
}

// Maps one request twice into the same plan, first with the optional fields unset and then with
// them set, so the second call must overwrite what the first one left there.
TEST(GnoiRequest, InstanceResolveAndSource) {
  TracerouteRequest r;
  r.set_destination("198.18.4.2");
  gnoiPlan plan;
  // An assertion rather than an expectation, since the checks below read a plan that only an
  // accepted request fills.
  ASSERT_TRUE(gnoiRequestMap(r, &plan).ok());
  EXPECT_EQ(plan.instance, "default");
  // The plan holds the opposite of the request's do_not_resolve, which is false when unset, so
  // names are resolved by default.
  EXPECT_TRUE(plan.resolve);
  EXPECT_EQ(plan.source, 0u);
  r.set_network_instance("blue");
  r.set_do_not_resolve(true);
  r.set_source("198.18.0.1");
  ASSERT_TRUE(gnoiRequestMap(r, &plan).ok());
  EXPECT_EQ(plan.instance, "blue");
  EXPECT_FALSE(plan.resolve);
  // The address as a number with its first octet in the highest byte: 198 is c6, 18 is 12, then 00
  // and 01.
  EXPECT_EQ(plan.source, 0xc6120001u);
  // Unlike the source, the destination stays text in the plan, as it may also be a host name.
  EXPECT_EQ(plan.destination, "198.18.4.2");
}

// The first five fields are the arguments of gnoiProbeStateOf in the same order, the last two the
// state and code it must give.
struct StateCase {
  bool replied;
  uint8_t type, code;
  bool fromDest;
  // Tells the two cases without a reply apart: 0 is a timeout, anything else is the errno of a
  // send that failed.
  int32_t sendErrno;
  R::State state;
  // In the type 3 rows this repeats the ICMP code even where the state already names the reason;
  // in the other rows it is 0.
  int32_t icmpCode;
};

TEST(GnoiProbeState, Table) {
  // Port unreachable is listed twice because its sender decides the state: from the destination it
  // is the normal end of a trace, from a router an error. Codes 9, 10 and 13 share one state, and
  // listed codes with no state of their own, such as 6 or 255, must come out as ICMP with the code
  // kept.
  const StateCase cases[] = {
      {false, 0, 0, false, 0, R::NONE, 0},            // timeout
      {false, 0, 0, false, 101, R::UNKNOWN, 0},       // the send failed (ENETUNREACH)
      {true, 11, 0, false, 0, R::DEFAULT, 0},         // time exceeded
      {true, 3, 3, true, 0, R::DEFAULT, 3},           // port unreachable from the destination
      {true, 3, 3, false, 0, R::ICMP, 3},             // ... from a router on the way
      {true, 3, 0, false, 0, R::NETWORK_UNREACHABLE, 0},
      {true, 3, 1, false, 0, R::HOST_UNREACHABLE, 1},
      {true, 3, 2, true, 0, R::PROTOCOL_UNREACHABLE, 2},
      {true, 3, 4, false, 0, R::FRAGMENTATION_NEEDED, 4},
      {true, 3, 5, false, 0, R::SOURCE_ROUTE_FAILED, 5},
      {true, 3, 6, false, 0, R::ICMP, 6},
      {true, 3, 8, false, 0, R::ICMP, 8},
      {true, 3, 9, false, 0, R::PROHIBITED, 9},
      {true, 3, 10, true, 0, R::PROHIBITED, 10},
      {true, 3, 11, false, 0, R::ICMP, 11},
      {true, 3, 12, false, 0, R::ICMP, 12},
      {true, 3, 13, true, 0, R::PROHIBITED, 13},
      {true, 3, 14, false, 0, R::PRECEDENCE_VIOLATION, 14},
      {true, 3, 15, false, 0, R::PRECEDENCE_CUTOFF, 15},
      {true, 3, 16, false, 0, R::ICMP, 16},
      {true, 3, 255, false, 0, R::ICMP, 255},
  };
  for (const StateCase &c : cases) {
    gnoiProbeState s = gnoiProbeStateOf(c.replied, c.type, c.code, c.fromDest, c.sendErrno);
    // The casts make the failure message show numbers, as a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(s.state, c.state) << int(c.type) << "/" << int(c.code) << " dest " << c.fromDest;
    EXPECT_EQ(s.icmpCode, c.icmpCode) << int(c.type) << "/" << int(c.code);
  }
}

}  // namespace
