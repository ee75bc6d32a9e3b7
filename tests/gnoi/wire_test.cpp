// The .proto against the field numbers and enum values of the gNOI definition: hand-assembled
// wire bytes of a request and of a response must parse to the named fields and come back
// byte for byte, so a wrong number in our own .proto fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnoi/system/system.pb.h"

namespace {

using gnoi::system::TracerouteRequest;
using R = gnoi::system::TracerouteResponse;

// Takes ints because a braced list of char would reject constants such as 0xff as narrowing. Each
// value becomes exactly one byte, so entries must stay within 0 to 255, and a zero byte is kept,
// not taken as an end.
std::string bytes(const std::vector<int> &b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Field tags: (number << 3) | wire type; 0 varint, 2 length-delimited.
const std::string kRequest = bytes({
    0x0a, 10, '1', '9', '8', '.', '1', '8', '.', '0', '.', '1',  // 1 source
    0x12, 10, '1', '9', '8', '.', '1', '8', '.', '4', '.', '2',  // 2 destination
    0x18, 0x02,                                                  // 3 initial_ttl 2
    0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // 4 max_ttl -1
    0x28, 0x80, 0xde, 0xa0, 0xcb, 0x05,                          // 5 wait 1500000000 ns
    0x30, 0x01,                                                  // 6 do_not_fragment
    0x38, 0x01,                                                  // 7 do_not_resolve
    0x40, 0x01,                                                  // 8 l3protocol IPV4
    0x48, 0x02,                                                  // 9 l4protocol UDP
    0x50, 0x01,                                                  // 10 do_not_lookup_asn
    0x5a, 4, 'b', 'l', 'u', 'e',                                 // 11 network_instance
});

// Fields stand in ascending number order because the test compares these bytes with what the
// serializer writes. 30 and 28 are below 128, so each fits a one-byte varint.
const std::string kFirstResponse = bytes({
    0x0a, 3, 'd', 's', 't',                                      // 1 destination_name
    0x12, 10, '1', '9', '8', '.', '1', '8', '.', '4', '.', '2',  // 2 destination_address
    0x18, 30,                                                    // 3 hops
    0x20, 28,                                                    // 4 packet_size
});

// Nested lengths count bytes, not elements: as_path has length 4 for two numbers, since 65000
// takes three bytes (0x68 + 0x7b * 128 + 3 * 16384) and 7 takes one. The map holds a single entry
// because protobuf leaves the order of map entries on the wire unspecified, which would make a
// byte comparison unstable.
const std::string kProbeResponse = bytes({
    0x28, 3,                                                     // 5 hop
    0x32, 10, '1', '9', '8', '.', '1', '8', '.', '3', '.', '2',  // 6 address
    0x3a, 2, 'r', '3',                                           // 7 name
    0x40, 0x80, 0x94, 0xef, 0x3a,                                // 8 rtt 123456000 ns
    0x48, 9,                                                     // 9 state PROHIBITED
    0x50, 13,                                                    // 10 icmp_code
    0x5a, 8, 0x0a, 2, 'l', '1', 0x12, 2, '1', '6',               // 11 mpls {"l1": "16"}
    0x62, 4, 0xe8, 0xfb, 0x03, 7,                                // 12 as_path [65000, 7], packed
    0x6a, 8, 0x08, 1, 0x10, 2, 0x1a, 2, 5, 6,                    // 13 icmp_ext_data
});

TEST(GnoiWire, RequestBytesParseToTheNamedFieldsAndBack) {
  TracerouteRequest r;
  // Parsing alone proves little: protobuf keeps a field whose number or wire type it does not know
  // and still succeeds. The getters below tie each number to its name.
  ASSERT_TRUE(r.ParseFromString(kRequest));
  EXPECT_EQ(r.source(), "198.18.0.1");
  EXPECT_EQ(r.destination(), "198.18.4.2");
  EXPECT_EQ(r.initial_ttl(), 2u);
  // A negative int32 is sign-extended to 64 bits, hence the ten bytes in kRequest. Declared as
  // sint32, the same bytes would decode to another value.
  EXPECT_EQ(r.max_ttl(), -1);
  // Seven bits per byte, lowest first: 0 + 94 * 128 + 32 * 16384 + 75 * 2097152 + 5 * 268435456 =
  // 1500000000.
  EXPECT_EQ(r.wait(), 1500000000);
  EXPECT_TRUE(r.do_not_fragment());
  EXPECT_TRUE(r.do_not_resolve());
  EXPECT_EQ(r.l3protocol(), gnoi::types::IPV4);
  EXPECT_EQ(r.l4protocol(), TracerouteRequest::UDP);
  EXPECT_TRUE(r.do_not_lookup_asn());
  EXPECT_EQ(r.network_instance(), "blue");
  EXPECT_EQ(r.SerializeAsString(), kRequest);
}

TEST(GnoiWire, ResponseBytesParseToTheNamedFieldsAndBack) {
  R first;
  ASSERT_TRUE(first.ParseFromString(kFirstResponse));
  EXPECT_EQ(first.destination_name(), "dst");
  EXPECT_EQ(first.destination_address(), "198.18.4.2");
  EXPECT_EQ(first.hops(), 30);
  EXPECT_EQ(first.packet_size(), 28);
  EXPECT_EQ(first.SerializeAsString(), kFirstResponse);

  R probe;
  ASSERT_TRUE(probe.ParseFromString(kProbeResponse));
  EXPECT_EQ(probe.hop(), 3);
  EXPECT_EQ(probe.address(), "198.18.3.2");
  EXPECT_EQ(probe.name(), "r3");
  EXPECT_EQ(probe.rtt(), 123456000);
  EXPECT_EQ(probe.state(), R::PROHIBITED);
  EXPECT_EQ(probe.icmp_code(), 13);
  // Asserted, not expected, so that a missing key ends the test before at() is called on it; the
  // size checks below guard their indexed getters in the same way.
  ASSERT_EQ(probe.mpls().count("l1"), 1u);
  EXPECT_EQ(probe.mpls().at("l1"), "16");
  ASSERT_EQ(probe.as_path_size(), 2);
  EXPECT_EQ(probe.as_path(0), 65000);
  EXPECT_EQ(probe.as_path(1), 7);
  ASSERT_EQ(probe.icmp_ext_data_size(), 1);
  // The field is named class, a C++ keyword, so the generated getter carries a trailing
  // underscore.
  EXPECT_EQ(probe.icmp_ext_data(0).class_(), 1u);
  EXPECT_EQ(probe.icmp_ext_data(0).type(), 2u);
  ASSERT_EQ(probe.icmp_ext_data(0).data_size(), 2);
  EXPECT_EQ(probe.icmp_ext_data(0).data(1), 6u);
  EXPECT_EQ(probe.SerializeAsString(), kProbeResponse);
}

// Every enum value by number, as the definition numbers them.
TEST(GnoiWire, EnumNumbers) {
  // The position in each array is the enum number, so the order of the entries is what is being
  // tested.
  const char *states[] = {"DEFAULT",          "NONE",
                          "UNKNOWN",          "ICMP",
                          "HOST_UNREACHABLE", "NETWORK_UNREACHABLE",
                          "PROTOCOL_UNREACHABLE", "SOURCE_ROUTE_FAILED",
                          "FRAGMENTATION_NEEDED", "PROHIBITED",
                          "PRECEDENCE_VIOLATION", "PRECEDENCE_CUTOFF"};
  // State_Name returns an empty string for an undefined number, so a gap fails as a mismatch.
  for (int n = 0; n < 12; n++) EXPECT_EQ(R::State_Name(static_cast<R::State>(n)), states[n]) << n;
  // Catches a value added above 11, which the loop would not reach.
  EXPECT_EQ(R::State_MAX, 11);
  const char *l4[] = {"ICMP", "TCP", "UDP"};
  for (int n = 0; n < 3; n++)
    EXPECT_EQ(TracerouteRequest::L4Protocol_Name(static_cast<TracerouteRequest::L4Protocol>(n)),
              l4[n]);
  const char *l3[] = {"UNSPECIFIED", "IPV4", "IPV6"};
  for (int n = 0; n < 3; n++)
    EXPECT_EQ(gnoi::types::L3Protocol_Name(static_cast<gnoi::types::L3Protocol>(n)), l3[n]);
}

TEST(GnoiWire, ServicePath) {
  // The lookup gives null for an unknown name, and the pool owns the descriptor it returns.
  const google::protobuf::ServiceDescriptor *svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("gnoi.system.System");
  ASSERT_NE(svc, nullptr);
  const google::protobuf::MethodDescriptor *m = svc->FindMethodByName("Traceroute");
  ASSERT_NE(m, nullptr);
  // gRPC routes a call by this path, so renaming the package, service or method would break
  // clients even though messages still parse.
  EXPECT_EQ("/" + m->service()->full_name() + "/" + m->name(), "/gnoi.system.System/Traceroute");
  EXPECT_FALSE(m->client_streaming());
  EXPECT_TRUE(m->server_streaming());
  EXPECT_EQ(m->input_type()->full_name(), "gnoi.system.TracerouteRequest");
  EXPECT_EQ(m->output_type()->full_name(), "gnoi.system.TracerouteResponse");
}

}  // namespace
