// The typed traceroute calls against a stand-in server: the request bytes each one sends, and
// the outputs it takes from a reply. Group 7's calls are checked here alone, before any daemon
// serves that group.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_server.h"
#include "traceroute_client.h"
#include "vrf_ids.h"

namespace {

// Inputs of the wrong number or kind do not make a request.
static_assert(trcInputsMatch<TR_L_FREE, uint16_t>);
static_assert(!trcInputsMatch<TR_L_FREE, uint32_t>, "a 32-bit value for the 16-bit handle");
static_assert(!trcInputsMatch<TR_L_FREE>, "the handle left out");
static_assert(!trcInputsMatch<TR_L_FREE, uint16_t, uint16_t>, "one input too many");
static_assert(trcInputsMatch<TR_L_ALLOC, std::string_view, std::string_view, int32_t>);
static_assert(!trcInputsMatch<TR_L_ALLOC, std::string_view, int32_t, std::string_view>);
static_assert(trcInputsMatch<TR_L_GET_NEXT, std::string_view, std::string_view, uint16_t>,
              "a walk sends its position");
static_assert(trcInputsMatch<TR_L_PROBE_HISTORY_GET, uint16_t, uint32_t>);
static_assert(!trcInputsMatch<TR_L_PROBE_HISTORY_GET, uint16_t, uint16_t>);
static_assert(trcInputsMatch<TR_L_VRF_GET>);

// One argument record of a request: its argLen and the bytes after it.
struct Rec {
  int32_t len;
  size_t data;
};

Rec rec(const Bytes &m, uint32_t i) {
  size_t at = argAt(m, i);
  return {static_cast<int32_t>(get32(m, at)), at + 4};
}

uint16_t get16(const Bytes &m, size_t at) {
  uint16_t v;
  memcpy(&v, m.data() + at, sizeof v);
  return v;
}

// The request as the stand-in received it, and the reply it sends: result 0 and, per argument,
// bytes written over its data.
struct Exchange {
  Bytes request;
  std::vector<std::pair<uint32_t, Bytes>> writes;  // argument, its new data
  std::vector<std::pair<uint32_t, int32_t>> lens;  // argument, its new argLen
};

Bytes le32(uint32_t v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

class ClientCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<FakeServer>(
        kVrfRpcClientCalls, [this](int s, const Bytes &q, const sockaddr_un &p) {
          x_.request = q;
          Bytes r = q;
          put32(r, 20, 0);
          put32(r, argAt(r, 0) + 4, 0);
          for (const auto &[i, bytes] : x_.writes) memcpy(r.data() + rec(r, i).data, bytes.data(), bytes.size());
          for (const auto &[i, len] : x_.lens) put32(r, argAt(r, i), static_cast<uint32_t>(len));
          seal(r);
          answerWith(s, p, r);
        });
    ASSERT_TRUE(c_.connect(kVrfRpcClientCalls).ok());
  }
  // Group, function and the argLen of each argument (argument 0 included).
  void expectShape(int32_t group, int32_t func, std::vector<int32_t> lens) {
    const Bytes &m = x_.request;
    ASSERT_GE(m.size(), static_cast<size_t>(GENRPC_HDRONLY_LEN));
    EXPECT_EQ(static_cast<int32_t>(get32(m, offsetof(genrpcMsgHdr, groupId))), group);
    EXPECT_EQ(static_cast<int32_t>(get32(m, offsetof(genrpcMsgHdr, funcId))), func);
    ASSERT_EQ(get32(m, offsetof(genrpcMsgHdr, argCount)), lens.size());
    for (uint32_t i = 0; i < lens.size(); i++) EXPECT_EQ(rec(m, i).len, lens[i]) << "argument " << i;
  }

  Exchange x_;
  std::unique_ptr<FakeServer> server_;
  genrpcClient c_;
};

TEST_F(ClientCallsTest, ProbeHistorySendsGroup7AndDecodesTheRecords) {
  traceRouteProbeRecord sent[2] = {};
  sent[0] = {7, 0, 1, 1, TR_PROBE_F_DONE | TR_PROBE_F_REPLY, 11, 0, ' ', 0, 0xC6120001, 850, 0, 0};
  sent[1] = {8, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes records(sizeof sent);
  memcpy(records.data(), sent, sizeof sent);
  x_.writes = {{3, records}, {4, le32(2)}, {5, le32(1)}, {6, le32(8)}, {7, le32(3)}};
  x_.lens = {{3, 64}};

  trcProbeHistory h;
  genrpcOutcome o = trcProbeHistoryGet(c_, 0x11, 7, 4, h, 2000);
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, c_.serverPath());
  expectShape(GENRPC_GRP_TRACEROUTE_EXT, TR_EXT_PROBE_HISTORY_GET, {4, 2, 4, 128, 4, 4, 4, 4});
  EXPECT_EQ(get16(x_.request, rec(x_.request, 1).data), 0x11);
  EXPECT_EQ(get32(x_.request, rec(x_.request, 2).data), 7u);
  ASSERT_EQ(h.records.size(), 2u);
  EXPECT_EQ(memcmp(h.records.data(), sent, sizeof sent), 0);
  EXPECT_TRUE(h.lastOpen);
  EXPECT_EQ(h.nextSeq, 8u);
  EXPECT_EQ(h.lost, 3u);
}

TEST_F(ClientCallsTest, ProbeHistoryRefusesACountItsBufferDoesNotHold) {
  x_.writes = {{4, le32(2)}};
  x_.lens = {{3, 32}};  // one record's bytes for a count of two
  trcProbeHistory h;
  EXPECT_EQ(trcProbeHistoryGet(c_, 0x11, 1, 4, h, 2000).err, GENRPC_CLNT_BAD_REPLY);
  EXPECT_TRUE(h.records.empty());
  EXPECT_EQ(trcProbeHistoryGet(c_, 0x11, 1, 0, h, 2000).err, GENRPC_CLNT_BAD_REQUEST)
      << "room for no record";
}

TEST_F(ClientCallsTest, CompletionAndVrf) {
  x_.writes = {{2, le32(5)}, {3, le32(static_cast<uint32_t>(-101))}};
  trcCompletion done;
  ASSERT_TRUE(trcCompletionGet(c_, 0x12, done, 2000).ok());
  expectShape(GENRPC_GRP_TRACEROUTE_EXT, TR_EXT_COMPLETION_GET, {4, 2, 4, 4});
  EXPECT_EQ(get16(x_.request, rec(x_.request, 1).data), 0x12);
  EXPECT_EQ(done.state, 5u);
  EXPECT_EQ(done.startErrno, -101) << "signed";

  Bytes name(TR_RPC_VRF_NAME_LEN, 0);
  memcpy(name.data(), "blue", 4);
  x_.writes = {{1, le32(9)}, {2, name}};
  trcVrf vrf;
  ASSERT_TRUE(trcVrfGet(c_, vrf, 2000).ok());
  expectShape(GENRPC_GRP_TRACEROUTE_EXT, TR_EXT_VRF_GET, {4, 4, 65});
  EXPECT_EQ(vrf.vrfId, 9u);
  EXPECT_EQ(vrf.vrfName, "blue");
}

// Group 3 through the same door: the walk sends its position and reads the next key back.
TEST_F(ClientCallsTest, GroupThreeWalkSendsItsPosition) {
  Bytes key(32, 0);
  memcpy(key.data(), "own", 3);
  Bytes next(32, 0);
  memcpy(next.data(), "t2", 2);
  Bytes handle(2);
  uint16_t h = 0x21;
  memcpy(handle.data(), &h, 2);
  x_.writes = {{1, key}, {2, next}, {3, handle}};
  trcKey k{"own", "t1"};
  trcRequestView v;
  v.handle = 0x11;
  ASSERT_TRUE(trcGetNext(c_, k, v, 2000).ok());
  expectShape(GENRPC_GRP_TRACEROUTE, TR_RPC_GET_NEXT,
              {4, 32, 32, 2, 4, 2, 4, 2, 2, 2, 4, 2, 2, 2, 2, 4});
  EXPECT_STREQ(reinterpret_cast<const char *>(x_.request.data() + rec(x_.request, 2).data), "t1");
  EXPECT_EQ(get16(x_.request, rec(x_.request, 3).data), 0x11);
  EXPECT_EQ(k.name, "t2");
  EXPECT_EQ(v.handle, 0x21);
}

}  // namespace
